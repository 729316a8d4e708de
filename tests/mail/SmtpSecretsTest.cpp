// The password reaches the server and nothing else: not the client's events,
// not its reply and error texts, not anything the process prints. Checked with
// every login kind against the real server, accepted and refused.

#include "OutputCapture.h"
#include "RealSmtpServer.h"
#include "mail/SmtpProt.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <gtest/gtest.h>

namespace {

const QByteArray User = "sender@example.test";
const QByteArray Password = "Pw7-q!x secret";

// The password in clear and in every encoded form a login puts on the wire.
// A CRAM-MD5 answer depends on the challenge, so each challenge seen adds its answer.
QList<QByteArray> secretForms(const QByteArray& user, const QByteArray& password, const QList<QByteArray>& challenges)
{
    QList<QByteArray> forms{password, password.toBase64(), ('\0' + user + '\0' + password).toBase64(),
                            (user + '\0' + user + '\0' + password).toBase64()};
    for (const QByteArray& challenge : challenges) {
        const QByteArray digest =
            QMessageAuthenticationCode::hash(challenge, password, QCryptographicHash::Md5).toHex();
        forms << digest << (user + ' ' + digest).toBase64();
    }
    return forms;
}

struct SecretRow
{
    const char* name;
    TSmtpAuthType auth;
    const char* method; // as the server reports it
    QByteArray password;
};

const SecretRow secretRows[] = {
    {"AUTH PLAIN", smtpAuthPlain, "PLAIN", Password},
    {"AUTH LOGIN", smtpAuthLogin, "LOGIN", Password},
    {"AUTH CRAM-MD5", smtpAuthCramMD5, "CRAM-MD5", Password},
    {"AUTH PLAIN refused", smtpAuthPlain, nullptr, "Wr0ng-pass word"},
    {"AUTH LOGIN refused", smtpAuthLogin, nullptr, "Wr0ng-pass word"},
    {"AUTH CRAM-MD5 refused", smtpAuthCramMD5, nullptr, "Wr0ng-pass word"},
};

TEST(SmtpSecrets, ThePasswordAppearsInNoEventTextOrOutput)
{
    RealSmtpServer server(QString::fromUtf8(User), QString::fromUtf8(Password));
    ASSERT_TRUE(server.failure().isEmpty()) << server.failure().toStdString();
    int delivered = 0;
    for (const SecretRow& row : secretRows) {
        SCOPED_TRACE(row.name);
        TSyncSmtpCli client;
        client.setHost("127.0.0.1");
        client.setPort(QByteArray::number(server.port()));
        client.setTimeout(30);
        client.setAuthType(row.auth);
        client.setUsername(User);
        client.setPassword(row.password);
        client.setFromName(User); // AUTH PLAIN then sends "user\0user\0password"
        client.setRcptName({"to@example.test"});
        client.setHdrSubject("s");
        client.setMailMessage({"hello"});

        QList<QByteArray> texts;
        QList<QByteArray> challenges;
        bool afterCramCommand = false;
        client.OnCommand = [&](QObject*, const QByteArray& m) {
            texts << m;
            afterCramCommand = m == "AUTH CRAM-MD5";
        };
        client.OnDisplay = [&](QObject*, const QByteArray& m) { texts << m; };
        client.OnResponse = [&](QObject*, const QByteArray& m) {
            texts << m;
            QByteArray challenge;
            if (afterCramCommand && m.startsWith("334 ") && TCustomSmtpClient::Base64DecodeText(m.mid(4), challenge))
                challenges << challenge;
        };
        const auto keepTexts = [&] { texts << client.LastResponse() << client.ErrorMessage(); };

        OutputCapture output;
        const bool opened = client.SyncOpen();
        keepTexts();
        if (opened) {
            EXPECT_TRUE(client.SyncMail()) << client.ErrorMessage().constData();
            keepTexts();
            client.SyncQuit();
            keepTexts();
        } else {
            client.SyncAbort();
        }
        texts << output.finish();

        EXPECT_EQ(opened, row.method != nullptr) << client.ErrorMessage().constData();
        if (row.auth == smtpAuthCramMD5) {
            EXPECT_EQ(challenges.size(), 1);
        }
        if (row.method) {
            // The login really took place with this password.
            const QList<QJsonObject> messages = server.waitForMessages(++delivered);
            ASSERT_EQ(messages.size(), delivered);
            EXPECT_EQ(messages.constLast().value("authMethod").toString(), QLatin1String(row.method));
        }
        const QList<QByteArray> forms = secretForms(User, row.password, challenges);
        for (const QByteArray& text : std::as_const(texts)) {
            for (const QByteArray& form : forms)
                EXPECT_FALSE(text.contains(form)) << "\"" << text.constData() << "\" shows " << form.constData();
        }
    }
}

} // namespace
