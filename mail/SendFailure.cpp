/*
 * Turns the error a mail client holds after a failed send into a MailOutcome with a cause and a
 * readable reason. failureCauseOf picks the cause from one of three sources: the server's reply
 * and the step it answered, the client's own error text, or the socket error number.
 * clientFailureOutcome adds the detail that belongs to the cause and the cleaned server reply,
 * while failureOutcome serves callers that already know the cause. Both end in composeOutcome. The
 * client is only read, so it must still hold the error when these functions are called.
 */
#include "SendFailure.h"

#include "CustomSmtpClient.h"
#include "TaskMailer.h"
#include "platform/AsyncSocket.h"
#include "platform/TextCodec.h"

#include <algorithm>

namespace {

// The enhanced status code of a reply (RFC 3463), e.g. "5.7.8"; empty when
// the reply has none.
QByteArray enhancedCode(const QByteArray& reply)
{
    // Skips the three digits and the separator after them, so "550 5.7.1 Rejected" gives "5.7.1".
    // An empty rest splits into one empty word, which the count of parts turns away before
    // first[0] is read.
    const QList<QByteArray> words = reply.mid(4).trimmed().split(' ');
    const QByteArray first = words.isEmpty() ? QByteArray() : words.first();
    const QList<QByteArray> parts = first.split('.');
    if (parts.size() != 3 || (first[0] != '2' && first[0] != '4' && first[0] != '5'))
        return {};
    for (const QByteArray& p : parts) {
        if (p.isEmpty() || p.size() > 3 ||
            !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
    }
    return first;
}

FailureCause networkCause(int socketError)
{
    switch (socketError) {
    case AsyncSocket::ErrHostNotFound:
    case 11002:
    case 11004:
    case AsyncSocket::ErrTypeNotFound:
        return FailureCause::HostNotFound;
    case AsyncSocket::ErrConnectionRefused:
        return FailureCause::ConnectionRefused;
    case 10050:
    case 10051:
    case 10065:
    case AsyncSocket::ErrAddressNotAvailable:
        return FailureCause::NetworkUnreachable;
    case AsyncSocket::ErrTimedOut:
        return FailureCause::NoAnswer;
    // Socket errors not listed above count as a connection that broke.
    default:
        return FailureCause::ConnectionLost;
    }
}

// The failures the client makes up itself, by the words of its texts.
FailureCause localCause(const QByteArray& text)
{
    struct Local
    {
        const char* start;
        FailureCause cause;
    };
    // Texts are matched by their beginning and the first hit wins, so the general "500 TLS failed"
    // has to stay below its more specific forms. The wording must equal what the client writes; a
    // changed text drops through to the later guesses in failureCauseOf.
    static const Local locals[] = {
        {"426 Timeout", FailureCause::NoAnswer},
        {"426 Operation aborted", FailureCause::Cancelled},
        {"500 TLS failed: certificate not trusted", FailureCause::CertificateUntrusted},
        {"500 TLS failed: certificate expired", FailureCause::CertificateExpired},
        {"500 TLS failed: certificate for another name", FailureCause::CertificateWrongName},
        {"500 TLS failed: extra certificate file unreadable", FailureCause::CaFileUnreadable},
        {"500 TLS failed: no STARTTLS offered", FailureCause::NoStartTls},
        {"500 TLS failed", FailureCause::TlsFailed},
        {"500 No STARTTLS offered", FailureCause::NoStartTlsForLogin},
        {"500 The server offers no login method", FailureCause::NoLoginMethod},
        {"500 ESMTP not supported", FailureCause::NoLoginMethod},
        {"500 Malformed MD5", FailureCause::NotSmtp},
        {"500 Reply line too long", FailureCause::NotSmtp},
        {"500 Empty reply line", FailureCause::NotSmtp},
        {"500 NUL in reply line", FailureCause::NotSmtp},
        {"500 Line break in", FailureCause::LineBreak},
    };
    for (const Local& l : locals) {
        if (text.startsWith(l.start))
            return l.cause;
    }
    // None means no match here and lets failureCauseOf go on to its next source.
    return FailureCause::None;
}

// A new login step has to be listed here; otherwise its refusal would reach the last switch in
// replyCause and be reported as a refused mail.
bool isAuthPhase(SmtpPhase phase)
{
    switch (phase) {
    case SmtpPhase::AuthPlain:
    case SmtpPhase::AuthLogin:
    case SmtpPhase::AuthLoginUser:
    case SmtpPhase::AuthLoginPassword:
    case SmtpPhase::AuthCram:
    case SmtpPhase::AuthCramAnswer:
        return true;
    default:
        return false;
    }
}

// A server's refusal, by the step it answered and its numbers.
FailureCause replyCause(SmtpPhase phase, const QByteArray& reply)
{
    // Filled by the call but not used here; only the status number matters.
    bool continued = false;
    const int code = smtpReplyStatus(reply, continued);
    const QByteArray enhanced = enhancedCode(reply);
    const bool temporary = code >= 400 && code < 500;
    // Every SMTP reply begins with its three digits (RFC 5321 4.2).
    const bool numbered =
        reply.size() >= 3 && std::all_of(reply.begin(), reply.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
    // Comes before the tests on the number, so text without three leading digits is not judged by
    // a code.
    if (!numbered)
        return FailureCause::NotSmtp;
    // 421 means the service is closing the connection, which can answer any command, so it is
    // tested before the step is looked at.
    if (code == 421)
        return FailureCause::ServiceUnavailable;
    // The same answer means different things by step: during login the credentials were turned
    // down, elsewhere the server wants a login first.
    if (code == 530 || enhanced == "5.7.0" || reply.toLower().contains("authentication required"))
        return isAuthPhase(phase) ? FailureCause::LoginRefused : FailureCause::LoginRequired;
    // Each remaining reply to a login step ends here. 504 says the method is not supported, which
    // is not the fault of the name or password.
    if (isAuthPhase(phase))
        return code == 504 ? FailureCause::NoLoginMethod : FailureCause::LoginRefused;
    // Tested before the switch because a size refusal may come at MAIL FROM already, not just
    // after the message text.
    if (enhanced == "5.3.4" || enhanced == "5.2.3" || code == 552)
        return FailureCause::MessageTooBig;
    switch (phase) {
    case SmtpPhase::Greeting:
    case SmtpPhase::Helo:
    case SmtpPhase::Ehlo:
        return FailureCause::ServiceUnavailable;
    case SmtpPhase::StartTls:
        return FailureCause::TlsFailed;
    case SmtpPhase::MailFrom:
        // Order matters: 452 is also a 4xx code and would otherwise be reported as a plain
        // temporary refusal.
        if (code == 452 || enhanced.startsWith("4.7"))
            return FailureCause::ServerLimit;
        return temporary ? FailureCause::TemporarilyRefused : FailureCause::SenderRefused;
    case SmtpPhase::RcptTo:
        // The same 452 that means a server limit at MAIL FROM means too many recipients here. "450
        // 4.7.1" is a temporary refusal at this step, but a server limit at MAIL FROM.
        if (code == 452 || enhanced == "4.5.3" || enhanced == "5.5.3")
            return FailureCause::TooManyRecipients;
        return temporary ? FailureCause::TemporarilyRefused : FailureCause::RecipientRefused;
    default:
        // Covers the steps not named above. The ending ".2.2" accepts a full mailbox in both its
        // temporary form 4.2.2 and its permanent form 5.2.2.
        if (code == 452 || enhanced.startsWith("4.7") || enhanced == "4.3.1" || enhanced.endsWith(".2.2"))
            return FailureCause::ServerLimit;
        return temporary ? FailureCause::TemporarilyRefused : FailureCause::MailRefused;
    }
}

QString refusedAddresses(const TCustomSmtpClient& client)
{
    QStringList addresses;
    for (const TSmtpRcptResult& r : client.rcptResults()) {
        // 250 and 251 both mean the server took the recipient; any other code puts the address in
        // the list.
        if (r.code != 250 && r.code != 251)
            addresses.append(QString::fromUtf8(r.address));
    }
    return addresses.join(QStringLiteral("、"));
}

} // namespace

FailureCause failureCauseOf(const TCustomSmtpClient& client)
{
    const QByteArray& error = client.ErrorMessage().isEmpty() ? client.LastResponse() : client.ErrorMessage();
    // A server reply is judged first, so that one which happens to begin like a local text is not
    // mistaken for the client's own.
    if (client.errorFromServer())
        return replyCause(client.errorPhase(), error);
    if (const FailureCause local = localCause(error); local != FailureCause::None)
        return local;
    if (client.errorSocketNumber() != 0)
        return networkCause(client.errorSocketNumber());
    // A "500 " text that the table does not know counts as a protocol fault, unless it mentions
    // Winsock, which points to the connection.
    if (error.startsWith("500 ") && !error.contains("Winsock"))
        return FailureCause::NotSmtp;
    return FailureCause::ConnectionLost;
}

QByteArray shownServerReply(const TCustomSmtpClient& client, const MailSettings& settings)
{
    // Without a server reply the text is the client's own, and the cause already describes it.
    if (!client.errorFromServer())
        return {};
    QByteArray reply = client.ErrorMessage().isEmpty() ? client.LastResponse() : client.ErrorMessage();
    // The reply comes from the network: one line of printable bytes, bounded.
    for (char& c : reply) {
        // Control bytes, line breaks among them, become blanks so the reply stays on one line.
        // Bytes from 0x80 up are kept for the later UTF-8 decoding.
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = ' ';
    }
    reply = TCustomSmtpClient::trimText(reply).left(300);
    // A server may echo what it was sent; never show a credential.
    if (!settings.password.isEmpty()) {
        // The password as it is, as base64 alone as AUTH LOGIN sends it, and inside the
        // NUL-separated string of AUTH PLAIN.
        const QByteArray forms[] = {
            settings.password,
            TCustomSmtpClient::Base64EncodeText(settings.password),
            TCustomSmtpClient::Base64EncodeText('\0' + settings.username + '\0' + settings.password),
        };
        for (const QByteArray& form : forms)
            reply.replace(form, "****");
    }
    return reply;
}

namespace {

// Whether the failure is transient follows from the code, not the cause, so callers must pass a
// code that isTransientFailure understands. The host arrives as GBK and the reply as UTF-8; the
// finished reason is GBK.
MailOutcome composeOutcome(FailureCause cause, int code, const QByteArray& host, const QString& port,
                           const QString& item, const QByteArray& reply)
{
    MailOutcome outcome;
    outcome.kind = MailOutcome::Kind::Failed;
    outcome.cause = cause;
    outcome.code = code;
    outcome.transient = isTransientFailure(code);
    outcome.reason = toGbk(failureText(cause, fromGbk(host).trimmed(), port, item, QString::fromUtf8(reply)));
    return outcome;
}

} // namespace

MailOutcome failureOutcome(FailureCause cause, int code, const MailSettings& settings, const QString& item,
                           const QByteArray& reply)
{
    // A port outside 1 to 65535 is shown as 25, so 0 or 70000 both read as "25" in the reason.
    const QString port =
        settings.port >= 1 && settings.port <= 65535 ? QString::number(settings.port) : QStringLiteral("25");
    return composeOutcome(cause, code, settings.smtphost, port, item, reply);
}

MailOutcome clientFailureOutcome(const TCustomSmtpClient& client, const MailSettings& settings, int code)
{
    const FailureCause cause = failureCauseOf(client);
    // Stays empty for causes that have no address or file to name.
    QString item;
    if (cause == FailureCause::SenderRefused)
        item = fromGbk(settings.frommail);
    else if (cause == FailureCause::RecipientRefused)
        item = refusedAddresses(client);
    else if (cause == FailureCause::CaFileUnreadable)
        item = settings.cafile;
    // Host and port come from the client rather than the settings, so the reason names the values
    // the client holds.
    return composeOutcome(cause, code, client.Host(), QString::fromLatin1(client.Port()), item,
                          shownServerReply(client, settings));
}
