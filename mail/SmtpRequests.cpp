#include "CustomSmtpClient.h"

#include "AddressList.h"
#include "platform/AsyncSocket.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <algorithm>

// The requests and sequences of the session: greeting, authentication, the
// envelope, the message transfer and the chaining of steps in Open and Mail.

namespace {

// An address the user wrote with its own angle brackets goes out as written.
bool containsBoth(const QByteArray& text, char a, char b)
{
    return text.contains(a) && text.contains(b);
}

QByteArray messageIdFallbackDomain()
{
    const QByteArray host = AsyncSocket::localHostName();
    const QByteArray checked = normalizedAddress(QString::fromLatin1("x@" + host));
    return checked.isEmpty() || !host.contains('.') ? QByteArray("localhost.localdomain") : checked.mid(2);
}

} // namespace

// ---- Greeting and authentication -------------------------------------------------

// RFC 5321 4.1.4: the client's fully qualified name, or else an address
// literal of the connection's own address.
QByteArray TCustomSmtpClient::greetingName() const
{
    if (!m_signOn.isEmpty())
        return m_signOn;
    const QByteArray fqdn = AsyncSocket::fullyQualifiedName();
    if (!fqdn.isEmpty())
        return fqdn;
    const QHostAddress local = m_socket->localAddress();
    if (local.protocol() == QAbstractSocket::IPv4Protocol)
        return "[" + local.toString().toLatin1() + "]";
    if (local.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 v4 = local.toIPv4Address(&mapped);
        if (mapped)
            return "[" + QHostAddress(v4).toString().toLatin1() + "]";
        return "[IPv6:" + local.toString().toLatin1() + "]";
    }
    return AsyncSocket::localHostName();
}

void TCustomSmtpClient::Helo()
{
    RequireIdle();
    send(smtpRqHelo, SmtpPhase::Helo, "HELO " + greetingName());
}

void TCustomSmtpClient::Ehlo()
{
    RequireIdle();
    const QByteArray cmd = "EHLO " + greetingName();
    m_capabilities.clear();
    send(smtpRqEhlo, SmtpPhase::Ehlo, cmd);
}

void TCustomSmtpClient::parseCapabilities()
{
    // The first line greets; the rest name the extensions.
    if (!m_capabilities.isEmpty())
        m_capabilities.removeFirst();
}

bool TCustomSmtpClient::offers(const QByteArray& keyword) const
{
    for (const QByteArray& line : m_capabilities) {
        const QByteArray word = trimText(line).split(' ').value(0).toUpper();
        if (word == keyword)
            return true;
    }
    return false;
}

// "AUTH CRAM-MD5 PLAIN", also the older "AUTH=LOGIN PLAIN" form.
bool TCustomSmtpClient::offersAuth(const QByteArray& mechanism) const
{
    for (const QByteArray& line : m_capabilities) {
        const QByteArray upper = trimText(line).toUpper();
        if (!upper.startsWith("AUTH ") && !upper.startsWith("AUTH="))
            continue;
        if (upper.mid(5).split(' ').contains(mechanism))
            return true;
    }
    return false;
}

// The STARTTLS step of a sequence (RFC 3207). Already protected: nothing to
// do. Not offered: a failure when STARTTLS is required; with smtpSecurityAuto
// the session stays plain (and Auth will refuse to log in).
void TCustomSmtpClient::startTls()
{
    RequireIdle();
    requireConnected();
    if (!m_inSequence)
        m_requestType = smtpRqEhlo;
    m_requestDoneFlag = false;
    if (m_socket->isEncrypted() || m_security == smtpSecurityNone) {
        m_requestResult = 0;
        FireRequestDone(0);
        return;
    }
    if (!offers("STARTTLS")) {
        if (m_security == smtpSecurityStartTls || m_security == smtpSecurityTls) {
            endWithLocalError(500, "500 TLS failed: no STARTTLS offered by the server");
            return;
        }
        m_requestResult = 0;
        FireRequestDone(0);
        return;
    }
    send(m_requestType, SmtpPhase::StartTls, "STARTTLS");
}

void TCustomSmtpClient::startHandshake(SmtpPhase phase)
{
    enter(phase, phase == SmtpPhase::TlsImplicit ? QByteArray("connected") : QByteArray("220"));
    // Whatever came in plain text after the server's 220 could have been put
    // there by anyone on the path; none of it may pass for a reply (RFC 3207 6).
    m_replies.clear();
    m_socket->discardReceived();
    const QByteArray host = trimText(m_host);
    m_socket->startTls(QString::fromLatin1(host), m_caFile);
}

