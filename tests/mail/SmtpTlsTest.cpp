// Sending through TLS against the npm smtp-server on loopback, with a CA and
// certificates made here with the openssl command. Each row says what reached
// the server (the commands, and whether TLS was up when each came), that no
// credential crossed in clear (a recording relay sits between client and
// server), and what the user is shown.

#include "JobWait.h"
#include "RealSmtpServer.h"
#include "mail/SmtpProt.h"
#include "mail/TaskMailJob.h"
#include "mail/TaskMailer.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

const QString User = QStringLiteral("tls-user@example.test");
const QString Password = QStringLiteral("Tls-Secret-42");

// A CA, a server key and certificates for the cases, made once per run of
// this program into a temporary folder.
class TestCertificates
{
public:
    static const TestCertificates& get()
    {
        static const TestCertificates certificates;
        return certificates;
    }

    QString failure;
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

private:
    TestCertificates()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
            failure = QStringLiteral("the openssl command is missing");
            return;
        }
        writeFile("san.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        writeFile("other.ext", "subjectAltName=DNS:other.example\n");
        const QStringList newCa{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30"};
        run({}, QStringList(newCa) << "-keyout" << path("ca.key") << "-out" << path("ca.pem") << "-subj"
                                   << "/CN=Vorlantis Test CA");
        run({}, QStringList(newCa) << "-keyout" << path("unknown-ca.key") << "-out" << path("unknown-ca.pem") << "-subj"
                                   << "/CN=Unknown Test CA");
        run({}, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("server.key"), "-out", path("server.csr"),
                 "-subj", "/CN=localhost"});
        run({}, {"req", "-new", "-key", path("server.key"), "-out", path("other.csr"), "-subj", "/CN=other.example"});
        sign("server.pem", "server.csr", "ca", "san.ext", {});
        sign("other.pem", "other.csr", "ca", "other.ext", {});
        sign("unknown.pem", "server.csr", "unknown-ca", "san.ext", {});
        // -days cannot go negative: signed under a clock two years back.
        sign("expired.pem", "server.csr", "ca", "san.ext", QStringLiteral("@2024-01-01 00:00:00"));
    }

    void writeFile(const char* name, const QByteArray& bytes)
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            failure = QStringLiteral("cannot write ") + file.fileName();
    }

    void sign(const char* out, const char* csr, const char* ca, const char* ext, const QString& clock)
    {
        const QString caName = QLatin1String(ca);
        run(clock, {"x509", "-req", "-in", path(csr), "-CA", m_dir.filePath(caName + ".pem"), "-CAkey",
                    m_dir.filePath(caName + ".key"), "-CAcreateserial", "-out", path(out), "-days", "2", "-extfile",
                    path(ext)});
    }

    void run(const QString& clock, const QStringList& arguments)
    {
        if (!failure.isEmpty())
            return;
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (clock.isEmpty()) {
            process.start(QStringLiteral("openssl"), arguments);
        } else {
            // The library itself, not the faketime command: the command keeps a
            // semaphore named after its process id, and one left behind by a
            // killed run makes a later command with the same id fail.
            const QString library = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
            if (!QFileInfo::exists(library)) {
                failure = QStringLiteral("libfaketime is missing");
                return;
            }
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LD_PRELOAD"), library);
            environment.insert(QStringLiteral("FAKETIME"), clock);
            process.setProcessEnvironment(environment);
            process.start(QStringLiteral("openssl"), arguments);
        }
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            failure = QStringLiteral("openssl %1 failed: %2")
                          .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
    }

    QTemporaryDir m_dir;
};

// Passes bytes both ways between the client and the server and keeps what the
// client sent, as it crossed the wire.
class RecordingRelay : public QObject
{
public:
    explicit RecordingRelay(quint16 target) : m_target(target)
    {
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                client->setParent(this);
                auto* upstream = new QTcpSocket(this);
                upstream->connectToHost(QHostAddress(QHostAddress::LocalHost), m_target);
                connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] {
                    const QByteArray bytes = client->readAll();
                    m_sent += bytes;
                    upstream->write(bytes);
                });
                connect(upstream, &QTcpSocket::readyRead, client,
                        [client, upstream] { client->write(upstream->readAll()); });
                connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    const QByteArray& sent() const { return m_sent; }

