#pragma once

#include <QObject>

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;

// The tray icon "Vorlantis V1.0" with its menu PopupMenu1: "显示主界面",
// "最小化" and "关闭". A left click asks for the main window.
class TrayController : public QObject
{
    Q_OBJECT
public:
    TrayController(const QIcon& icon, QObject* parent = nullptr);
    ~TrayController() override;

    QSystemTrayIcon& trayIcon() { return *m_icon; }
    QMenu& menu() { return *m_menu; }
    QAction* showItem() const { return m_showItem; }         // N1
    QAction* minimiseItem() const { return m_minimiseItem; } // N2
    QAction* exitItem() const { return m_exitItem; }         // N3

    // Shown: "显示主界面" off and "最小化" on; in the tray the other way round.
    void setWindowShown(bool shown);

signals:
    void showRequested();
    void hideRequested();
    void exitRequested();

private:
    QMenu* m_menu;
    QSystemTrayIcon* m_icon;
    QAction* m_showItem;
    QAction* m_minimiseItem;
    QAction* m_exitItem;
};
