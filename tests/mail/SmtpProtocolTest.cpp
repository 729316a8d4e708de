// The client against a scripted server on loopback: each row is a server script,
// what the client is asked to do, and what must come out of it.

#include "FakeClock.h"
#include "FakePrompts.h"
#include "ScriptedSmtpServer.h"
#include "StableIds.h"
#include "mail/SmtpProt.h"
#include "platform/AsyncSocket.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <optional>

namespace {

constexpr char S = ScriptedSmtpServer::Split;
// Given as a whole reply, this byte makes the server's answer to the message body a closed
// connection instead of text.
constexpr char C = ScriptedSmtpServer::Close;

// The zone is eight hours ahead of UTC, so 09:02:03 here must come out as 01:02:03 GMT in the Date
// line of defaultMessage(). With a UTC time, a client that forgot to convert would still pass.
const QDateTime FixedTime(QDate(2012, 3, 5), QTime(9, 2, 3), QTimeZone(8 * 3600));

// Joins parts that could not stand in one literal: a hex escape takes in every hex digit after it,
// so "\x01" directly followed by "0 rea" would be read as \x010. Each part is appended up to its
// first NUL, so a reply with a zero byte must be built with an explicit length instead.
QByteArray bytes(std::initializer_list<const char*> parts)
{
    QByteArray out;
    for (const char* p : parts)
        out += p;
    return out;
}

// The DATA payload of the default message of the rows below.
QByteArray defaultMessage()
{
    // These bytes depend on the defaults set in Transcript: the subject s, the single line hi and
    // the clock at FixedTime. A change there has to be repeated here. The final line with the dot
    // is the terminator, so rows add nothing after it.
    return "Subject: s\r\n"
           "Mime-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
           "Content-Transfer-Encoding: 7bit\r\n"
           "Date: Mon, 5 Mar 2012 01:02:03 GMT\r\n"
           "Message-ID: <ID@example.test>\r\n"
           "X-Mailer: Vorlantis SMTP Component V1.0\r\n"
           "\r\n"
           "hi\r\n"
           ".\r\n";
}

// Matches the default sender and recipient set in Transcript. Rows that use other recipients spell
// out their own commands.
const QByteArray Envelope = "MAIL FROM:<a@example.test>\r\nRCPT TO:<b@example.test>\r\n";

// The rows use designated initializers, so their entries must follow the order of these members. A
// member that a row leaves out keeps its default.
struct ProtocolRow
{
    // Also the source of the test's name, in which every character other than a letter or digit
    // becomes an underscore. Two names that differ only in such characters would collide.
    const char* name;
    QByteArray greeting;
    // One entry per command or message body from the client, in order. An empty entry keeps the
    // server silent for that turn, either because an earlier entry already held the reply or
    // because the client is meant to wait in vain.
    QList<QByteArray> replies;
    // Called after Transcript has set its defaults, so whatever is set here wins.
    std::function<void(TSyncSmtpCli&)> configure;
    // May join several conditions. With ok false, a form such as SyncOpen() || Connected() demands
    // that the call fails and also that the connection is gone.
    std::function<bool(TSyncSmtpCli&)> run;
    bool ok;
    // A value that is present but empty is a real demand: the client must not have written a
    // single byte.
    std::optional<QByteArray> sent; // exact bytes the client writes; unset: not checked
    // Compared in every row, so leaving it out demands an empty text. It may be set although ok is
    // true: a refusal that the client got over, such as "502 what" before HELO, stays readable
    // afterwards.
    QByteArray errorMessage;
    int lastDoneCode = -1; // code of the last OnRequestDone; -1: not checked
    // Rows that must run into the time-out use 1. Rows that must end at once use 600, so that a
    // client which merely waited for the time-out would be noticed by the long delay and by code
    // 426.
    int timeout = 20;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProtocolRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const ProtocolRow& row, std::ostream* os)
{
    *os << row.name;
}

bool open(TSyncSmtpCli& c)
{
    return c.SyncOpen();
}
bool openAndMail(TSyncSmtpCli& c)
{
    // When SyncOpen fails, SyncMail is not called, so the error text and the last done code still
    // belong to the opening.
    return c.SyncOpen() && c.SyncMail();
}
// Transcript calls configure without testing it, and calling an empty std::function throws, so
// rows with nothing to change name this function.
void noSetup(TSyncSmtpCli&) {}
// One-letter credentials keep the expected lines short: in base64, u becomes dQ== and p becomes
// cA==. With an authentication type set, the client greets with EHLO instead of HELO.
void authLogin(TSyncSmtpCli& c)
{
    c.setAuthType(smtpAuthLogin);
    c.setUsername("u");
    c.setPassword("p");
}

// Listening on port 0 lets the system pick a free port, and closing the probe leaves that port
// without a listener, so connecting to it is refused. The port must be read before close(), since
// a server that is not listening reports 0. The row calls this from its configure, so the port is
// picked just before it is used.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Answers HELO, MAIL FROM, RCPT TO, DATA and the message body, in that order. Rows where the
// client itself must refuse a step use the whole list: the server would have accepted everything,
// so the failure can only come from the client.
const QList<QByteArray> MailAccepted = {"250 hi\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "354 go\r\n",
                                        "250 queued\r\n"};

// Builds the table afresh on each call. The same greeting can give different codes: after 554, a
// plain Connect ends with 10004, while Open ends with 554 itself.
std::vector<ProtocolRow> protocolRows()
{
    // In the row with several replies in one read, MAIL FROM is answered by "250 sender ok" and
    // "250 rcpt ok" together, and the entry for RCPT TO is empty. The client must therefore keep
    // the second line and use it for RCPT TO; if it dropped the rest of the read, it would wait
    // for a reply that never comes.
    return {
        {.name = "multi-line greeting and EHLO reply, AUTH LOGIN",
         .greeting = "220-first\r\n220-second\r\n220 ready\r\n",
         .replies = {"250-x.test\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n", "334 VXNlcm5hbWU6\r\n",
                     "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"},
         .configure = authLogin,
         .run = open,
         .ok = true,
         .sent = QByteArray("EHLO tester\r\nAUTH LOGIN\r\ndQ==\r\ncA==\r\n"),
         .lastDoneCode = 0},
        {.name = "reply split over reads",
         .greeting = bytes({"22", "\x01", "0 rea", "\x01", "dy\r\n"}),
         .replies = {bytes({"250 o", "\x01", "k\r\n"})},
         .configure = noSetup,
         .run = open,
         .ok = true,
         .sent = QByteArray("HELO tester\r\n"),
         .lastDoneCode = 0},
        {.name = "several replies in one read",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "250 sender ok\r\n250 rcpt ok\r\n", "", "354 go\r\n", "250 queued\r\n"},
         .configure = noSetup,
         .run = openAndMail,
         .ok = true,
         .sent = "HELO tester\r\n" + Envelope + "DATA\r\n" + defaultMessage(),
         .lastDoneCode = 0},
        {.name = "greeting 554 fails Connect",
         .greeting = "554 go away\r\n",
         .replies = {},
         .configure = noSetup,
         .run = [](TSyncSmtpCli& c) { return c.SyncConnect(); },
         .ok = false,
         .sent = QByteArray(),
         .errorMessage = "554 go away",
         .lastDoneCode = 10004},
        {.name = "greeting 554 fails Open with its code",
         .greeting = "554 go away\r\n",
         .replies = {},
         .configure = noSetup,
         .run = open,
         .ok = false,
         .sent = QByteArray(),
         .errorMessage = "554 go away",
         .lastDoneCode = 554},
        {.name = "EHLO refused: HELO follows, no AUTH",
         .greeting = "220 ready\r\n",
         .replies = {"502 what\r\n", "250 hi\r\n"},
         .configure = authLogin,
         .run = open,
         .ok = true,
         .sent = QByteArray("EHLO tester\r\nHELO tester\r\n"),
         .errorMessage = "502 what",
         .lastDoneCode = 0},
        {.name = "AUTH LOGIN refused at the password",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "535 bad credentials\r\n"},
         .configure = authLogin,
         .run = open,
         .ok = false,
         .sent = QByteArray("EHLO tester\r\nAUTH LOGIN\r\ndQ==\r\ncA==\r\n"),
         .errorMessage = "535 bad credentials",
         .lastDoneCode = 535},
        {.name = "first recipient refused, second accepted",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "250 sender ok\r\n", "550 no such user\r\n", "250 rcpt ok\r\n", "354 go\r\n",
                     "250 queued\r\n"},
         .configure =
             [](TSyncSmtpCli& c) {
                 // One accepted recipient is enough for DATA to follow. The mail succeeds with
                 // code 0, yet the 550 text of the refused recipient stays in ErrorMessage.
                 c.setRcptName({"x@example.test", "b@example.test"});
             },
         .run = openAndMail,
         .ok = true,
         .sent = "HELO tester\r\nMAIL FROM:<a@example.test>\r\nRCPT TO:<x@example.test>\r\nRCPT TO:<b@example.test>\r\n"
                 "DATA\r\n" +
                 defaultMessage(),
         .errorMessage = "550 no such user",
         .lastDoneCode = 0},
        {.name = "first recipient accepted, second refused: the mail goes to the first",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "550 no such user\r\n", "354 go\r\n",
                     "250 queued\r\n"},
         .configure =
             [](TSyncSmtpCli& c) {
                 // The same situation in the opposite order. A client that went by the last RCPT
                 // TO reply alone would pass the row above and fail here.
                 c.setRcptName({"b@example.test", "x@example.test"});
             },
         .run = openAndMail,
         .ok = true,
         .sent = "HELO tester\r\nMAIL FROM:<a@example.test>\r\nRCPT TO:<b@example.test>\r\nRCPT TO:<x@example.test>\r\n"
                 "DATA\r\n" +
                 defaultMessage(),
         .errorMessage = "550 no such user",
         .lastDoneCode = 0},
        {.name = "every recipient refused: no DATA, the last refusal stands",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "250 sender ok\r\n", "550 no such user\r\n", "551 elsewhere\r\n"},
         .configure =
             [](TSyncSmtpCli& c) {
                 // With nobody accepted, DATA must not be sent. Text and code come from different
                 // replies: ErrorMessage keeps the first refusal, 550, while the done code is that
                 // of the last one, 551.
                 c.setRcptName({"x@example.test", "y@example.test"});
             },
         .run = openAndMail,
         .ok = false,
         .sent = QByteArray("HELO tester\r\nMAIL FROM:<a@example.test>\r\nRCPT TO:<x@example.test>\r\n"
                            "RCPT TO:<y@example.test>\r\n"),
         .errorMessage = "550 no such user",
         .lastDoneCode = 551},
        {.name = "DATA answered 503: no message line",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "503 bad sequence\r\n"},
         .configure = noSetup,
         .run = openAndMail,
         .ok = false,
         .sent = "HELO tester\r\n" + Envelope + "DATA\r\n",
         .errorMessage = "503 bad sequence",
         .lastDoneCode = 503},
        {.name = "QUIT when connected ends when the server closes",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", bytes({"221 bye\r\n", "\x02"})},
         .configure = noSetup,
         .run = [](TSyncSmtpCli& c) { return c.SyncOpen() && c.SyncQuit() && !c.Connected(); },
         .ok = true,
         .sent = QByteArray("HELO tester\r\nQUIT\r\n"),
         .lastDoneCode = 0},
        {.name = "QUIT when not connected ends at once",
         .greeting = "220 ready\r\n",
         .replies = {},
         .configure = noSetup,
         .run = [](TSyncSmtpCli& c) { return c.SyncQuit(); },
         .ok = true,
         .sent = QByteArray(),
         .lastDoneCode = 0},
        {.name = "a server that stalls runs into the time-out",
         .greeting = "220 ready\r\n",
         .replies = {""},
         .configure = noSetup,
         .run = [](TSyncSmtpCli& c) { return c.SyncOpen() || c.Connected(); },
         .ok = false,
         .sent = QByteArray("HELO tester\r\n"),
         .errorMessage = "426 Timeout",
         .lastDoneCode = 426,
         .timeout = 1},
        {.name = "the reply to the final dot may take longer than the Timeout",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "354 go\r\n",
                     QByteArray(1, ScriptedSmtpServer::Pause) + "250 queued\r\n"},
         .configure = noSetup,
         .run = openAndMail,
         .ok = true,
         .sent = "HELO tester\r\n" + Envelope + "DATA\r\n" + defaultMessage(),
         .lastDoneCode = 0,
         .timeout = 1},
        {.name = "a server that closes during DATA",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "354 go\r\n", QByteArray(1, C)},
         .configure =
             [](TSyncSmtpCli& c) {
                 // 20000 lines of 70 bytes plus CRLF make 1,440,000 bytes, too much to count on
                 // leaving before the server closes. How much gets out can vary from run to run,
                 // which is why this row leaves sent unset.
                 QList<QByteArray> lines;
                 for (int i = 0; i < 20000; ++i)
                     lines << QByteArray(70, 'z');
                 c.setMailMessage(lines);
             },
         .run = openAndMail,
         .ok = false,
         .sent = std::nullopt,
         .errorMessage = "500 Interrupted system call (Winsock error #10004)",
         .lastDoneCode = 10004},
        {.name = "a reply without a number is a failure",
         .greeting = "220 ready\r\n",
         .replies = {"hello\r\n"},
         .configure = noSetup,
         .run = open,
         .ok = false,
         .sent = QByteArray("HELO tester\r\n"),
         .errorMessage = "hello",
         .lastDoneCode = 500},
        {.name = "an empty reply line ends the request at once",
         .greeting = "220 ready\r\n",
         .replies = {"\r\n"},
         .configure = noSetup,
         .run = [](TSyncSmtpCli& c) { return c.SyncOpen() || c.Connected(); },
         .ok = false,
         .sent = QByteArray("HELO tester\r\n"),
         .errorMessage = "500 Empty reply line",
         .lastDoneCode = 500,
         .timeout = 600},
        {.name = "a reply line longer than the buffer ends the request at once",
         .greeting = "220 ready\r\n",
         .replies = {"250 " + QByteArray(5000, 'a') + "\r\n"},
         .configure = noSetup,
         .run = open,
         .ok = false,
         .sent = QByteArray("HELO tester\r\n"),
         .errorMessage = "500 Reply line too long",
         .lastDoneCode = 500,
         .timeout = 600},
        {.name = "a NUL byte in the reply to the final dot fails the mail",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n", "354 go\r\n",
                     QByteArray("250 queued\0 7\r\n", 15)},
         .configure = noSetup,
         .run = [](TSyncSmtpCli& c) { return c.SyncOpen() && (c.SyncMail() || c.Connected()); },
         .ok = false,
         .sent = "HELO tester\r\n" + Envelope + "DATA\r\n" + defaultMessage(),
         .errorMessage = "500 NUL in reply line",
         .lastDoneCode = 500},
        {.name = "a line break in the sender refuses MAIL FROM",
         .greeting = "220 ready\r\n",
         .replies = MailAccepted,
         .configure = [](TSyncSmtpCli& c) { c.setFromName("a@example.test>\r\nRCPT TO:<x@example.test"); },
         .run = openAndMail,
         .ok = false,
         .sent = QByteArray("HELO tester\r\n"),
         .lastDoneCode = 0}, // the first step raises to SyncMail, which gives false
        {.name = "a line break in the greeting name refuses HELO",
         .greeting = "220 ready\r\n",
         .replies = MailAccepted,
         .configure = [](TSyncSmtpCli& c) { c.setSignOn("tester\nMAIL FROM:<x@example.test>"); },
         .run = open,
         .ok = false,
         .sent = QByteArray(),
         .errorMessage = "500 Line break in command",
         .lastDoneCode = 500},
        {.name = "a line break in any recipient refuses RCPT TO before the first",
         .greeting = "220 ready\r\n",
         .replies = MailAccepted,
         .configure =
             [](TSyncSmtpCli& c) {
                 // The first address is fine and the line feed sits in the second. The expected
                 // bytes stop after MAIL FROM, so the client has to check the whole list before it
                 // sends any RCPT TO. Checking one by one would already have sent the first, and
                 // sending the second unchecked would put DATA on a line of its own.
                 c.setRcptName({"b@example.test", "c@example.test>\nDATA"});
             },
         .run = openAndMail,
         .ok = false,
         .sent = QByteArray("HELO tester\r\nMAIL FROM:<a@example.test>\r\n"),
         .errorMessage = "500 Line break in a recipient",
         .lastDoneCode = 500},
        {.name = "a line break in a header field refuses DATA",
         .greeting = "220 ready\r\n",
         .replies = MailAccepted,
         .configure = [](TSyncSmtpCli& c) { c.setHdrSubject("s\rBcc: x@example.test"); },
         .run = openAndMail,
         .ok = false,
         .sent = "HELO tester\r\n" + Envelope,
         .errorMessage = "500 Line break in header field Subject",
         .lastDoneCode = 500},
        {.name = "a line break in an attachment's name refuses DATA",
         .greeting = "220 ready\r\n",
         .replies = MailAccepted,
         .configure = [](TSyncSmtpCli& c) { c.EmailFiles() = {"/tmp/a\"\r\nX-Evil: 1.txt"}; },
         .run = openAndMail,
         .ok = false,
         .sent = "HELO tester\r\n" + Envelope,
         .errorMessage = "500 Line break in an attachment name",
         .lastDoneCode = 500},
        {.name = "own header lines with a line over 998 octets refuse DATA",
         .greeting = "220 ready\r\n",
         .replies = MailAccepted,
         .configure =
             [](TSyncSmtpCli& c) {
                 // With own headers the client adds no header lines: the message list holds the
                 // header, an empty line as separator, and the body.
                 c.setOwnHeaders(true);
                 // 999 is the smallest length above the limit of 998. The refusal comes before
                 // DATA is sent, so the server is not left waiting for a message.
                 c.setMailMessage({"Subject: own", "", QByteArray(999, 'a')});
             },
         .run = openAndMail,
         .ok = false,
         .sent = "HELO tester\r\n" + Envelope,
         .errorMessage = "500 Message line longer than 998 octets",
         .lastDoneCode = 500},
        {.name = "own header lines with a bare CR refuse DATA",
         .greeting = "220 ready\r\n",
         .replies = MailAccepted,
         .configure =
             [](TSyncSmtpCli& c) {
                 c.setOwnHeaders(true);
                 // The CR stands in the middle of a list entry, where it is content and not the
                 // line end that the client adds itself.
                 c.setMailMessage({"Subject: own", "", "a\rb"});
             },
         .run = openAndMail,
         .ok = false,
         .sent = "HELO tester\r\n" + Envelope,
         .errorMessage = "500 NUL or line break inside a message line",
         .lastDoneCode = 500},
        {.name = "AUTH CRAM-MD5 answers the challenge",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n", "235 ok\r\n"},
         .configure =
             [](TSyncSmtpCli& c) {
                 // The reply is the base64 form of the user name, a space and the HMAC-MD5 of the
                 // decoded challenge in hex digits, with the password as the key. Changing the
                 // name, the password or the challenge therefore means computing the expected line
                 // again.
                 c.setAuthType(smtpAuthCramMD5);
                 c.setUsername("tim");
                 c.setPassword("tanstaaftanstaaf");
             },
         .run = open,
         .ok = true,
         .sent = QByteArray("EHLO tester\r\nAUTH CRAM-MD5\r\ndGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n"),
         .lastDoneCode = 0},
        {.name = "AUTH CRAM-MD5 with a challenge that is not base64",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "334 a%b=\r\n"},
         .configure = [](TSyncSmtpCli& c) { c.setAuthType(smtpAuthCramMD5); },
         .run = open,
         .ok = false,
         .sent = QByteArray("EHLO tester\r\nAUTH CRAM-MD5\r\n"),
         .errorMessage = "500 Malformed MD5 Challege: 334 a%b=",
         .lastDoneCode = 500},
        {.name = "AUTH PLAIN",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "235 ok\r\n"},
         .configure =
             [](TSyncSmtpCli& c) {
                 // The argument is the base64 form of four bytes: NUL, u, NUL, p. The first three
                 // give AHUA and the last gives cA==.
                 c.setAuthType(smtpAuthPlain);
                 c.setUsername("u");
                 c.setPassword("p");
                 // Removes the default sender. Opening sends no MAIL FROM, so the empty name
                 // cannot fail the row.
                 c.setFromName("");
             },
         .run = open,
         .ok = true,
         .sent = QByteArray("EHLO tester\r\nAUTH PLAIN AHUAcA==\r\n"),
         .lastDoneCode = 0}, // RFC 4616: empty authorization id
        {.name = "no recipient ends Mail at once",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "250 sender ok\r\n"},
         .configure = [](TSyncSmtpCli& c) { c.RcptName().clear(); },
         .run = openAndMail,
         .ok = false,
         .sent = QByteArray("HELO tester\r\nMAIL FROM:<a@example.test>\r\n"),
         .errorMessage = "500 RcptName list is empty",
         .lastDoneCode = 500,
         .timeout = 600},
        {.name = "a sender with brackets goes out trimmed as it is",
         .greeting = "220 ready\r\n",
         .replies = {"250 hi\r\n", "250 ok\r\n"},
         .configure = [](TSyncSmtpCli& c) { c.setFromName("  Me <a@example.test> "); },
         .run = [](TSyncSmtpCli& c) { return c.SyncOpen() && c.SyncMailFrom(); },
         .ok = true,
         .sent = QByteArray("HELO tester\r\nMAIL FROM:Me <a@example.test>\r\n"),
         .lastDoneCode = 0},
        {.name = "a message without any line sends the terminator at once",
         .greeting = "220 ready\r\n",
         .replies = MailAccepted,
         .configure =
             [](TSyncSmtpCli& c) {
                 // Needed for a truly empty message: without own headers the client would still
                 // send its own header lines before the dot.
                 c.setOwnHeaders(true);
                 // MailMessage() gives access to the client's own list, so clearing it here
                 // removes the default line hi.
                 c.MailMessage().clear();
             },
         .run = openAndMail,
         .ok = true,
         .sent = "HELO tester\r\n" + Envelope + "DATA\r\n.\r\n",
         .lastDoneCode = 0},
        {.name = "an empty host is a failed lookup",
         .greeting = "220 ready\r\n",
         .replies = {},
         .configure = [](TSyncSmtpCli& c) { c.setHost(""); },
         .run = open,
         .ok = false,
         .sent = QByteArray(),
         .errorMessage = "500 Host not found (Winsock error #11001)",
         .lastDoneCode = 11001},
        {.name = "a refused connection",
         .greeting = "220 ready\r\n",
         .replies = {},
         .configure = [](TSyncSmtpCli& c) { c.setPort(QByteArray::number(closedPort())); },
         .run = open,
         .ok = false,
         .sent = QByteArray(),
         .errorMessage = "500 Connection refused (Winsock error #10061)",
         .lastDoneCode = 500},
    };
}

