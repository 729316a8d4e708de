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
    const QByteArray checked = NormalizedAddress(QString::fromLatin1("x@" + host));
    return checked.isEmpty() || !host.contains('.') ? QByteArray("localhost.localdomain") : checked.mid(2);
}

} // namespace

// ---- Greeting and authentication -------------------------------------------------

// RFC 5321 4.1.4: the client's fully qualified name, or else an address
// literal of the connection's own address.
QByteArray TCustomSmtpClient::GreetingName() const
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
    m_currentStep = smtpStepHelo;
    RequireIdle();
    Send(smtpRqHelo, SmtpPhase::Helo, "HELO " + GreetingName());
}

void TCustomSmtpClient::Ehlo()
{
    m_currentStep = smtpStepEhlo;
    RequireIdle();
    const QByteArray cmd = "EHLO " + GreetingName();
    m_capabilities.clear();
    Send(smtpRqEhlo, SmtpPhase::Ehlo, cmd);
}

void TCustomSmtpClient::ParseCapabilities()
{
    // The first line greets; the rest name the extensions.
    if (!m_capabilities.isEmpty())
        m_capabilities.removeFirst();
}

bool TCustomSmtpClient::Offers(const QByteArray& keyword) const
{
    for (const QByteArray& line : m_capabilities) {
        const QByteArray word = TrimText(line).split(' ').value(0).toUpper();
        if (word == keyword)
            return true;
    }
    return false;
}

