// A task's mail with login, run by the due check against the real test server:
// the password goes to the server and otherwise only into the settings file, in
// protected form.

#include "MainWindowFixture.h"

#include "OutputCapture.h"
#include "RealSmtpServer.h"
#include "mail/SmtpProt.h"
#include "mail/TaskMailJob.h"
#include "scheduler/Scheduler.h"
#include "store/SettingsStore.h"

#include <QJsonObject>
#include <QTest>

namespace {

const QByteArray User = "sender@example.test";
const QByteArray Password = "Pw7-q!x secret";

class MainWindowSecretTest : public MainWindowTest
{
};

TEST_F(MainWindowSecretTest, ThePasswordOfAMailRunIsShownPrintedAndStoredNowhereInClear)
{
    RealSmtpServer server(QString::fromUtf8(User), QString::fromUtf8(Password));
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    writeBytes(path(QStringLiteral("Vorlantis.vlt")),
               "[smtpconfig]\r\nfrommail=" + User + "\r\nfromname=Me\r\nsmtphost=127.0.0.1\r\nusername=" + User +
                   "\r\npassword=" + Password +
                   "\r\nifauth=1\r\nsmtpsecurity=none\r\nsmtpport=" + QByteArray::number(server.port()) + "\r\n");
    writeBytes(path(QStringLiteral("Vorlanttask.ini")), "2024-05-16|" + gbk(u"星期**") + "|10:34|" + gbk(u"一次") +
                                                            "|" + gbk(u"邮件") + "|ON|0|" + gbk(u"报告") + "\r\n");
    writeBytes(path(QStringLiteral("Task0.ini")), "to@example.test\r\n\r\n\r\nhello\r\n");
    TForm1& form = start();
    TSmtpCli& client = core->smtpClient();
    core->mailJob().setTimeout(30);
    QList<QByteArray> texts;
    client.OnCommand = [&](QObject*, const QByteArray& m) { texts << m; };
    client.OnDisplay = [&](QObject*, const QByteArray& m) { texts << m; };
    client.OnResponse = [&](QObject*, const QByteArray& m) { texts << m; };

    OutputCapture output;
    core->scheduler().EvaluateToday();
    core->scheduler().CheckDueTasks();
    // The send goes on from the event loop after the pass.
    EXPECT_TRUE(QTest::qWaitFor([&] { return core->scheduler().mailsOnTheirWay() == 0; }, 30000));
    texts << output.finish() << client.LastResponse() << client.ErrorMessage() << form.statusText().toUtf8();

    ASSERT_EQ(form.statusText(), QStringLiteral("<to@example.test>邮件发送成功..."));
    const QList<QJsonObject> messages = server.waitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    // The strongest mechanism the server offers.
    EXPECT_EQ(messages[0].value("authMethod").toString(), QStringLiteral("CRAM-MD5"));

    core->settingsStore().SaveSettings();
    for (const QString& name : filesInFolder())
        texts << readBytes(path(name));
    // Stored, not dropped: the settings read back give the password.
    SettingsStore reread(folder.path(), files, secrets, autostart);
    reread.LoadSettings();
    EXPECT_EQ(reread.settings().password, Password);

    const QList<QByteArray> forms{Password, Password.toBase64(), ('\0' + User + '\0' + Password).toBase64(),
                                  (User + '\0' + User + '\0' + Password).toBase64()};
    for (const QByteArray& text : std::as_const(texts)) {
        for (const QByteArray& form : forms)
            EXPECT_FALSE(text.contains(form)) << "\"" << text.constData() << "\" shows " << form.constData();
    }
}

} // namespace
