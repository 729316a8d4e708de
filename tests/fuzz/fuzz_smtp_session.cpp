// The whole client (TSyncSmtpCli: open, mail, quit) against an in-process
// loopback server that sends the input and closes the connection.
//
// Input: one byte that chooses the login kind, then everything the server
// sends: it writes all of it as soon as the client connects, then closes. The
// client reads the replies in order whatever they say, so the state machine
// sees every reply the bytes hold, and the closing at the end.
//
// Properties: every call returns (a stalled client would run into the
// per-input time-out of the fuzzer), the client ends idle and disconnected,
// and a call that reports success was answered by a positive reply.

#include "FuzzSupport.h"

#include "mail/SmtpProt.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {

std::unique_ptr<QCoreApplication> app;
std::unique_ptr<QTcpServer> server;
QByteArray script;

void serve()
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // What the client sends is read and dropped, so that its writes never block.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        socket->write(script);
        socket->disconnectFromHost();
    }
}

// Whether a reply line of the stream reads, by the client's own rules (blanks
// and a sign before the number are allowed), as a number in [low, high].
bool hasReply(const QByteArray& stream, int low, int high)
{
    qsizetype start = 0;
    for (qsizetype end = stream.indexOf("\r\n"); end >= 0; end = stream.indexOf("\r\n", start)) {
        bool continued = false;
        const int status = smtpReplyStatus(stream.mid(start, end - start), continued);
        if (status >= low && status <= high)
            return true;
        start = end + 2;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = std::make_unique<QCoreApplication>(*argc, *argv);
    server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0))
        std::abort();
    QObject::connect(server.get(), &QTcpServer::newConnection, &serve);
    std::atexit([] {
        server.reset();
        app.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const TSmtpAuthType authTypes[] = {smtpAuthNone, smtpAuthPlain, smtpAuthLogin, smtpAuthCramMD5};
    const TSmtpAuthType auth = authTypes[data[0] % 4];
    script = fuzzBytes(data + 1, size - 1);

    {
        TSyncSmtpCli client;
        client.setHost("127.0.0.1");
        client.setPort(QByteArray::number(server->serverPort()));
        client.setSignOn("fuzz.example");
        client.setAuthType(auth);
        client.setUsername("user");
        client.setPassword("secret");
        client.setFromName("a@example.test");
        client.setHdrFrom("a@example.test");
        client.setHdrTo("b@example.test");
        client.setHdrSubject("subject");
        client.setRcptName({"b@example.test", "c@example.test"});
        client.setMailMessage({"line one", ".line two", ""});
        client.setTimeout(5);

        const bool opened = client.SyncOpen();
        if (opened) {
            FUZZ_CHECK(hasReply(script, 200, 299));
            const bool mailed = client.SyncMail();
            if (mailed)
                FUZZ_CHECK(hasReply(script, 300, 399));
            client.SyncQuit();
        }
        // The server has closed: whatever happened, the client ends idle.
        if (client.Connected())
            client.SyncAbort();
        FUZZ_CHECK(!client.Connected());
        FUZZ_CHECK(client.State() == smtpReady);
    }
    // Let the server side's sockets go before the next input.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