// "AUTH CRAM-MD5 PLAIN", also the older "AUTH=LOGIN PLAIN" form.
bool TCustomSmtpClient::OffersAuth(const QByteArray& mechanism) const
{
    for (const QByteArray& line : m_capabilities) {
        const QByteArray upper = TrimText(line).toUpper();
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
void TCustomSmtpClient::StartTls()
{
    m_currentStep = smtpStepStartTls;
    RequireIdle();
    RequireConnected();
    if (!m_inSequence)
        m_requestType = smtpRqEhlo;
    m_requestDoneFlag = false;
    if (m_socket->isEncrypted() || m_security == smtpSecurityNone) {
        m_requestResult = 0;
        FireRequestDone(0);
        return;
    }
    if (!Offers("STARTTLS")) {
        if (m_security == smtpSecurityStartTls || m_security == smtpSecurityTls) {
            EndWithLocalError(500, "500 TLS failed: no STARTTLS offered by the server");
            return;
        }
        m_requestResult = 0;
        FireRequestDone(0);
        return;
    }
    Send(m_requestType, SmtpPhase::StartTls, "STARTTLS");
}

void TCustomSmtpClient::StartHandshake(SmtpPhase phase)
{
    Enter(phase, phase == SmtpPhase::TlsImplicit ? QByteArray("connected") : QByteArray("220"));
    // Whatever came in plain text after the server's 220 could have been put
    // there by anyone on the path; none of it may pass for a reply (RFC 3207 6).
    m_replies.clear();
    m_socket->discardReceived();
    const QByteArray host = TrimText(m_host);
    m_socket->startTls(QString::fromLatin1(host), m_caFile);
}

void TCustomSmtpClient::TlsDone(int error)
{
    if (m_phase != SmtpPhase::TlsImplicit && m_phase != SmtpPhase::TlsUpgrade)
        return;
    if (error == 0) {
        FireDisplay("< TLS established");
        if (m_phase == SmtpPhase::TlsImplicit) {
            Enter(SmtpPhase::Greeting, "TLS established");
            return;
        }
        // RFC 3207 4.2: what the server said before no longer counts; EHLO again.
        m_capabilities.clear();
        m_esmtpSupported = false;
        m_pendingSteps.prepend(smtpStepEhlo);
        m_requestResult = 0;
        FireRequestDone(0);
        return;
    }
    m_lastResponse = "500 TLS failed: " + m_socket->tlsFailureText();
    ShowLastReply();
    m_statusCode = 500;
    m_requestResult = 500;
    keepFirstError();
    m_faultCode = 500;
    m_socket->abort();
    m_faultCode = 0;
    if (!m_requestDoneFlag)
        FireRequestDone(500);
}

void TCustomSmtpClient::Auth()
{
    RequireIdle();
    if (!m_inSequence)
        m_requestType = smtpRqAuth;
    m_requestDoneFlag = false;
    m_currentStep = smtpStepAuth;
    if (m_security == smtpSecurityAuto && m_authType != smtpAuthNone && !m_socket->isEncrypted()) {
        EndWithLocalError(500, "500 No STARTTLS offered: the login is not sent in clear");
        return;
    }
    if (!m_esmtpSupported) {
        EndWithLocalError(500, "500 ESMTP not supported.");
        return;
    }
    TSmtpAuthType type = m_authType;
    if (type == smtpAuthAutoSelect) {
        // Strongest first: CRAM-MD5 never shows the password to the server.
        if (OffersAuth("CRAM-MD5"))
            type = smtpAuthCramMD5;
        else if (OffersAuth("PLAIN"))
            type = smtpAuthPlain;
        else if (OffersAuth("LOGIN"))
            type = smtpAuthLogin;
        else if (std::none_of(m_capabilities.cbegin(), m_capabilities.cend(),
                              [](const QByteArray& line) { return TrimText(line).toUpper().startsWith("AUTH"); }))
            type = smtpAuthLogin; // no AUTH line at all: the long-standing default
        else {
            EndWithLocalError(500, "500 The server offers no login method of CRAM-MD5, PLAIN and LOGIN");
            return;
        }
    }
    m_usedAuthType = type;
    const QByteArray mask = "****";

    switch (type) {
    case smtpAuthNone:
    case smtpAuthAutoSelect:
        EndWithLocalError(500, "500 No Authorization Type Selected.");
        break;
    case smtpAuthPlain: {
        // RFC 4616: authorization identity (empty: the same), user name, password.
        const QByteArray text = '\0' + m_username + '\0' + m_password;
        Send(smtpRqAuth, SmtpPhase::AuthPlain, "AUTH PLAIN " + Base64EncodeText(text), "AUTH PLAIN " + mask);
        break;
    }
    case smtpAuthLogin:
        Send(smtpRqAuth, SmtpPhase::AuthLogin, "AUTH LOGIN");
        break;
    case smtpAuthCramMD5:
        Send(smtpRqAuth, SmtpPhase::AuthCram, "AUTH CRAM-MD5");
        break;
    }
}

// Which reply leads where. A phase not named here ends its request with the
// result HandleReply has set.
void TCustomSmtpClient::AfterReply(bool accepted)
{
    const QByteArray mask = "****";
    switch (m_phase) {
    case SmtpPhase::Ehlo:
        ParseCapabilities();
        if (accepted)
            m_esmtpSupported = true;
        else
            m_capabilities.clear();
        break;
    case SmtpPhase::StartTls:
        if (accepted) {
            StartHandshake(SmtpPhase::TlsUpgrade);
            return;
        }
        break;
    case SmtpPhase::AuthLogin:
        if (accepted) {
            Send(smtpRqAuth, SmtpPhase::AuthLoginUser, Base64EncodeText(m_username));
            return;
        }
        break;
    case SmtpPhase::AuthLoginUser:
        if (accepted) {
            Send(smtpRqAuth, SmtpPhase::AuthLoginPassword, Base64EncodeText(m_password), mask);
            return;
        }
        break;
    case SmtpPhase::AuthCram:
        if (accepted) {
            QByteArray challenge;
            if (m_lastResponse.size() < 5 || !Base64DecodeText(m_lastResponse.mid(4), challenge)) {
                EndWithLocalError(500, "500 Malformed MD5 Challege: " + m_lastResponse);
                return;
            }
            // RFC 2195: user name, a blank, HMAC-MD5 of the challenge keyed with the password in lowercase hex.
            const QByteArray digest =
                QMessageAuthenticationCode::hash(challenge, m_password, QCryptographicHash::Md5).toHex();
            // The answer allows an offline guess at the password, so it is not shown either.
            Send(smtpRqAuth, SmtpPhase::AuthCramAnswer, Base64EncodeText(m_username + ' ' + digest), mask);
            return;
        }
        break;
    case SmtpPhase::RcptTo: {
        m_rcptResults.append({TrimText(m_rcptName.value(m_rcptIndex)), m_statusCode, m_lastResponse});
        if (m_rcptIndex + 1 < m_rcptName.size()) {
            if (m_connected)
                SendNextRcpt();
            return;
        }
        // The step succeeds when any recipient was taken; otherwise the last
        // refusal stands.
        for (const TSmtpRcptResult& r : std::as_const(m_rcptResults)) {
            if (r.code == 250 || r.code == 251)
                m_requestResult = 0;
        }
        break;
    }
    case SmtpPhase::DataCommand:
        if (accepted) {
            AfterDataCommand();
            return;
        }
        break;
    case SmtpPhase::Quit:
        if (m_connected) {
            // QUIT ends when the connection is closed. After the 221 the
            // server has nothing more to say (RFC 5321 4.1.1.10): the client
            // closes too, rather than wait for a server or relay that lingers.
            if (accepted)
                m_socket->close();
            return;
        }
        break;
    default:
        break;
    }
    FireRequestDone(static_cast<quint16>(m_requestResult));
}

// ---- Envelope and message --------------------------------------------------------------

void TCustomSmtpClient::Vrfy()
{
    RequireIdle();
    Send(smtpRqVrfy, SmtpPhase::Vrfy, "VRFY " + HdrTo());
}

// The limit the server announced with SIZE (RFC 1870 4): -1 when it
// announced none, 0 when it named no limit.
qint64 TCustomSmtpClient::sizeLimit() const
{
    for (const QByteArray& line : m_capabilities) {
        const QList<QByteArray> words = TrimText(line).split(' ');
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
    m_currentStep = smtpStepMailFrom;
    const QByteArray sender = TrimText(m_fromName);
    QByteArray cmd = containsBoth(m_fromName, '<', '>') ? "MAIL FROM:" + sender : "MAIL FROM:<" + sender + ">";
    RequireIdle();
    // A new transaction: the recipients of the last one say nothing about it.
    m_rcptResults.clear();
    // RFC 1870: the size goes with MAIL FROM, and a message over the server's
    // limit is not uploaded only to be refused after its last byte.
    const qint64 limit = sizeLimit();
    const qint64 size = limit >= 0 ? messageSizeEstimate() : -1;
    if (size > 0 && limit > 0 && size > limit) {
        RequireConnected();
        if (!m_inSequence)
            m_requestType = smtpRqMailFrom;
        m_requestDoneFlag = false;
        m_lastResponse =
            "552 " +
            QStringLiteral("邮件约 %1 字节，超过服务器允许的上限 %2 字节，未发送").arg(size).arg(limit).toUtf8();
        ShowLastReply();
        EndWithLocalError(552, m_lastResponse);
        return;
    }
    if (size > 0)
        cmd += " SIZE=" + QByteArray::number(size);
    Send(smtpRqMailFrom, SmtpPhase::MailFrom, cmd);
}

void TCustomSmtpClient::RcptTo()
{
    RequireIdle();
    RequireConnected();
    if (m_rcptName.isEmpty())
        throw SmtpException("RcptName list is empty");
    // Every entry is checked before the first goes out, so that no command is
    // refused halfway through the list.
    for (const QByteArray& entry : std::as_const(m_rcptName)) {
        if (HasLineBreak(entry))
            throw SmtpException("Line break in a recipient");
    }
    m_rcptIndex = -1;
    m_rcptResults.clear();
    SendNextRcpt();
}

// Every entry gets its own RCPT TO; AfterReply records each reply and moves on.
void TCustomSmtpClient::SendNextRcpt()
{
    ++m_rcptIndex;
    m_currentStep = smtpStepRcptTo;
    const QByteArray& entry = m_rcptName[m_rcptIndex];
    const QByteArray cmd =
        containsBoth(entry, '<', '>') ? "RCPT TO:" + TrimText(entry) : "RCPT TO:<" + TrimText(entry) + ">";
    Send(smtpRqRcptTo, SmtpPhase::RcptTo, cmd);
}

void TCustomSmtpClient::Data()
{
    RequireIdle();
    RequireConnected();
    buildHeaderBlock();
    m_currentStep = smtpStepData;
    RequireIdle();
    Send(smtpRqData, SmtpPhase::DataCommand, "DATA");
}

void TCustomSmtpClient::AfterDataCommand()
{
    // From here on any reply before the terminating "." is a refusal.
    Enter(SmtpPhase::DataBody, "354");
    sendNextDataLine();
}

QList<QByteArray> TCustomSmtpClient::headerBlockLines(const MessageComposer& composer,
                                                      const QByteArray& transferEncoding) const
{
    MessageStamp stamp;
    stamp.date = Now();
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
        m_handedOver = true;
        m_finalReplied = false;
        FireHandOver();
        Send(smtpRqData, SmtpPhase::DataEnd, ".");
    } else if (result == DataPump::Result::Failed) {
        // The message cannot be what it should be (an attachment changed or
        // unreadable): the connection is dropped before the final ".", so the
        // server throws away what it has. The cause may pass: 451.
        m_lastResponse = "451 " + m_pump.failure();
        ShowLastReply();
        m_statusCode = 451;
        m_requestResult = 451;
        keepFirstError();
        m_faultCode = 451;
        m_socket->abort();
        m_faultCode = 0;
    }
}

void TCustomSmtpClient::SocketDataSent(int)
{
    Activity();
    if (m_phase == SmtpPhase::DataBody && !m_pump.isRunning() && m_socket->bufferedBytes() < SendBufferLimit)
        sendNextDataLine();
}

void TCustomSmtpClient::Quit()
{
    RequireIdle();
    if (m_connected) {
        Send(smtpRqQuit, SmtpPhase::Quit, "QUIT");
        return;
    }
    m_requestType = smtpRqQuit;
    m_requestDoneFlag = false;
    FireRequestDone(0);
}

void TCustomSmtpClient::Rset()
{
    RequireIdle();
    Send(smtpRqRset, SmtpPhase::Rset, "RSET");
}

void TCustomSmtpClient::Abort()
{
    Enter(SmtpPhase::Aborting, "Abort");
    m_socket->cancelLookup();
    m_socket->abort();
    if (!m_requestDoneFlag) {
        // Nothing was left to report the end (no lookup, no connection): end it here.
        if (m_requestResult == 0)
            m_requestResult = ClosedDuringRequest;
        FireRequestDone(ClosedDuringRequest);
    }
    Enter(SmtpPhase::Idle, "aborted");
}

// ---- Sequences ----------------------------------------------------------------------

// Plain: HELO, or EHLO and AUTH. Protected: EHLO (its reply tells whether
// STARTTLS is there), STARTTLS unless TLS runs from the first byte, AUTH.
void TCustomSmtpClient::Open()
{
    QList<TSmtpStep> steps{smtpStepConnect};
    if (m_security == smtpSecurityNone) {
        // EHLO when a login follows or when asked to (its reply tells the
        // server's limits, SIZE of RFC 1870); a server that refuses it is
        // greeted with HELO.
        if (m_authType != smtpAuthNone)
            steps << smtpStepEhlo << smtpStepAuth;
        else
            steps << (m_ehloAlways ? smtpStepEhlo : smtpStepHelo);
    } else {
        steps << smtpStepEhlo;
        if (m_security != smtpSecurityTls)
            steps << smtpStepStartTls;
        if (m_authType != smtpAuthNone)
            steps << smtpStepAuth;
    }
    StartSequence(smtpRqOpen, steps);
}

void TCustomSmtpClient::Mail()
{
    m_handedOver = false;
    StartSequence(smtpRqMail, {smtpStepMailFrom, smtpStepRcptTo, smtpStepData});
}

void TCustomSmtpClient::StartSequence(TSmtpRequest RqType, QList<TSmtpStep> Steps)
{
    if (m_connected && Steps.contains(smtpStepConnect))
        throw SmtpException("SMTP component already connected");
    RequireIdle();
    m_requestType = RqType;
    m_requestResult = 0;
    m_pendingSteps = std::move(Steps);
    m_currentStep = smtpStepNone;
    m_sequenceResult = 0;
    m_inSequence = true;
    m_lastResponse.clear();
    m_errorMessage.clear();
    m_errorSocketNumber = 0;
    m_errorFromServer = false;
    m_startingSequence = true;
    RunSequenceStep();
}

void TCustomSmtpClient::RunSequenceStep()
{
    const bool first = m_startingSequence;
    m_startingSequence = false;
    if (m_phase == SmtpPhase::Aborting) {
        m_pendingSteps.clear();
        m_sequenceResult = 426;
        m_requestResult = 426;
        m_errorMessage = "426 Operation aborted.";
        m_errorSocketNumber = 0;
        m_errorPhase = SmtpPhase::Aborting;
        m_errorFromServer = false;
    }
    m_sequenceNext = true;
    if (m_requestResult != 0) {
        if (m_currentStep == smtpStepEhlo && m_phase != SmtpPhase::Aborting && m_connected &&
            m_security == smtpSecurityNone) {
            m_pendingSteps = {smtpStepHelo}; // EHLO refused: greet with HELO, without AUTH
        } else if (m_currentStep == smtpStepEhlo && m_phase != SmtpPhase::Aborting && m_connected &&
                   !m_socket->isEncrypted()) {
            // Without EHLO there is no STARTTLS: the steps after it decide
            // (required: a failure; auto: plain, without a login).
            m_pendingSteps.prepend(smtpStepHelo);
            m_requestResult = 0;
        } else {
            m_sequenceResult = m_requestResult;
            m_pendingSteps.clear();
        }
    }
    if (!m_pendingSteps.isEmpty()) {
        const TSmtpStep step = m_pendingSteps.takeFirst();
        m_currentStep = step;
        try {
            StartStep(step);
        } catch (const std::exception& e) {
            if (first) {
                // The call that starts the sequence raises, as a request would.
                m_inSequence = false;
                m_sequenceNext = false;
                m_requestDoneFlag = true;
                throw;
            }
            // A step that cannot start (no recipient, no host name) ends the sequence now.
            m_lastResponse = QByteArray("500 ") + e.what();
            m_statusCode = 500;
            m_requestResult = 500;
            keepFirstError();
            m_pendingSteps.clear();
            if (m_phase != SmtpPhase::Aborting)
                Enter(SmtpPhase::Between, "step refused", true);
            RunSequenceStep();
        }
        return;
    }
    m_sequenceNext = false;
    m_requestDoneFlag = false;
    FireRequestDone(static_cast<quint16>(m_sequenceResult));
}

void TCustomSmtpClient::StartStep(TSmtpStep step)
{
    switch (step) {
    case smtpStepConnect:
        Connect();
        break;
    case smtpStepHelo:
        Helo();
        break;
    case smtpStepEhlo:
        Ehlo();
        break;
    case smtpStepAuth:
        Auth();
        break;
    case smtpStepMailFrom:
        MailFrom();
        break;
    case smtpStepRcptTo:
        RcptTo();
        break;
    case smtpStepData:
        Data();
        break;
    case smtpStepStartTls:
        StartTls();
        break;
    case smtpStepNone:
        break;
    }
}