private:
    QTcpServer m_server;
    quint16 m_target;
    QByteArray m_sent;
};

enum class Run
{
    Send,      // a task's mail, as the scheduler sends it
    TestLogin, // the settings dialog's test
};

// A row names what differs from a login over STARTTLS that sends a task's
// mail to a server with a certificate of the test CA.
struct TlsRow
{
    const char* name;
    QJsonObject server;              // options of tests/smtp/server.js, without key and cert
    const char* cert = "server.pem"; // the server's certificate file
    TSmtpSecurity security = smtpSecurityStartTls;
    bool ifauth = true;
    Run run = Run::Send;
    QByteArray password = Password.toUtf8();
    bool ok = true;
    QString authMethod;                      // the login the server saw succeed; empty: none
    QStringList commands;                    // what reached the server; "/tls" when under TLS
    FailureCause cause = FailureCause::None; // told the user after a failure
    QByteArray reasonPart;                   // in the text the user is shown after a failure
    int timeout = 20;                        // the job's Timeout, seconds
};

void PrintTo(const TlsRow& row, std::ostream* os)
{
    *os << row.name;
}

QJsonObject starttls(QJsonArray methods = {})
{
    QJsonObject o{{"tls", "starttls"}};
    if (!methods.isEmpty())
        o.insert("authMethods", methods);
    return o;
}

const QJsonObject Plain{{"tls", "none"}};
const QJsonObject Implicit{{"tls", "implicit"}};
const QJsonObject Injecting{{"tls", "starttls"}, {"inject", true}};

const QStringList MailOverTls{"EHLO",     "STARTTLS", "EHLO/tls", "AUTH/tls",
                              "MAIL/tls", "RCPT/tls", "DATA/tls", "QUIT/tls"};