// Adds no state of its own. Server, clock and client are locals of the test body, so nothing
// carries over from one row to the next.
class SmtpProtocol : public testing::TestWithParam<ProtocolRow>
{
};

// Sets up a client with defaults, lets the row change them, makes the blocking call, and then
// compares the result, the error text, the bytes the server received, the last done code and the
// final state.
TEST_P(SmtpProtocol, Transcript)
{
    const ProtocolRow& row = GetParam();
    ScriptedSmtpServer server(row.greeting, row.replies);
    // The client gets a pointer to this clock. Declared before the client, the clock is destroyed
    // after it, so the pointer stays valid for the client's whole life.
    FakeClock clock(FixedTime);
    TSyncSmtpCli client;
    client.setClock(&clock);
    client.setHost("127.0.0.1");
    client.setPort(QByteArray::number(server.port()));
    client.setSignOn("tester");
    client.setTimeout(row.timeout);
    client.setFromName("a@example.test");
    client.setRcptName({"b@example.test"});
    client.setHdrSubject("s");
    client.setMailMessage({"hi"});
    QList<int> doneCodes;
    client.OnRequestDone = [&](QObject*, TSmtpRequest, quint16 code) { doneCodes << code; };
    // Must stay the last step of the set-up. Earlier, the defaults would overwrite the row's
    // choices, such as the closed port or the empty host.
    row.configure(client);

    EXPECT_EQ(row.run(client), row.ok);
    EXPECT_EQ(client.ErrorMessage(), row.errorMessage);
    // The call can return while its last bytes are still on their way, so the event loop runs
    // until enough has arrived, for at most ten seconds. The result of the wait is ignored because
    // the comparison after it fails with a more useful message. The length is measured after
    // stableIds, in the same form as the expected text.
    if (row.sent) {
        (void)QTest::qWaitFor([&] { return stableIds(server.received()).size() >= row.sent->size(); }, 10000);
        EXPECT_EQ(stableIds(server.received()), *row.sent);
    }
    // OnRequestDone is delivered by the event loop and not from inside the call, so without this
    // pass the last code might not be in the list yet.
    QCoreApplication::processEvents();
    if (row.lastDoneCode >= 0) {
        // Has to be an ASSERT: constLast() on an empty list is undefined.
        ASSERT_FALSE(doneCodes.isEmpty());
        // Opening and mailing are two requests and each reports its own code, so the last one
        // tells how the row ended.
        EXPECT_EQ(doneCodes.constLast(), row.lastDoneCode);
    }
    // Holds for failed rows too: whatever went wrong, the client must be ready for another
    // request.
    EXPECT_EQ(client.State(), smtpReady);
}

