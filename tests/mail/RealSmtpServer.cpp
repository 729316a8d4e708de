#include "RealSmtpServer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>

RealSmtpServer::RealSmtpServer(const QString& user, const QString& password, const QJsonObject& options)
{
    const QString folder = QDir::cleanPath(QStringLiteral(VL_TEST_DATA_DIR "/../smtp"));
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        m_failure = QStringLiteral("node is not on PATH; the SMTP tests need Node.js");
        return;
    }
    if (folder.isEmpty() || !QFileInfo(folder + "/node_modules/smtp-server").isDir() ||
        !QFileInfo(folder + "/node_modules/mailparser").isDir()) {
        m_failure = QStringLiteral("tests/smtp/node_modules is missing: run `npm ci` in tests/smtp (./test.sh does)");
        return;
    }
    m_process.setWorkingDirectory(folder);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    QStringList arguments{folder + "/server.js", user, password};
    if (!options.isEmpty())
        arguments << QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact));
    m_process.start(node, arguments);
    if (!m_process.waitForStarted(20000)) {
        m_failure = QStringLiteral("node did not start: ") + m_process.errorString();
        return;
    }
    if (!QTest::qWaitFor([this] { return m_port != 0 || m_process.state() == QProcess::NotRunning; }, 30000) ||
        m_port == 0) {
        m_failure = QStringLiteral("the SMTP test server did not start: ") +
                    QString::fromUtf8(m_process.readAllStandardError());
    }
}

RealSmtpServer::~RealSmtpServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the server exits when its input ends
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void RealSmtpServer::readOutput()
{
    m_buffer += m_process.readAllStandardOutput();
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(m_buffer.left(end)).object();
        m_buffer.remove(0, end + 1);
        const QString kind = event.value("event").toString();
        if (kind == "listening")
            m_port = static_cast<quint16>(event.value("port").toInt());
        else if (kind == "message")
            m_messages << event;
        else
            m_events << event;
    }
}

QList<QJsonObject> RealSmtpServer::waitForMessages(int count)
{
    (void)QTest::qWaitFor([&] { return m_messages.size() >= count; }, 30000);
    return m_messages;
}

bool RealSmtpServer::waitForCloses(int count)
{
    return QTest::qWaitFor(
        [&] {
            int closes = 0;
            for (const QJsonObject& e : std::as_const(m_events))
                closes += e.value("event").toString() == "close";
            return closes >= count;
        },
        30000);
}

int RealSmtpServer::connections() const
{
    return int(std::count_if(m_events.cbegin(), m_events.cend(),
                             [](const QJsonObject& e) { return e.value("event").toString() == "connect"; }));
}

QStringList RealSmtpServer::commands() const
{
    QStringList names;
    for (const QJsonObject& e : m_events) {
        if (e.value("event").toString() == "command")
            names << e.value("command").toString();
    }
    return names;
}
