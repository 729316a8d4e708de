// The waiting-free task mail against the real test server, with the program's
// modal dialogs in the way.

#include "RealSmtpServer.h"
#include "TestSender.h"

#include "mail/TaskMailJob.h"
#include "platform/TextCodec.h"

#include <QDialog>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace {

using TestSender::Password;
using TestSender::settingsFor;
using TestSender::User;

// The subject is passed as GBK bytes. The third field, left empty here, is the attachment path, as
// the rows of the second test show.
TaskMail mailTo(const QByteArray& recipient)
{
    return TaskMail{recipient, "", "", toGbk(u"周报"), {"line one", "line two"}};
}

// What the completion callback leaves behind. An empty outcome means that the callback has not run
// yet, so has_value() doubles as the sign that the send has ended.
struct Sent
{
    std::optional<MailOutcome> outcome;
    bool dialogOpenAtEnd = false;
};

TEST(TaskMailJob, ASendGoesOnWhileAModalDialogIsOpenAndEndsBeforeItCloses)
{
    RealSmtpServer server(User, Password);
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    TaskMailJob job;
    job.client().setPort(QByteArray::number(server.port()));

    // The dialog opens as soon as the send has begun, and nobody closes it
    // until the send has ended: a send that waited in a loop of its own would
    // never end under it.
    QDialog dialog;
    dialog.setModal(true);
    Sent sent;
    // A zero timer fires once an event loop runs, here the one inside qWaitFor() below, so start()
    // has returned by the time exec() blocks. exec() then runs its own loop inside that wait, and
    // the send has to finish in it.
    QTimer::singleShot(0, &dialog, [&] { dialog.exec(); });
    job.start(settingsFor(server.port()), mailTo("to@example.test"), [&](const MailOutcome& outcome) {
        sent.outcome = outcome;
        // Read before accept(), which hides the dialog and would turn this into false every time.
        sent.dialogOpenAtEnd = dialog.isVisible();
        dialog.accept();
    });
    EXPECT_TRUE(job.busy());
    EXPECT_FALSE(sent.outcome) << "the outcome comes from the event loop, never from start()";
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.outcome.has_value() && !dialog.isVisible(); }, 30000));
    EXPECT_TRUE(sent.outcome->sent()) << sent.outcome->reason.constData();
    EXPECT_TRUE(sent.dialogOpenAtEnd);
    EXPECT_FALSE(job.busy());

    const QList<QJsonObject> messages = server.waitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_FALSE(messages[0].value("authMethod").toString().isEmpty()); // logged in
    // The server hands over the raw mail as base64 inside JSON. The line break in front of "To:"
    // ties the match to the start of a header line, so a "Reply-To:" would not pass.
    const QByteArray raw = QByteArray::fromBase64(messages[0].value("raw").toString().toLatin1());
    EXPECT_TRUE(raw.contains("\r\nTo: to@example.test\r\n")) << raw.constData();
    EXPECT_EQ(messages[0].value("text").toString().trimmed(), QStringLiteral("line one\nline two"));
}

TEST(TaskMailJob, OutcomesTellWhatALaterAttemptMayMend)
{
    RealSmtpServer server(User, Password);
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    // Port 0 lets the system choose a free port. Its number has to be read before close(), since
    // serverPort() is 0 afterwards; then nobody listens there and a connection is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QByteArray closedPort = QByteArray::number(probe.serverPort());
    probe.close();
    QTemporaryDir dir;

    const struct
    {
        const char* name;
        QByteArray port; // empty: the server's
        TaskMail mail;
        MailOutcome::Kind kind;
        // True where the same mail may get through later without being changed: of these rows,
        // just the refused connection.
        bool transient;
    } rows[] = {
        {"no recipient", {}, mailTo(""), MailOutcome::Kind::Nothing, false},
        {"connection refused", closedPort, mailTo("to@example.test"), MailOutcome::Kind::Failed, true},
        {"recipient refused (5xx)", {}, mailTo("refused@example.test"), MailOutcome::Kind::Failed, false},
        {"missing attachment",
         {},
         TaskMail{"to@example.test", "", dir.filePath("gone.bin").toUtf8(), "s", {"x"}},
         MailOutcome::Kind::Failed,
         false},
        {"line break in the subject",
         {},
         TaskMail{"to@example.test", "", "", "a\r\nRCPT TO:<x@y>", {"x"}},
         MailOutcome::Kind::Failed,
         false},
        {"sent after all that", {}, mailTo("to@example.test"), MailOutcome::Kind::Sent, false},
    };
    // One job serves all rows in turn, so each start() also shows that the outcome before it left
    // the job usable.
    TaskMailJob job;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const quint16 port = row.port.isEmpty() ? server.port() : quint16(row.port.toUInt());
        // A new, empty optional for each row, so an outcome of the row before cannot end the wait
        // early.
        std::optional<MailOutcome> outcome;
        job.start(settingsFor(port), row.mail, [&](const MailOutcome& o) { outcome = o; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30000));
        EXPECT_EQ(int(outcome->kind), int(row.kind)) << outcome->reason.constData();
        EXPECT_EQ(outcome->transient, row.transient) << outcome->code << " " << outcome->reason.constData();
        if (row.kind == MailOutcome::Kind::Failed) {
            EXPECT_FALSE(outcome->reason.isEmpty());
        }
    }
    // The five rows before the last must have delivered nothing, which leaves one message in all.
    EXPECT_EQ(server.waitForMessages(1).size(), 1);
}

} // namespace