// googletest accepts only letters, digits and underscores in these names, so "greeting 554 fails
// Connect" is listed as greeting_554_fails_Connect.
INSTANTIATE_TEST_SUITE_P(Rows, SmtpProtocol, testing::ValuesIn(protocolRows()),
                         [](const testing::TestParamInfo<ProtocolRow>& info) {
                             std::string name;
                             // The cast is needed because std::isalnum is undefined for negative
                             // values, which a plain char can hold.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Looks at each login from two sides: the callbacks must show stars in place of the password,
// while the server must receive the real encoded form. The check on the server also guards the
// other one, since a mistyped secret in the table would be missing from the display without
// proving anything.
TEST(SmtpClient, CredentialsReachOnlyTheServer)
{
    struct Case
    {
        TSmtpAuthType type;
        QList<QByteArray> replies;
        QByteArray secret;       // encoded form that must not be shown
        QList<QByteArray> shown; // commands as OnCommand sees them
    };
    // The explicit length 9 counts NUL, u, NUL and the six letters of secret; without it the text
    // would end at the first NUL. PLAIN sends name and password in one argument, so all of it is
    // masked. LOGIN sends them on separate lines, so the name dQ== stays visible and only the
    // password line becomes stars.
    const Case cases[] = {
        {smtpAuthPlain,
         {"250 hi\r\n", "235 ok\r\n"},
         QByteArray("\0u\0secret", 9).toBase64(),
         {"EHLO tester", "AUTH PLAIN ****"}},
        {smtpAuthLogin,
         {"250 hi\r\n", "334 x\r\n", "334 y\r\n", "235 ok\r\n"},
         QByteArray("secret").toBase64(),
         {"EHLO tester", "AUTH LOGIN", "dQ==", "****"}},
    };
    for (const Case& c : cases) {
        // Adds the authentication type to each failure message, which otherwise would not tell
        // which case of the loop failed.
        SCOPED_TRACE(c.type);
        ScriptedSmtpServer server("220 ready\r\n", c.replies);
        TSyncSmtpCli client;
        client.setHost("127.0.0.1");
        client.setPort(QByteArray::number(server.port()));
        client.setSignOn("tester");
        client.setAuthType(c.type);
        client.setUsername("u");
        // Must be the same password that the table encodes in its secret column.
        client.setPassword("secret");
        QList<QByteArray> commands;
        QByteArray display;
        client.OnCommand = [&](QObject*, const QByteArray& m) { commands << m; };
        // Collects all displayed texts in one buffer, so a single search covers the whole session.
        client.OnDisplay = [&](QObject*, const QByteArray& m) { display += m + "\n"; };
        ASSERT_TRUE(client.SyncOpen());
        EXPECT_EQ(commands, c.shown);
        EXPECT_FALSE(display.contains(c.secret));
        EXPECT_TRUE(server.received().contains(c.secret));
    }
}

// The session's flow is readable: every phase change with its reason, and
// one reply per recipient.
TEST(SmtpClient, TheFlowIsTracedAndEveryRecipientKeepsItsReply)
{
    // The first four replies serve the opening, the next six the first mail with its three
    // recipients, and the last one refuses the sender of the second mail.
    ScriptedSmtpServer server("220 ready\r\n",
                              {"250-x.test\r\n250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
                               "235 ok\r\n", "250 sender ok\r\n", "250 ok\r\n", "550 no such user\r\n",
                               "251 forwarded\r\n", "354 go\r\n", "250 queued\r\n", "550 sender refused\r\n"});
    TSyncSmtpCli client;
    client.setHost("127.0.0.1");
    client.setPort(QByteArray::number(server.port()));
    client.setSignOn("tester");
    client.setTimeout(20);
    authLogin(client);
    client.setFromName("a@example.test");
    // The third address has brackets and outer blanks. Its result must carry it trimmed, with the
    // brackets kept.
    client.setRcptName({"b@example.test", "x@example.test", " <c@example.test> "});
    client.setMailMessage({"hi"});

    ASSERT_TRUE(client.SyncOpen());
    // The first line of the EHLO reply names the server and is not a capability, so only the
    // second line counts.
    EXPECT_EQ(client.capabilities(), QList<QByteArray>{"AUTH LOGIN"});
    // Opening is one request made of the steps Connect, Ehlo and AuthLogin. Each step returns to
    // Between when it is done, and Idle is reached only after the last. Here AUTH LOGIN passes
    // through one phase for the name and one for the password, each entered on a 334.
    const QList<QByteArray> open = {"Idle -> Lookup (Connect)",
                                    "Lookup -> Connecting (address found)",
                                    "Connecting -> Greeting (connected)",
                                    "Greeting -> Connected (220)",
                                    "Connected -> Between (step done)",
                                    "Between -> Ehlo (start)",
                                    "Ehlo -> Between (step done)",
                                    "Between -> AuthLogin (start)",
                                    "AuthLogin -> AuthLoginUser (334)",
                                    "AuthLoginUser -> AuthLoginPassword (334)",
                                    "AuthLoginPassword -> Between (step done)",
                                    "Between -> Idle (request done)"};
    EXPECT_EQ(client.transitions(), open);

    ASSERT_TRUE(client.SyncMail());
    // The list starts afresh with this request and no longer holds the opening. Three recipients
    // give two moves from RcptTo to itself, one per reply that leaves another recipient to ask;
    // the third reply ends the step. The refused one in the middle does not stop the sequence.
    const QList<QByteArray> mail = {
        "Idle -> MailFrom (start)",       "MailFrom -> Between (step done)", "Between -> RcptTo (start)",
        "RcptTo -> RcptTo (250)",         "RcptTo -> RcptTo (550)",          "RcptTo -> Between (step done)",
        "Between -> DataCommand (start)", "DataCommand -> DataBody (354)",   "DataBody -> DataEnd (message sent)",
        "DataEnd -> Between (step done)", "Between -> Idle (request done)"};
    EXPECT_EQ(client.transitions(), mail);
    const QList<TSmtpRcptResult>& results = client.rcptResults();
    // Stops the test here if the size is wrong, since the lines below index the list.
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0].address, "b@example.test");
    EXPECT_EQ(results[0].code, 250);
    EXPECT_EQ(results[1].address, "x@example.test");
    EXPECT_EQ(results[1].code, 550);
    EXPECT_EQ(results[1].reply, "550 no such user");
    EXPECT_EQ(results[2].address, "<c@example.test>");
    // 251 counts as an acceptance just like 250, and the exact code is kept.
    EXPECT_EQ(results[2].code, 251);

    // A new mail whose sender is refused names no recipient of the last one.
    EXPECT_FALSE(client.SyncMail());
    EXPECT_TRUE(client.rcptResults().isEmpty());
}

