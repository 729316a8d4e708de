// Mails that follow one another, as the mails of one pass do: one session,
// RSET between them, nothing of one mail in the next, and the session closed
// once no mail follows.

#include "RealSmtpServer.h"
#include "ScriptedSmtpServer.h"
#include "TestSender.h"

#include "mail/TaskMailJob.h"
#include "platform/TextCodec.h"

#include <QJsonArray>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using TestSender::Password;
using TestSender::settingsFor;
using TestSender::User;

TaskMail mailTo(const QByteArray& recipients, const QByteArray& subject, QList<QByteArray> onlyTo = {})
{
    return TaskMail{recipients, "", "", subject, {"text of " + subject}, std::move(onlyTo)};
}

// Starts each mail from the outcome of the one before, as a pass does, and
// waits for the last outcome.
QList<MailOutcome> sendInTurn(TaskMailJob& job, const MailSettings& settings, const QList<TaskMail>& mails)
{
    QList<MailOutcome> outcomes;
    std::function<void()> next = [&] {
        job.start(settings, mails[outcomes.size()], [&](const MailOutcome& outcome) {
            outcomes << outcome;
            if (outcomes.size() < mails.size())
                next();
        });
    };
    next();
    if (!QTest::qWaitFor([&] { return outcomes.size() == mails.size(); }, 60000))
        ADD_FAILURE() << outcomes.size() << " of " << mails.size() << " mails ended";
    return outcomes;
}

QStringList recipientsOf(const QJsonObject& message)
{
    QStringList list;
    for (const QJsonValue& v : message.value("rcptTo").toArray())
        list << v.toString();
    return list;
}

TEST(TaskMailSession, MailsInTurnShareOneSessionAndNoRefusalCarriesOver)
{
    RealSmtpServer server(User, Password);
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    TaskMailJob job;

    const struct
    {
        const char* name;
        TaskMail mail;
        MailOutcome::Kind kind;
        QStringList delivered; // the envelope the server kept, none when nothing
    } rows[] = {
        {"sent",
         mailTo("a@example.test; b@example.test", "one"),
         MailOutcome::Kind::Sent,
         {"a@example.test", "b@example.test"}},
        {"every recipient refused", mailTo("refused@example.test", "two"), MailOutcome::Kind::Failed, {}},
        {"one of two refused",
         mailTo("c@example.test, refused2@example.test", "three"),
         MailOutcome::Kind::Partial,
         {"c@example.test"}},
        {"one refused for now",
         mailTo("later@example.test, d@example.test", "four"),
         MailOutcome::Kind::Partial,
         {"d@example.test"}},
        {"its retry alone",
         mailTo("later@example.test, d@example.test", "four", {"later@example.test"}),
         MailOutcome::Kind::Sent,
         {"later@example.test"}},
        {"sent after all that", mailTo("e@example.test", "five"), MailOutcome::Kind::Sent, {"e@example.test"}},
    };
    QList<TaskMail> mails;
    for (const auto& row : rows)
        mails << row.mail;
    const QList<MailOutcome> outcomes = sendInTurn(job, settingsFor(server.port()), mails);
    ASSERT_EQ(outcomes.size(), mails.size());

    int delivered = 0;
    for (const auto& row : rows)
        delivered += !row.delivered.isEmpty();
    const QList<QJsonObject> messages = server.waitForMessages(delivered);
    ASSERT_EQ(messages.size(), delivered);
    int m = 0;
    for (qsizetype i = 0; i < mails.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(int(outcomes[i].kind), int(rows[i].kind)) << outcomes[i].reason.constData();
        if (rows[i].delivered.isEmpty())
            continue;
        // Exactly this mail's accepted recipients: none of a mail before.
        EXPECT_EQ(recipientsOf(messages[m]), rows[i].delivered);
        EXPECT_EQ(messages[m].value("subject").toString(), QString::fromUtf8(rows[i].mail.subject));
        ++m;
    }

    // One connection and one login; every mail after the first opened with
    // RSET; the session still open for a next mail.
    EXPECT_EQ(server.connections(), 1);
    const QStringList commands = server.commands();
    EXPECT_EQ(std::count_if(server.events().cbegin(), server.events().cend(),
                            [](const QJsonObject& e) { return e.value("event").toString() == "auth"; }),
              1);
    EXPECT_EQ(commands.count(QStringLiteral("RSET")), mails.size() - 1) << commands.join(' ').toStdString();
    EXPECT_EQ(commands.count(QStringLiteral("MAIL")), mails.size()) << commands.join(' ').toStdString();
    EXPECT_EQ(job.connectionsOpened(), 1);

    // No mail follows: the session ends with QUIT by itself, and nothing is
    // left waking.
    ASSERT_TRUE(server.waitForCloses(1));
    EXPECT_EQ(server.commands().constLast(), QStringLiteral("QUIT"));
    EXPECT_FALSE(job.holding());

    // A mail after that opens a new session.
    const QList<MailOutcome> later = sendInTurn(job, settingsFor(server.port()), {mailTo("f@example.test", "six")});
    ASSERT_EQ(later.size(), 1);
    EXPECT_TRUE(later[0].sent()) << later[0].reason.constData();
    EXPECT_EQ(server.waitForMessages(delivered + 1).size(), delivered + 1);
    EXPECT_EQ(server.connections(), 2);
}

