#include "TrayController.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

TrayController::TrayController(const QIcon& icon, QObject* parent)
    : QObject(parent), m_menu(new QMenu), m_icon(new QSystemTrayIcon(icon, this))
{
    m_menu->setObjectName(QStringLiteral("PopupMenu1"));
    m_showItem = m_menu->addAction(QStringLiteral("显示主界面"));
    m_showItem->setObjectName(QStringLiteral("N1"));
    m_minimiseItem = m_menu->addAction(QStringLiteral("最小化"));
    m_minimiseItem->setObjectName(QStringLiteral("N2"));
    m_exitItem = m_menu->addAction(QStringLiteral("关闭"));
    m_exitItem->setObjectName(QStringLiteral("N3"));
    m_showItem->setEnabled(false);

    connect(m_showItem, &QAction::triggered, this, &TrayController::showRequested);
    connect(m_minimiseItem, &QAction::triggered, this, &TrayController::hideRequested);
    connect(m_exitItem, &QAction::triggered, this, &TrayController::exitRequested);
    // A double click gives one click (its first press and release) and nothing more.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit showRequested();
    });

    m_icon->setToolTip(QStringLiteral("Vorlantis V1.0"));
    m_icon->setContextMenu(m_menu);
    m_icon->show();
}

TrayController::~TrayController()
{
    m_icon->hide();
    delete m_menu;
}

void TrayController::setWindowShown(bool shown)
{
    m_showItem->setEnabled(!shown);
    m_minimiseItem->setEnabled(shown);
}