// The time-outs live in the client itself: an asynchronous user that only
// waits for OnRequestDone gets them too. Without SignOn the greeting name is
// the machine's full name or the connection's address literal.
TEST(SmtpClient, AnAsynchronousClientGetsTheTimeOutsToo)
{
    // The greeting arrives, but the only reply is empty, so the client waits after HELO until its
    // time-out ends the request.
    ScriptedSmtpServer server("220 ready\r\n", {""});
    TSmtpCli client;
    client.setHost("127.0.0.1");
    client.setPort(QByteArray::number(server.port()));
    client.setTimeout(1);
    QList<int> done;
    client.OnRequestDone = [&](QObject*, TSmtpRequest, quint16 code) { done << code; };
    // Returns before the work is done; the event loop inside the wait below drives the session.
    client.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !done.isEmpty(); }, 20000));
    // Comparing the whole list also proves that the time-out is reported just once.
    EXPECT_EQ(done, QList<int>{426});
    EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(client.State(), smtpReady);
    // A time-out also closes the connection, so a late reply cannot be taken for the answer to a
    // later command.
    EXPECT_FALSE(client.Connected());
    // The name depends on the machine, so it is asked for at run time. If it is empty, the
    // loopback address in brackets is expected in its place.
    const QByteArray fqdn = AsyncSocket::fullyQualifiedName();
    EXPECT_EQ(server.received(), "HELO " + (fqdn.isEmpty() ? QByteArray("[127.0.0.1]") : fqdn) + "\r\n");
}