TEST(TaskMailSession, AHeldSessionTheServerClosedIsOpenedAgainForTheNextMail)
{
    // The server drops a connection silent for 300 ms (421, then closes).
    RealSmtpServer server(User, Password, QJsonObject{{"socketTimeout", 300}});
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    TaskMailJob job;
    ASSERT_EQ(sendInTurn(job, settingsFor(server.port()), {mailTo("a@example.test", "one")}).value(0).kind,
              MailOutcome::Kind::Sent);
    ASSERT_TRUE(server.waitForCloses(1));
    const QList<MailOutcome> second = sendInTurn(job, settingsFor(server.port()), {mailTo("b@example.test", "two")});
    ASSERT_EQ(second.size(), 1);
    EXPECT_TRUE(second[0].sent()) << second[0].reason.constData();
    const QList<QJsonObject> messages = server.waitForMessages(2);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(recipientsOf(messages[1]), QStringList{"b@example.test"});
    EXPECT_EQ(server.connections(), 2);
}

// Scripted sessions for what the real server does not do on request: a held
// session that breaks when the next mail begins, and a mail whose final "."
// goes unanswered.
TEST(TaskMailSession, ABrokenSessionIsOpenedAgainOnceAndAnUnansweredMailIsNotFollowedOnIt)
{
    const QByteArray greeting = "220 ready\r\n";
    const QList<QByteArray> mailed = {"250 hi\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "354 go\r\n",
                                      "250 queued\r\n"};
    const QByteArray bye = QByteArray("221 bye\r\n") + ScriptedSmtpServer::Close;
    const QByteArray gone = QByteArray("421 closing\r\n") + ScriptedSmtpServer::Close;
    const QByteArray shut = QByteArray(1, ScriptedSmtpServer::Close);
    const struct
    {
        const char* name;
        QList<QList<QByteArray>> sessions; // the scripts, one per connection
        QList<MailOutcome::Kind> kinds;
        QList<bool> maybeDelivered;
        int connections;
    } rows[] = {
        {"RSET answered 421: the next mail on a new connection",
         {mailed + QList<QByteArray>{gone}, mailed + QList<QByteArray>{bye}},
         {MailOutcome::Kind::Sent, MailOutcome::Kind::Sent},
         {false, false},
         2},
        {"closed at MAIL FROM after RSET: one new connection",
         {mailed + QList<QByteArray>{"250 reset\r\n", shut}, mailed + QList<QByteArray>{bye}},
         {MailOutcome::Kind::Sent, MailOutcome::Kind::Sent},
         {false, false},
         2},
        {"the new connection breaks too: the mail fails, no third",
         {mailed + QList<QByteArray>{gone}, {"250 hi\r\n", gone}},
         {MailOutcome::Kind::Sent, MailOutcome::Kind::Failed},
         {false, false},
         2},
        {"closed after the final dot: never held, the next opens anew",
         {QList<QByteArray>{"250 hi\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "354 go\r\n", shut},
          mailed + QList<QByteArray>{bye}},
         {MailOutcome::Kind::Failed, MailOutcome::Kind::Sent},
         {true, false},
         2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedSmtpServer server(greeting, row.sessions[0]);
        for (qsizetype i = 1; i < row.sessions.size(); ++i)
            server.addSession(greeting, row.sessions[i]);
        MailSettings settings;
        settings.frommail = "me@example.test";
        settings.smtphost = "127.0.0.1";
        settings.port = server.port();
        TaskMailJob job;
        job.setTimeout(5);
        int handed = 0;
        QList<MailOutcome> outcomes;
        const QList<TaskMail> mails{mailTo("to@example.test", "one"), mailTo("to@example.test", "two")};
        std::function<void()> next = [&] {
            job.start(
                settings, mails[outcomes.size()],
                [&](const MailOutcome& outcome) {
                    outcomes << outcome;
                    if (outcomes.size() < mails.size())
                        next();
                },
                [&] { ++handed; });
        };
        next();
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.size() == mails.size(); }, 30000));
        for (qsizetype i = 0; i < outcomes.size(); ++i) {
            EXPECT_EQ(int(outcomes[i].kind), int(row.kinds[i])) << i << " " << outcomes[i].reason.constData();
            EXPECT_EQ(outcomes[i].maybeDelivered, row.maybeDelivered[i]) << i;
        }
        EXPECT_EQ(server.sessionsStarted(), row.connections);
        EXPECT_EQ(job.connectionsOpened(), row.connections);
        // The message of the second mail went out whole on the last connection
        // exactly once, when it was sent.
        if (row.kinds[1] == MailOutcome::Kind::Sent) {
            EXPECT_EQ(server.received(row.connections - 1).count("Subject: two\r\n"), 1);
        }
        EXPECT_EQ(handed, int(std::count(row.kinds.cbegin(), row.kinds.cend(), MailOutcome::Kind::Sent)) +
                              int(std::count(row.maybeDelivered.cbegin(), row.maybeDelivered.cend(), true)));
    }
}

} // namespace

namespace {

// "自动" against a server that stays silent in plain text and is no TLS
// server either: two connections, then the hint to choose SSL/TLS.
TEST(TaskMailSession, ASilentServerThatSpeaksNoTlsEitherEndsWithTheHintToChooseSslTls)
{
    ScriptedSmtpServer server("", {});
    server.addSession("", {});
    MailSettings settings;
    settings.frommail = "me@example.test";
    settings.smtphost = "127.0.0.1";
    settings.port = server.port();
    settings.security = smtpSecurityAuto;
    TaskMailJob job;
    job.setTimeout(1);
    const QList<MailOutcome> outcomes = sendInTurn(job, settings, {mailTo("to@example.test", "one")});
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].kind, MailOutcome::Kind::Failed);
    EXPECT_FALSE(outcomes[0].transient);
    EXPECT_TRUE(outcomes[0].reason.contains("SSL/TLS")) << outcomes[0].reason.constData();
    EXPECT_EQ(server.sessionsStarted(), 2);
}

} // namespace
