#pragma once

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>

class QApplication;
class QWidget;
class QWindow;

// Where a window opens, worked out from plain rectangles (no widget):
// `client` is the size the window asks for, `minimum` the least it can take,
// `frame` what the window manager adds around it (title bar on top). The frame
// is centred on `anchor` (on `available` when `anchor` is empty), the client
// size is cut to what `available` holds with the frame, and the frame is
// moved inside `available`, its top edge first: the title bar always shows.
// A window whose minimum is larger than the area sits at the area's top left.
// Returns the client geometry.
QRect placedGeometry(QSize client, QSize minimum, QMargins frame, const QRect& anchor, const QRect& available);

// The rectangle a new window is centred on: the visible window `owner`
// belongs to, else the program's main window when it is shown; empty when
// neither is (then the screen's centre). Frame geometry, in screen
// coordinates.
QRect anchorRect(const QWidget* owner);

// Places every top-level window as it is shown (`placedGeometry` on its
// screen's available area): a dialog, box or window of the program opens
// centred on the window it belongs to or on the main window; a window that
// has been placed by its own code (a notice cascading from the last one) or
// that the user has seen before (the main window back from the tray) keeps
// its place and is only cut and moved to fit. Menus and tooltips are left
// alone. Installed once on the application, before the first window shows.
class WindowPlacer : public QObject
{
    Q_OBJECT
public:
    explicit WindowPlacer(QObject* parent = nullptr);

    // Places `window` now, as its showing would.
    static void place(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkFrame(const QWindow* shown);

    bool m_placing = false;
    // Shown before any frame was known; checked at their first exposure.
    QList<QPointer<QWidget>> m_framePending;
};

// Creates a WindowPlacer owned by `app` and installs it.
void installWindowPlacement(QApplication& app);