TEST(SmtpClient, RequestDoneIsDeliveredByTheEventLoop)
{
    TSmtpCli client;
    QList<int> codes;
    client.OnRequestDone = [&](QObject*, TSmtpRequest rq, quint16 code) {
        EXPECT_EQ(rq, smtpRqQuit);
        codes << code;
    };
    client.Quit(); // not connected: ends at once
    // Even a request that ends at once must not call back from inside Quit(). The caller can
    // therefore rely on its own code after the call running first.
    EXPECT_TRUE(codes.isEmpty());
    // The state is already ready before the callback arrives, so it does not depend on the event
    // loop.
    EXPECT_EQ(client.State(), smtpReady);
    QCoreApplication::processEvents();
    EXPECT_EQ(codes, QList<int>{0});
}

// Takes one client through three situations, not connected, connected and busy, and checks that a
// call which does not fit raises with the text for that situation. The order matters, because each
// part builds on the state left by the one before.
TEST(SmtpClient, CallsInTheWrongStateRaise)
{
    TSyncSmtpCli client;
    client.setTimeout(20);
    EXPECT_THROW(client.Helo(), SmtpException);
    // EXPECT_THROW cannot look at the text, hence the explicit try. FAIL() is reached only if
    // nothing was thrown; it records a failure and leaves the test.
    try {
        client.MailFrom();
        FAIL();
    } catch (const SmtpException& e) {
        EXPECT_STREQ(e.what(), "SMTP component not connected");
    }
    try {
        client.Mail();
        FAIL();
    } catch (const SmtpException& e) {
        EXPECT_STREQ(e.what(), "SMTP component not connected");
    }
    EXPECT_FALSE(client.SyncHelo()); // the synchronous form never raises

    // With no replies in the script the server greets and then stays silent, which keeps the later
    // Helo pending.
    ScriptedSmtpServer server("220 ready\r\n", {});
    client.setHost("127.0.0.1");
    client.setPort(QByteArray::number(server.port()));
    ASSERT_TRUE(client.SyncConnect());
    try {
        client.Connect();
        FAIL();
    } catch (const SmtpException& e) {
        EXPECT_STREQ(e.what(), "SMTP component already connected");
    }
    // No recipient has been set in this test, so being connected is not enough for this command.
    try {
        client.RcptTo();
        FAIL();
    } catch (const SmtpException& e) {
        EXPECT_STREQ(e.what(), "RcptName list is empty");
    }
    client.setSignOn("tester");
    // Returns without waiting, so the request is still running when Rset is called.
    client.Helo(); // left unanswered
    try {
        client.Rset();
        FAIL();
    } catch (const SmtpException& e) {
        EXPECT_STREQ(e.what(), "SMTP component not ready");
    }
    // Does not fix whether the abort counts as a success, only that the returned value agrees with
    // RequestResult, where 0 means success.
    EXPECT_TRUE(client.SyncAbort() == (client.RequestResult() == 0));
    // Aborting must drop the connection even with a command pending, and leave the client ready
    // again.
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.State(), smtpReady);
}

} // namespace