std::vector<TlsRow> tlsRows()
{
    return {
        {.name = "STARTTLS required", .server = starttls(), .authMethod = "CRAM-MD5", .commands = MailOverTls},
        {.name = "implicit TLS",
         .server = Implicit,
         .security = smtpSecurityTls,
         .authMethod = "CRAM-MD5",
         .commands = {"EHLO/tls", "AUTH/tls", "MAIL/tls", "RCPT/tls", "DATA/tls", "QUIT/tls"}},
        {.name = "auto against implicit TLS: TLS once the server stays silent",
         .server = Implicit,
         .security = smtpSecurityAuto,
         .authMethod = "CRAM-MD5",
         .commands = {"EHLO/tls", "AUTH/tls", "MAIL/tls", "RCPT/tls", "DATA/tls", "QUIT/tls"},
         .timeout = 2},
        {.name = "auto with STARTTLS offered",
         .server = starttls(),
         .security = smtpSecurityAuto,
         .authMethod = "CRAM-MD5",
         .commands = MailOverTls},
        {.name = "auto without STARTTLS: no login in clear",
         .server = Plain,
         .security = smtpSecurityAuto,
         .ok = false,
         .commands = {"EHLO", "QUIT"},
         .cause = FailureCause::NoStartTlsForLogin,
         .reasonPart = "如确需以明文发送密码，请在加密方式中选择“无”"},
        {.name = "auto without STARTTLS and without login: plain text",
         .server = Plain,
         .security = smtpSecurityAuto,
         .ifauth = false,
         .commands = {"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}},
        {.name = "STARTTLS required but not offered",
         .server = Plain,
         .ok = false,
         .commands = {"EHLO", "QUIT"},
         .cause = FailureCause::NoStartTls},
        {.name = "certificate for another name",
         .server = starttls(),
         .cert = "other.pem",
         .ok = false,
         .commands = {"EHLO", "STARTTLS"},
         .cause = FailureCause::CertificateWrongName},
        {.name = "expired certificate",
         .server = starttls(),
         .cert = "expired.pem",
         .security = smtpSecurityAuto,
         .ok = false,
         .commands = {"EHLO", "STARTTLS"},
         .cause = FailureCause::CertificateExpired},
        {.name = "certificate of an unknown CA",
         .server = Implicit,
         .cert = "unknown.pem",
         .security = smtpSecurityTls,
         .ok = false,
         .commands = {},
         .cause = FailureCause::CertificateUntrusted},
        {.name = "extra bytes after the 220 to STARTTLS are dropped",
         .server = Injecting,
         .run = Run::TestLogin,
         .authMethod = "PLAIN",
         .commands = {"EHLO", "STARTTLS", "EHLO/tls", "AUTH/tls", "QUIT/tls"}},
        {.name = "CRAM-MD5 alone", .server = starttls({"CRAM-MD5"}), .authMethod = "CRAM-MD5", .commands = MailOverTls},
        {.name = "PLAIN alone", .server = starttls({"PLAIN"}), .authMethod = "PLAIN", .commands = MailOverTls},
        {.name = "LOGIN alone", .server = starttls({"LOGIN"}), .authMethod = "LOGIN", .commands = MailOverTls},
        {.name = "refused login ends with QUIT",
         .server = starttls(),
         .password = "wrong-password",
         .ok = false,
         .commands = {"EHLO", "STARTTLS", "EHLO/tls", "AUTH/tls", "QUIT/tls"},
         .cause = FailureCause::LoginRefused,
         .reasonPart = "（服务器回复：535 "},
        {.name = "settings test over implicit TLS",
         .server = Implicit,
         .security = smtpSecurityTls,
         .run = Run::TestLogin,
         .authMethod = "CRAM-MD5",
         .commands = {"EHLO/tls", "AUTH/tls", "QUIT/tls"}},
    };
}

class SmtpTls : public testing::TestWithParam<TlsRow>
{
};

TEST_P(SmtpTls, WhatReachesTheServerAndWhatTheUserSees)
{
    const TlsRow& row = GetParam();
    const TestCertificates& certificates = TestCertificates::get();
    ASSERT_TRUE(certificates.failure.isEmpty()) << certificates.failure.toStdString();
    QJsonObject options = row.server;
    options.insert("key", certificates.path("server.key"));
    options.insert("cert", certificates.path(row.cert));
    RealSmtpServer server(User, Password, options);
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    RecordingRelay relay(server.port());

    MailSettings settings;
    settings.frommail = User.toUtf8();
    settings.fromname = "Me";
    settings.smtphost = "localhost"; // the name the certificates carry
    settings.username = User.toUtf8();
    settings.password = row.password;
    settings.ifauth = row.ifauth;
    settings.port = relay.port();
    settings.security = row.security;
    settings.cafile = certificates.path("ca.pem");

    TSyncSmtpCli client;
    setupSyncSmtpCli1(client);
    client.setTimeout(20);
    TaskMailJob job;
    job.setTimeout(row.timeout);
    MailOutcome outcome;
    if (row.run == Run::Send) {
        TaskMail task;
        task.recipients = "to@example.test";
        task.subject = "s";
        task.messageLines = {"hello"};
        outcome = sendAndWait(job, settings, task);
    } else {
        // The settings dialog's test, on the engine the dialog uses.
        TaskMailJob job;
        job.setTimeout(20);
        std::optional<MailOutcome> tested;
        job.startTest(settings, [&](const MailOutcome& o) { tested = o; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return tested.has_value(); }, 60000));
        outcome = *tested;
    }
    // A handshake refused at once never becomes a session of the server.
    if (!row.commands.isEmpty()) {
        ASSERT_TRUE(server.waitForCloses(1));
    }

    // What reached the server. The server counts each line of a login as
    // AUTH; one entry stands for the whole exchange.
    QStringList commands;
    QString authenticated;
    for (const QJsonObject& e : server.events()) {
        if (e.value("event") != "command")
            continue;
        const QString command = e.value("command").toString() + (e.value("secure").toBool() ? "/tls" : "");
        if (!(command.startsWith(QStringLiteral("AUTH")) && !commands.isEmpty() && commands.constLast() == command))
            commands << command;
    }
    for (const QJsonObject& e : server.events()) {
        if (e.value("event") == "auth" && e.value("ok").toBool())
            authenticated = e.value("method").toString();
    }
    EXPECT_EQ(commands, row.commands);
    EXPECT_EQ(authenticated, row.authMethod);
    if (row.run == Run::Send && row.ok) {
        const QList<QJsonObject> messages = server.waitForMessages(1);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].value("text").toString().trimmed(), QStringLiteral("hello"));
    }

    // No credential crossed in clear: no AUTH command and no form of the password.
    const QByteArray wire = relay.sent();
    EXPECT_FALSE(wire.contains("AUTH")) << wire.left(400).constData();
    for (const QByteArray& secret :
         {row.password, row.password.toBase64(), QByteArray('\0' + User.toUtf8() + '\0' + row.password).toBase64()})
        EXPECT_FALSE(wire.contains(secret));

    // What the user sees.
    EXPECT_EQ(outcome.sent(), row.ok) << outcome.reason.constData();
    EXPECT_FALSE(outcome.reason.contains(row.password));
    if (row.ok)
        return;
    EXPECT_EQ(outcome.cause, row.cause);
    EXPECT_TRUE(fromGbk(outcome.reason).contains(QString::fromUtf8(row.reasonPart))) << outcome.reason.constData();
    EXPECT_FALSE(outcome.transient) << "needs the user, not another attempt";
    // The text is GBK through and through, whatever language its parts came in.
    EXPECT_EQ(toGbk(fromGbk(outcome.reason)), outcome.reason);
}