void TCustomSmtpClient::tlsDone(int error)
{
    if (m_phase != SmtpPhase::TlsImplicit && m_phase != SmtpPhase::TlsUpgrade)
        return;
    if (error == 0) {
        FireDisplay("< TLS established");
        if (m_phase == SmtpPhase::TlsImplicit) {
            enter(SmtpPhase::Greeting, "TLS established");
            return;
        }
        // RFC 3207 4.2: what the server said before no longer counts; EHLO again.
        m_capabilities.clear();
        m_esmtpSupported = false;
        m_pendingSteps.prepend(&TCustomSmtpClient::Ehlo);
        m_requestResult = 0;
        FireRequestDone(0);
        return;
    }
    m_lastResponse = "500 TLS failed: " + m_socket->tlsFailureText();
    ShowLastReply();
    m_statusCode = 500;
    m_requestResult = 500;
    keepFirstError();
    dropConnection(500);
    if (!m_requestDoneFlag)
        FireRequestDone(500);
}

void TCustomSmtpClient::Auth()
{
    RequireIdle();
    if (!m_inSequence)
        m_requestType = smtpRqAuth;
    m_requestDoneFlag = false;
    if (m_security == smtpSecurityAuto && m_authType != smtpAuthNone && !m_socket->isEncrypted()) {
        endWithLocalError(500, "500 No STARTTLS offered: the login is not sent in clear");
        return;
    }
    if (!m_esmtpSupported) {
        endWithLocalError(500, "500 ESMTP not supported.");
        return;
    }
    TSmtpAuthType type = m_authType;
    if (type == smtpAuthAutoSelect) {
        // Strongest first: CRAM-MD5 never shows the password to the server.
        if (offersAuth("CRAM-MD5"))
            type = smtpAuthCramMD5;
        else if (offersAuth("PLAIN"))
            type = smtpAuthPlain;
        else if (offersAuth("LOGIN"))
            type = smtpAuthLogin;
        else if (std::none_of(m_capabilities.cbegin(), m_capabilities.cend(),
                              [](const QByteArray& line) { return trimText(line).toUpper().startsWith("AUTH"); }))
            type = smtpAuthLogin; // no AUTH line at all: the long-standing default
        else {
            endWithLocalError(500, "500 The server offers no login method of CRAM-MD5, PLAIN and LOGIN");
            return;
        }
    }
    m_usedAuthType = type;
    const QByteArray mask = "****";

    switch (type) {
    case smtpAuthNone:
    case smtpAuthAutoSelect:
        endWithLocalError(500, "500 No Authorization Type Selected.");
        break;
    case smtpAuthPlain: {
        // RFC 4616: authorization identity (empty: the same), user name, password.
        const QByteArray text = '\0' + m_username + '\0' + m_password;
        send(smtpRqAuth, SmtpPhase::AuthPlain, "AUTH PLAIN " + Base64EncodeText(text), "AUTH PLAIN " + mask);
        break;
    }
    case smtpAuthLogin:
        send(smtpRqAuth, SmtpPhase::AuthLogin, "AUTH LOGIN");
        break;
    case smtpAuthCramMD5:
        send(smtpRqAuth, SmtpPhase::AuthCram, "AUTH CRAM-MD5");
        break;
    }
}

// ---- What each reply leads to (HandleReply's handlers) ------------------------------
// HandleReply has judged the reply and set RequestResult; a handler that only
// ends its request ends it with that.

void TCustomSmtpClient::onHeloReply()
{
    FireRequestDone(static_cast<quint16>(m_requestResult));
}

// The first line greets; the rest name the extensions. A refused EHLO inside
// Open falls back to HELO on a connection not yet protected.
void TCustomSmtpClient::onEhloReply(bool accepted)
{
    parseCapabilities();
    if (accepted) {
        m_esmtpSupported = true;
        FireRequestDone(0);
        return;
    }
    m_capabilities.clear();
    if (m_inSequence && m_security == smtpSecurityNone) {
        // Greet with HELO, without AUTH. The step goes on (0), and EHLO's
        // refusal stays the result until HELO's reply replaces it.
        m_pendingSteps = {&TCustomSmtpClient::Helo};
        FireRequestDone(0);
        return;
    }
    if (m_inSequence && !m_socket->isEncrypted()) {
        // Without EHLO there is no STARTTLS: the steps after it decide
        // (required: a failure; auto: plain, without a login).
        m_pendingSteps.prepend(&TCustomSmtpClient::Helo);
        m_requestResult = 0;
    }
    FireRequestDone(static_cast<quint16>(m_requestResult));
}

