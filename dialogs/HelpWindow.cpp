#include "HelpWindow.h"

#include "DialogLook.h"
#include "ProgramFont.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

// The resource lives in a static library: it is registered by hand, at global
// scope as Q_INIT_RESOURCE requires.
static void registerHelpResource()
{
    Q_INIT_RESOURCE(help);
}

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent, dialogFlags())
{
    registerHelpResource();
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Vorlantis 使用说明"));
    setFont(programFont());
    setModal(false);

    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("HelpBrowser"));
    // Links inside the guide stay inside it; nothing is handed to the desktop.
    m_browser->setOpenExternalLinks(false);
    m_browser->setSource(guideAddress());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_browser);
    resize(560, 480);
}

void HelpWindow::showGuide()
{
    show();
    raise();
    activateWindow();
}

QUrl HelpWindow::guideAddress()
{
    return QUrl(QStringLiteral("qrc:/help/guide.html"));
}

QString HelpWindow::guideHtml()
{
    registerHelpResource();
    QFile file(QStringLiteral(":/help/guide.html"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