INSTANTIATE_TEST_SUITE_P(Rows, SmtpTls, testing::ValuesIn(tlsRows()), [](const testing::TestParamInfo<TlsRow>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The system's CAs stay trusted when the settings name an extra CA file: the
// server's CA is put in the system's certificate folder, the extra file names
// another one. The folder is mounted over /etc/ssl/certs in a mount namespace
// of its own, so the machine's folder is never touched: the test runs itself
// again under unshare, and that run does the mounting and the send.
const char* const InsideNamespace = "VORLANTIS_TLS_TEST_IN_MOUNT_NAMESPACE";

TEST(SmtpTlsSystemCa, AServerOfASystemCaIsTrustedBesideTheExtraFile)
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "unshare is missing";
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {"-m", "--propagation", "private", "true"});
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        GTEST_SKIP() << "no mount namespace may be made here";
    QProcess inside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(InsideNamespace), QStringLiteral("1"));
    inside.setProcessEnvironment(environment);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start(QStringLiteral("unshare"), {"-m", "--propagation", "private", QCoreApplication::applicationFilePath(),
                                             "--gtest_filter=SmtpTlsSystemCa.SentInsideTheNamespace"});
    ASSERT_TRUE(inside.waitForFinished(120000));
    const QByteArray output = inside.readAll();
    EXPECT_EQ(inside.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[       OK ] SmtpTlsSystemCa.SentInsideTheNamespace")) << output.constData();
}

TEST(SmtpTlsSystemCa, SentInsideTheNamespace)
{
    if (!qEnvironmentVariableIsSet(InsideNamespace))
        GTEST_SKIP() << "run by AServerOfASystemCaIsTrustedBesideTheExtraFile";
    const TestCertificates& certificates = TestCertificates::get();
    ASSERT_TRUE(certificates.failure.isEmpty()) << certificates.failure.toStdString();
    QTemporaryDir systemFolder;
    ASSERT_TRUE(QFile::copy(certificates.path("unknown-ca.pem"), systemFolder.filePath(QStringLiteral("ca.pem"))));
    ASSERT_EQ(QProcess::execute(QStringLiteral("openssl"), {"rehash", systemFolder.path()}), 0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"), {"--bind", systemFolder.path(), "/etc/ssl/certs"}), 0);

    QJsonObject options = Implicit;
    options.insert("key", certificates.path("server.key"));
    options.insert("cert", certificates.path("unknown.pem"));
    RealSmtpServer server(User, Password, options);
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    MailSettings settings;
    settings.frommail = User.toUtf8();
    settings.smtphost = "localhost";
    settings.username = User.toUtf8();
    settings.password = Password.toUtf8();
    settings.ifauth = true;
    settings.port = server.port();
    settings.security = smtpSecurityTls;
    settings.cafile = certificates.path("ca.pem"); // not the server's CA
    TaskMailJob job;
    job.setTimeout(20);
    TaskMail task;
    task.recipients = "to@example.test";
    task.subject = "s";
    task.messageLines = {"hello"};
    const MailOutcome outcome = sendAndWait(job, settings, task);
    EXPECT_TRUE(outcome.sent()) << outcome.reason.constData();
}

} // namespace