void TCustomSmtpClient::onStartTlsReply(bool accepted)
{
    if (accepted)
        startHandshake(SmtpPhase::TlsUpgrade);
    else
        FireRequestDone(static_cast<quint16>(m_requestResult));
}

// The last reply of a login: PLAIN's, LOGIN's after the password, CRAM-MD5's after the answer.
void TCustomSmtpClient::onAuthReply()
{
    FireRequestDone(static_cast<quint16>(m_requestResult));
}

void TCustomSmtpClient::onAuthLoginReply(bool accepted)
{
    if (accepted)
        send(smtpRqAuth, SmtpPhase::AuthLoginUser, Base64EncodeText(m_username));
    else
        FireRequestDone(static_cast<quint16>(m_requestResult));
}

void TCustomSmtpClient::onAuthUserReply(bool accepted)
{
    if (accepted)
        send(smtpRqAuth, SmtpPhase::AuthLoginPassword, Base64EncodeText(m_password), "****");
    else
        FireRequestDone(static_cast<quint16>(m_requestResult));
}

void TCustomSmtpClient::onCramChallenge(bool accepted)
{
    if (!accepted) {
        FireRequestDone(static_cast<quint16>(m_requestResult));
        return;
    }
    QByteArray challenge;
    if (m_lastResponse.size() < 5 || !Base64DecodeText(m_lastResponse.mid(4), challenge)) {
        endWithLocalError(500, "500 Malformed MD5 Challege: " + m_lastResponse);
        return;
    }
    // RFC 2195: user name, a blank, HMAC-MD5 of the challenge keyed with the password in lowercase hex.
    const QByteArray digest = QMessageAuthenticationCode::hash(challenge, m_password, QCryptographicHash::Md5).toHex();
    // The answer allows an offline guess at the password, so it is not shown either.
    send(smtpRqAuth, SmtpPhase::AuthCramAnswer, Base64EncodeText(m_username + ' ' + digest), "****");
}

void TCustomSmtpClient::onVrfyReply()
{
    FireRequestDone(static_cast<quint16>(m_requestResult));
}

void TCustomSmtpClient::onMailFromReply()
{
    FireRequestDone(static_cast<quint16>(m_requestResult));
}

// Every reply is kept with its recipient; the next RCPT TO follows. The step
// succeeds when any recipient was taken; otherwise the last refusal stands.
void TCustomSmtpClient::onRcptReply()
{
    m_rcptResults.append({trimText(m_rcptName.value(m_rcptResults.size())), m_statusCode, m_lastResponse});
    if (m_rcptResults.size() < m_rcptName.size()) {
        if (m_connected)
            SendNextRcpt();
        return;
    }
    for (const TSmtpRcptResult& r : std::as_const(m_rcptResults)) {
        if (r.code == 250 || r.code == 251)
            m_requestResult = 0;
    }
    FireRequestDone(static_cast<quint16>(m_requestResult));
}

// After 354 the message goes out; from here on any reply before the
// terminating "." is a refusal.
void TCustomSmtpClient::onDataReply(bool accepted)
{
    if (!accepted) {
        FireRequestDone(static_cast<quint16>(m_requestResult));
        return;
    }
    enter(SmtpPhase::DataBody, "354");
    sendNextDataLine();
}

void TCustomSmtpClient::onBodyReply()
{
    FireRequestDone(static_cast<quint16>(m_requestResult));
}

void TCustomSmtpClient::onBodyEndReply()
{
    m_finalReplyMissing = false;
    FireRequestDone(static_cast<quint16>(m_requestResult));
}

void TCustomSmtpClient::onQuitReply(bool accepted)
{
    if (!m_connected) {
        FireRequestDone(static_cast<quint16>(m_requestResult));
        return;
    }
    // QUIT ends when the connection is closed. After the 221 the server has
    // nothing more to say (RFC 5321 4.1.1.10): the client closes too, rather
    // than wait for a server or relay that lingers.
    if (accepted)
        m_socket->close();
}

void TCustomSmtpClient::onRsetReply()
{
    FireRequestDone(static_cast<quint16>(m_requestResult));
}

// ---- Envelope and message --------------------------------------------------------------

void TCustomSmtpClient::Vrfy()
{
    RequireIdle();
    send(smtpRqVrfy, SmtpPhase::Vrfy, "VRFY " + HdrTo());
}

