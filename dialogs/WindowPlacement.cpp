#include "WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

// Set on a window once it has been shown and hidden again: the user has seen
// it there, so it opens where it was.
const char* const SeenProperty = "vlSeenBefore";
// Set once this placer has given the window its place: from then on its
// Qt::WA_Moved is the placer's own, not a place its code chose.
const char* const PlacedProperty = "vlPlaced";
// Set on a window placed before any frame was known (the program's first
// window under X): its frame is checked once the window manager has put it
// on, and a window whose title bar or edges then lie outside the area is
// placed again with that frame.
const char* const FrameUnknownProperty = "vlFrameUnknown";

bool isPlaced(const QWidget* window)
{
    if (!window->isWindow())
        return false;
    // Windows the window manager never frames, such as the tray icon's own
    // window that the tray takes into its panel: neither placed, nor a
    // measure of the frame around the others.
    if (window->windowFlags() & (Qt::FramelessWindowHint | Qt::BypassWindowManagerHint))
        return false;
    switch (window->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
        return true;
    default:
        return false; // menus, tooltips, splash screens and the like
    }
}

QMargins framesOf(const QWidget* window)
{
    // Known once the window manager has framed the window (some platforms
    // know it before).
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    return handle ? handle->frameMargins() : QMargins();
}

// The frame the window manager will put around `window`: its own when it is
// mapped, else that of another window of the program (all get the same
// decoration), else none.
QMargins expectedFrame(const QWidget* window, const QWidget* owner)
{
    for (const QWidget* candidate : {window, owner}) {
        const QMargins margins = framesOf(candidate);
        if (!margins.isNull())
            return margins;
    }
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        const QMargins margins = other->isVisible() && isPlaced(other) ? framesOf(other) : QMargins();
        if (!margins.isNull())
            return margins;
    }
    return {};
}

const QWidget* mainWindowBeside(const QWidget* window)
{
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != window && qobject_cast<const QMainWindow*>(other) && other->isVisible() && !other->isMinimized())
            return other;
    }
    return nullptr;
}

} // namespace

QRect placedGeometry(QSize client, QSize minimum, QMargins frame, const QRect& anchor, const QRect& available)
{
    const QSize frameExtra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = (available.size() - frameExtra).expandedTo(QSize(1, 1));
    const QSize size = client.boundedTo(room).expandedTo(minimum);
    const QSize outer = size + frameExtra;
    const QPoint centre = anchor.isEmpty() ? available.center() : anchor.center();
    QPoint topLeft(centre.x() - outer.width() / 2, centre.y() - outer.height() / 2);
    // Right and bottom edges first, then left and top: when the window is
    // larger than the area, its title bar and left edge are what shows.
    topLeft.setX(std::min(topLeft.x(), available.right() + 1 - outer.width()));
    topLeft.setY(std::min(topLeft.y(), available.bottom() + 1 - outer.height()));
    topLeft.setX(std::max(topLeft.x(), available.left()));
    topLeft.setY(std::max(topLeft.y(), available.top()));
    return QRect(topLeft + QPoint(frame.left(), frame.top()), size);
}

QRect anchorRect(const QWidget* window)
{
    const QWidget* owner = window && window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (owner && owner->isVisible() && !owner->isMinimized())
        return owner->frameGeometry();
    const QWidget* main = mainWindowBeside(window);
    return main ? main->frameGeometry() : QRect();
}

WindowPlacer::WindowPlacer(QObject* parent) : QObject(parent) {}

void WindowPlacer::place(QWidget* window)
{
    const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    // A window placed by its own code, or one the user has seen, keeps its
    // place; everything else opens centred on what the user looks at.
    const bool placedByItsCode = window->testAttribute(Qt::WA_Moved) && !window->property(PlacedProperty).toBool();
    const bool keepsPlace = placedByItsCode || window->property(SeenProperty).toBool();
    const QRect anchor = keepsPlace ? window->frameGeometry() : anchorRect(window);
    const QScreen* screen = anchor.isEmpty() ? nullptr : QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Where it was and still fits, it stays to the pixel.
    if (keepsPlace && area.contains(window->frameGeometry()))
        return;
    const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint());
    const QMargins frame = expectedFrame(window, owner);
    window->setProperty(FrameUnknownProperty, frame.isNull());
    const QRect geometry = placedGeometry(window->size(), minimum, frame, anchor, area);
    // Moved (Qt::WA_Moved) from here on, so that a dialog's own centring at
    // its showing leaves this place alone.
    window->setGeometry(geometry);
    if (!placedByItsCode)
        window->setProperty(PlacedProperty, true);
}

bool WindowPlacer::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Expose && !m_framePending.isEmpty()) {
        checkFrame(qobject_cast<QWindow*>(watched));
        return false;
    }
    if (type != QEvent::Show && type != QEvent::Resize && type != QEvent::Hide)
        return false;
    auto* window = qobject_cast<QWidget*>(watched);
    if (!window || !isPlaced(window) || m_placing)
        return false;
    if (type == QEvent::Hide) {
        // The main window goes to the tray and comes back where it was; a
        // window that belongs to another is centred on it at every opening.
        if (!window->parentWidget() && !event->spontaneous())
            window->setProperty(SeenProperty, true);
        return false;
    }
    // Placed as it is shown, before it is mapped; a window that sets its own
    // size while it is being shown (a message box does) is placed again.
    const bool showing = type == QEvent::Show && !event->spontaneous();
    const bool sizedWhileShowing =
        type == QEvent::Resize && window->isVisible() && window->windowHandle() && !window->windowHandle()->isVisible();
    if (showing || sizedWhileShowing) {
        m_placing = true;
        place(window);
        m_placing = false;
        if (window->property(FrameUnknownProperty).toBool() && !m_framePending.contains(window))
            m_framePending.append(window);
    }
    return false;
}

void WindowPlacer::checkFrame(const QWindow* shown)
{
    // The window manager has framed (and mapped) a window placed without its
    // frame: a title bar or edge outside the area is brought in.
    for (qsizetype i = 0; shown && i < m_framePending.size(); ++i) {
        QWidget* window = m_framePending[i];
        if (window && window->windowHandle() != shown)
            continue;
        m_framePending.removeAt(i--);
        if (!window || !window->property(FrameUnknownProperty).toBool() || framesOf(window).isNull())
            continue;
        window->setProperty(FrameUnknownProperty, false);
        const QScreen* screen = window->screen();
        if (screen && !screen->availableGeometry().contains(window->frameGeometry())) {
            m_placing = true;
            place(window);
            m_placing = false;
        }
    }
}

void installWindowPlacement(QApplication& app)
{
    app.installEventFilter(new WindowPlacer(&app));
}