// The limit the server announced with SIZE (RFC 1870 4): -1 when it
// announced none, 0 when it named no limit.
qint64 TCustomSmtpClient::sizeLimit() const
{
    for (const QByteArray& line : m_capabilities) {
        const QList<QByteArray> words = trimText(line).split(' ');
        if (words.value(0).toUpper() != "SIZE")
            continue;
        bool ok = false;
        const qint64 limit = words.value(1).toLongLong(&ok);
        return ok && limit > 0 ? limit : 0;
    }
    return -1;
}

void TCustomSmtpClient::MailFrom()
{
    const QByteArray sender = trimText(m_fromName);
    QByteArray cmd = containsBoth(m_fromName, '<', '>') ? "MAIL FROM:" + sender : "MAIL FROM:<" + sender + ">";
    RequireIdle();
    // A new transaction: the recipients of the last one say nothing about it.
    m_rcptResults.clear();
    // RFC 1870: the size goes with MAIL FROM, and a message over the server's
    // limit is not uploaded only to be refused after its last byte.
    const qint64 limit = sizeLimit();
    const qint64 size = limit >= 0 ? messageSizeEstimate() : -1;
    if (size > 0 && limit > 0 && size > limit) {
        requireConnected();
        if (!m_inSequence)
            m_requestType = smtpRqMailFrom;
        m_requestDoneFlag = false;
        m_lastResponse =
            "552 " +
            QStringLiteral("邮件约 %1 字节，超过服务器允许的上限 %2 字节，未发送").arg(size).arg(limit).toUtf8();
        ShowLastReply();
        endWithLocalError(552, m_lastResponse);
        return;
    }
    if (size > 0)
        cmd += " SIZE=" + QByteArray::number(size);
    send(smtpRqMailFrom, SmtpPhase::MailFrom, cmd);
}

void TCustomSmtpClient::RcptTo()
{
    RequireIdle();
    requireConnected();
    if (m_rcptName.isEmpty())
        throw SmtpException("RcptName list is empty");
    // Every entry is checked before the first goes out, so that no command is
    // refused halfway through the list.
    for (const QByteArray& entry : std::as_const(m_rcptName)) {
        if (hasLineBreak(entry))
            throw SmtpException("Line break in a recipient");
    }
    m_rcptResults.clear();
    SendNextRcpt();
}

// Every entry gets its own RCPT TO; onRcptReply keeps each reply and moves on,
// so the entry next in turn is the one after the last reply kept.
void TCustomSmtpClient::SendNextRcpt()
{
    const QByteArray& entry = m_rcptName[m_rcptResults.size()];
    const QByteArray cmd =
        containsBoth(entry, '<', '>') ? "RCPT TO:" + trimText(entry) : "RCPT TO:<" + trimText(entry) + ">";
    send(smtpRqRcptTo, SmtpPhase::RcptTo, cmd);
}

void TCustomSmtpClient::Data()
{
    RequireIdle();
    requireConnected();
    buildHeaderBlock();
    RequireIdle();
    send(smtpRqData, SmtpPhase::DataCommand, "DATA");
}

QList<QByteArray> TCustomSmtpClient::headerBlockLines(const MessageComposer& composer,
                                                      const QByteArray& transferEncoding) const
{
    MessageStamp stamp;
    stamp.date = now();
    stamp.idAddress = m_fromName.isEmpty() ? composer.headers.from : m_fromName;
    stamp.idFallbackDomain = messageIdFallbackDomain();
    stamp.mailer =
        "Vorlantis SMTP Component V" + QByteArray::number(VersionMajor) + "." + QByteArray::number(VersionMinor);
    stamp.transferEncoding = transferEncoding;
    return composer.headerLines(stamp);
}

void TCustomSmtpClient::buildHeaderBlock()
{
    m_pump.start({});
    if (OwnHeaders())
        return;
    QList<QByteArray> lines = headerBlockLines(m_composer, textTransferEncoding());
    FireProcessHeader(lines);
    lines.append(QByteArray());
    m_pump.start(std::move(lines));
}

void TCustomSmtpClient::sendNextDataLine()
{
    const DataPump::Result result = m_pump.run(*this);
    if (result == DataPump::Result::BodyDone) {
        m_finalReplyMissing = true;
        FireHandOver();
        send(smtpRqData, SmtpPhase::DataEnd, ".");
    } else if (result == DataPump::Result::Failed) {
        // The message cannot be what it should be (an attachment changed or
        // unreadable): the connection is dropped before the final ".", so the
        // server throws away what it has. The cause may pass: 451.
        m_lastResponse = "451 " + m_pump.failure();
        ShowLastReply();
        m_statusCode = 451;
        m_requestResult = 451;
        keepFirstError();
        dropConnection(451);
    }
}

void TCustomSmtpClient::SocketDataSent(int)
{
    noteActivity();
    if (m_phase == SmtpPhase::DataBody && !m_pump.isRunning() && m_socket->bufferedBytes() < SendBufferLimit)
        sendNextDataLine();
}

void TCustomSmtpClient::Quit()
{
    RequireIdle();
    if (m_connected) {
        send(smtpRqQuit, SmtpPhase::Quit, "QUIT");
        return;
    }
    m_requestType = smtpRqQuit;
    m_requestDoneFlag = false;
    FireRequestDone(0);
}

void TCustomSmtpClient::Rset()
{
    RequireIdle();
    send(smtpRqRset, SmtpPhase::Rset, "RSET");
}

void TCustomSmtpClient::Abort()
{
    enter(SmtpPhase::Aborting, "Abort");
    m_socket->cancelLookup();
    m_socket->abort();
    if (!m_requestDoneFlag) {
        // Nothing was left to report the end (no lookup, no connection): end it here.
        if (m_requestResult == 0)
            m_requestResult = ClosedDuringRequest;
        FireRequestDone(ClosedDuringRequest);
    }
    enter(SmtpPhase::Idle, "aborted");
}

// ---- Sequences ----------------------------------------------------------------------

// Plain: HELO, or EHLO and AUTH. Protected: EHLO (its reply tells whether
// STARTTLS is there), STARTTLS unless TLS runs from the first byte, AUTH.
void TCustomSmtpClient::Open()
{
    QList<Step> steps{&TCustomSmtpClient::Connect};
    if (m_security == smtpSecurityNone) {
        // EHLO when a login follows or when asked to (its reply tells the
        // server's limits, SIZE of RFC 1870); a server that refuses it is
        // greeted with HELO.
        if (m_authType != smtpAuthNone)
            steps << &TCustomSmtpClient::Ehlo << &TCustomSmtpClient::Auth;
        else
            steps << (m_ehloAlways ? &TCustomSmtpClient::Ehlo : &TCustomSmtpClient::Helo);
    } else {
        steps << &TCustomSmtpClient::Ehlo;
        if (m_security != smtpSecurityTls)
            steps << &TCustomSmtpClient::startTls;
        if (m_authType != smtpAuthNone)
            steps << &TCustomSmtpClient::Auth;
    }
    StartSequence(smtpRqOpen, steps);
}

void TCustomSmtpClient::Mail()
{
    m_finalReplyMissing = false;
    StartSequence(smtpRqMail, {&TCustomSmtpClient::MailFrom, &TCustomSmtpClient::RcptTo, &TCustomSmtpClient::Data});
}

void TCustomSmtpClient::StartSequence(TSmtpRequest rqType, QList<Step> steps)
{
    if (m_connected && steps.contains(&TCustomSmtpClient::Connect))
        throw SmtpException("SMTP component already connected");
    RequireIdle();
    m_requestType = rqType;
    m_requestResult = 0;
    m_pendingSteps = std::move(steps);
    m_inSequence = true;
    m_lastResponse.clear();
    m_errorMessage.clear();
    m_errorSocketNumber = 0;
    m_errorFromServer = false;
    RunSequenceStep(0, true);
}

// Starts the next step once the last one ended with `stepResult`; a step that
// failed (or an abort) ends the sequence with RequestResult. A step that cannot
// start ends it with 500, except the first, which raises as a request would.
void TCustomSmtpClient::RunSequenceStep(quint16 stepResult, bool first)
{
    if (m_phase == SmtpPhase::Aborting) {
        m_requestResult = 426;
        m_errorMessage = "426 Operation aborted.";
        m_errorSocketNumber = 0;
        m_errorPhase = SmtpPhase::Aborting;
        m_errorFromServer = false;
    }
    if (m_phase == SmtpPhase::Aborting || stepResult != 0)
        m_pendingSteps.clear();
    if (m_pendingSteps.isEmpty()) {
        m_inSequence = false;
        m_requestDoneFlag = false;
        FireRequestDone(static_cast<quint16>(m_requestResult));
        return;
    }
    const Step step = m_pendingSteps.takeFirst();
    try {
        (this->*step)();
    } catch (const std::exception& e) {
        if (first) {
            m_inSequence = false;
            m_requestDoneFlag = true;
            throw;
        }
        m_lastResponse = QByteArray("500 ") + e.what();
        m_statusCode = 500;
        m_requestResult = 500;
        keepFirstError();
        if (m_phase != SmtpPhase::Aborting)
            enter(SmtpPhase::Between, "step refused", true);
        RunSequenceStep(500);
    }
}
