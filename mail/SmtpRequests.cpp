#include "SmtpProt.h"

#include "AddressList.h"
#include "MimeText.h"
#include "platform/AsyncSocket.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>

// The requests and sequences of the session: greeting, authentication, the
// envelope, the message transfer and the chaining of steps in Open and Mail.

namespace {

constexpr quint16 ClosedDuringRequest = AsyncSocket::ErrInterrupted;

// An address the user wrote with its own angle brackets goes out as written.
bool containsBoth(const QByteArray& text, char a, char b)
{
    return text.contains(a) && text.contains(b);
}

// A header value that stays as the user wrote it when it is printable ASCII;
// otherwise encoded as unstructured text, so that no 8-bit byte reaches the header.
QByteArray AsciiOrEncoded(const QByteArray& name, const QString& value)
{
    bool ascii = true;
    for (QChar c : value)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() <= 0x7e;
    if (ascii && value.size() <= 900)
        return name + ": " + value.toLatin1();
    return MimeText::unstructuredField(name, value);
}

bool isAtomPhrase(QStringView name)
{
    return MimeText::displayName(name) == name.toLatin1();
}

// A value in the form "name <address>" or "address" that needs no change:
// printable ASCII, one mailbox, a name that is a run of atoms.
bool keepsItsForm(const QString& value, const AddressList& list)
{
    if (value.size() > 70)
        return false; // written anew, so that it is folded
    for (QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == u',' || c == u';' || c == u'"')
            return false;
    }
    return list.addresses.size() == 1 && (list.addresses[0].name.isEmpty() || isAtomPhrase(list.addresses[0].name));
}

QByteArray MessageIdFallbackDomain()
{
    const QByteArray host = AsyncSocket::localHostName();
    const QByteArray checked = NormalizedAddress(QString::fromLatin1("x@" + host));
    return checked.isEmpty() || !host.contains('.') ? QByteArray("localhost.localdomain") : checked.mid(2);
}

} // namespace

QString TCustomSmtpClient::HeaderText(const QByteArray& value) const
{
    QStringDecoder decoder(m_charSet.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return QString::fromLatin1(value);
    return decoder.decode(value);
}

// A list of recipients as the user may type it (several separators, names):
// written as an RFC 5322 address list. A value that is no list is kept as
// ASCII text, or encoded.
QByteArray TCustomSmtpClient::AddressListField(const QByteArray& name, const QByteArray& value) const
{
    const QString text = HeaderText(value);
    if (TrimText(value).isEmpty())
        return name + ": " + value;
    const AddressList list = ParseAddressList(text);
    if (!list.ok() || list.addresses.isEmpty())
        return AsciiOrEncoded(name, text);
    if (keepsItsForm(text, list))
        return name + ": " + value;
    return MimeText::addressField(name, list.addresses);
}

// One mailbox, "name<address>" or "name <address>"; the name may hold any
// character, a comma too, as the sender's name is typed in the settings.
QByteArray TCustomSmtpClient::MailboxField(const QByteArray& name, const QByteArray& value) const
{
    const QString text = HeaderText(value).trimmed();
    const qsizetype open = text.lastIndexOf(u'<');
    if (open < 0 || !text.endsWith(u'>'))
        return AddressListField(name, value);
    const QByteArray address = NormalizedAddress(QStringView(text).mid(open + 1, text.size() - open - 2).trimmed());
    if (address.isEmpty())
        return AsciiOrEncoded(name, HeaderText(value));
    QString display = text.left(open).trimmed();
    if (display.size() >= 2 && display.startsWith(u'"') && display.endsWith(u'"')) {
        const AddressList quoted = ParseAddressList(QString(display + " <" + QString::fromLatin1(address) + ">"));
        if (quoted.ok() && quoted.addresses.size() == 1)
            display = quoted.addresses[0].name;
    }
    const AddressList list{{{display, address}}, {}};
    if (keepsItsForm(HeaderText(value), list))
        return name + ": " + value;
    return MimeText::addressField(name, list.addresses);
}

// ---- Greeting and authentication -------------------------------------------------

QByteArray TCustomSmtpClient::GreetingName() const
{
    if (!m_signOn.isEmpty())
        return m_signOn;
    return AsyncSocket::localHostName();
}

void TCustomSmtpClient::Helo()
{
    m_currentStep = smtpStepHelo;
    RequireIdle();
    SendRequest(smtpRqHelo, "HELO " + GreetingName(), {250}, nullptr);
}

void TCustomSmtpClient::Ehlo()
{
    m_currentStep = smtpStepEhlo;
    RequireIdle();
    SendRequest(smtpRqEhlo, "EHLO " + GreetingName(), {250}, [this] {
        if (!m_connected)
            return;
        if (m_requestResult == 0)
            m_esmtpSupported = true;
        FireRequestDone(static_cast<quint16>(m_requestResult));
    });
}

void TCustomSmtpClient::Auth()
{
    RequireIdle();
    if (!m_inSequence)
        m_requestType = smtpRqAuth;
    m_requestDoneFlag = false;
    if (!m_esmtpSupported) {
        EndWithLocalError(500, "500 ESMTP not supported.");
        return;
    }
    m_currentStep = smtpStepAuth;
    const QByteArray mask = "****";

    switch (m_authType) {
    case smtpAuthNone:
        EndWithLocalError(500, "500 No Authorization Type Selected.");
        break;
    case smtpAuthPlain: {
        const QByteArray secondName = m_fromName.isEmpty() ? m_username : m_fromName;
        const QByteArray text = m_username + '\0' + secondName + '\0' + m_password;
        SendRequest(smtpRqAuth, "AUTH PLAIN " + Base64EncodeText(text), {235}, nullptr, "AUTH PLAIN " + mask);
        break;
    }
    case smtpAuthLogin:
        SendRequest(smtpRqAuth, "AUTH LOGIN", {334}, [this, mask] {
            if (m_requestResult != 0) {
                FireRequestDone(static_cast<quint16>(m_requestResult));
                return;
            }
            SetStateQuietly(smtpInternalReady);
            SendRequest(smtpRqAuth, Base64EncodeText(m_username), {334}, [this, mask] {
                if (m_requestResult != 0) {
                    FireRequestDone(static_cast<quint16>(m_requestResult));
                    return;
                }
                SetStateQuietly(smtpInternalReady);
                SendRequest(smtpRqAuth, Base64EncodeText(m_password), {235}, nullptr, mask);
            });
        });
        break;
    case smtpAuthCramMD5:
        SendRequest(smtpRqAuth, "AUTH CRAM-MD5", {334}, [this, mask] {
            if (m_requestResult != 0) {
                FireRequestDone(static_cast<quint16>(m_requestResult));
                return;
            }
            QByteArray challenge;
            if (m_lastResponse.size() < 5 || !Base64DecodeText(m_lastResponse.mid(4), challenge)) {
                EndWithLocalError(500, "500 Malformed MD5 Challege: " + m_lastResponse);
                return;
            }
            // RFC 2195: user name, a blank, HMAC-MD5 of the challenge keyed with the password in lowercase hex.
            const QByteArray digest =
                QMessageAuthenticationCode::hash(challenge, m_password, QCryptographicHash::Md5).toHex();
            SetStateQuietly(smtpInternalReady);
            // The answer allows an offline guess at the password, so it is not shown either.
            SendRequest(smtpRqAuth, Base64EncodeText(m_username + ' ' + digest), {235}, nullptr, mask);
        });
        break;
    }
}

// ---- Envelope and message --------------------------------------------------------------

void TCustomSmtpClient::Vrfy()
{
    SendRequest(smtpRqVrfy, "VRFY " + m_hdrTo, {250}, nullptr);
}

void TCustomSmtpClient::MailFrom()
{
    m_currentStep = smtpStepMailFrom;
    const QByteArray sender = TrimText(m_fromName);
    const QByteArray cmd = containsBoth(m_fromName, '<', '>') ? "MAIL FROM:" + sender : "MAIL FROM:<" + sender + ">";
    SendRequest(smtpRqMailFrom, cmd, {250}, nullptr);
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
    m_itemIndex = -1;
    m_rcptResults.clear();
    SendNextRcpt();
}

// Every recipient gets its own RCPT TO, whatever the server answers to the
// others. The step succeeds when at least one was accepted; when none was,
// it fails with the last refusal.
void TCustomSmtpClient::SendNextRcpt()
{
    ++m_itemIndex;
    m_currentStep = smtpStepRcptTo;
    const QByteArray& entry = m_rcptName[m_itemIndex];
    const QByteArray cmd = containsBoth(entry, '<', '>') ? "RCPT TO:" + TrimText(entry)
                                                         : "RCPT TO:<" + TrimText(entry) + ">";
    QByteArray address = TrimText(entry);
    if (address.startsWith('<') && address.endsWith('>'))
        address = address.mid(1, address.size() - 2);
    SendRequest(smtpRqRcptTo, cmd, {250, 251}, [this, address] {
        m_rcptResults.append({address, m_statusCode, m_lastResponse});
        if (!m_connected)
            return;
        if (m_itemIndex + 1 < m_rcptName.size()) {
            SetStateQuietly(smtpInternalReady);
            SendNextRcpt();
            return;
        }
        const bool anyAccepted = std::any_of(m_rcptResults.cbegin(), m_rcptResults.cend(),
                                             [](const TSmtpRcptResult& r) { return r.code == 250 || r.code == 251; });
        if (anyAccepted)
            m_requestResult = 0;
        FireRequestDone(static_cast<quint16>(m_requestResult));
    });
}

void TCustomSmtpClient::Data()
{
    RequireIdle();
    RequireConnected();
    BuildHeaderBlock();
    m_currentStep = smtpStepData;
    SendRequest(smtpRqData, "DATA", {354}, [this] { AfterDataCommand(); });
}

void TCustomSmtpClient::AfterDataCommand()
{
    if (m_requestResult != 0) {
        FireRequestDone(static_cast<quint16>(m_requestResult));
        return;
    }
    // From here on any reply before the terminating "." is a refusal.
    m_okCodes.clear();
    m_doneStep = nullptr;
    m_pumping = true;
    SendNextDataLine();
}

void TCustomSmtpClient::BuildHeaderBlock()
{
    m_lineNumber = 0;
    m_moreLines = true;
    m_itemIndex = -1;
    m_headerLines.clear();
    if (m_ownHeaders)
        return;
    // A value with a CR or LF would add header lines of its own, or end the
    // header block early.
    const std::pair<const char*, const QByteArray*> values[] = {
        {"Reply-To", &m_hdrReplyTo}, {"Return-Path", &m_hdrReturnPath}, {"From", &m_hdrFrom},
        {"To", &m_hdrTo},            {"Cc", &m_hdrCc},                  {"Subject", &m_hdrSubject},
        {"Sender", &m_hdrSender},    {"Content-Type", &m_charSet}};
    for (const auto& [name, value] : values) {
        if (HasLineBreak(*value))
            throw SmtpException(QByteArray("Line break in header field ") + name);
    }
    if (!TrimText(m_hdrReplyTo).isEmpty())
        m_headerLines.append(AddressListField("Reply-To", m_hdrReplyTo));
    if (!TrimText(m_hdrReturnPath).isEmpty())
        m_headerLines.append(AsciiOrEncoded("Return-Path", HeaderText(m_hdrReturnPath)));
    if (!m_hdrFrom.isEmpty())
        m_headerLines.append(MailboxField("From", m_hdrFrom));
    if (!m_hdrTo.isEmpty())
        m_headerLines.append(AddressListField("To", m_hdrTo));
    if (!m_hdrCc.isEmpty())
        m_headerLines.append(AddressListField("Cc", m_hdrCc));
    m_headerLines.append(MimeText::unstructuredField("Subject", HeaderText(m_hdrSubject)));
    if (!TrimText(m_hdrSender).isEmpty())
        m_headerLines.append(MailboxField("Sender", m_hdrSender));
    else if (!TrimText(m_hdrFrom).isEmpty())
        m_headerLines.append(MailboxField("Sender", m_hdrFrom));
    m_headerLines.append("Mime-Version: 1.0");
    m_headerLines.append("Content-Type: " + ContentTypeText() + "; charset=\"" + m_charSet + "\"");
    const QByteArray transferEncoding = TextTransferEncoding();
    if (!transferEncoding.isEmpty())
        m_headerLines.append("Content-Transfer-Encoding: " + transferEncoding);
    m_headerLines.append("Date: " + FormatMailDate(Now()));
    // RFC 5322 3.6.4: a unique id on the right of which stands the sender's domain.
    m_headerLines.append("Message-ID: " +
                         MimeText::messageId(m_fromName.isEmpty() ? m_hdrFrom : m_fromName, MessageIdFallbackDomain()));
    m_headerLines.append("X-Mailer: Vorlantis SMTP Component V" + QByteArray::number(VersionMajor) + "." +
                         QByteArray::number(VersionMinor));
    FireProcessHeader(m_headerLines);
    m_headerLines.append(QByteArray());
}

// Produces message lines in order while the connection's send buffer has
// room; the data-sent event resumes it. Lines are gathered into one output
// buffer that goes to the connection in large pieces, and always before the
// pump returns to the event loop. Body lines are cut to 1023 bytes and
// dot-stuffed (RFC 5321 4.5.2); header lines go out as they are.
void TCustomSmtpClient::SendNextDataLine()
{
    // A handler that runs the event loop must not start a second pump inside
    // the first; the running one goes on by itself.
    if (m_inPump)
        return;
    m_inPump = true;
    try {
        PumpDataLines();
    } catch (...) {
        m_inPump = false;
        m_outputUsed = 0;
        throw;
    }
    m_inPump = false;
}

void TCustomSmtpClient::PumpDataLines()
{
    QByteArray& line = m_dataLine;
    for (;;) {
        if (!m_connected || !m_pumping) {
            // Ended by a reply, a closing or an abort: what was not handed
            // over yet is dropped, as nothing more belongs on the wire.
            m_pumping = false;
            m_outputUsed = 0;
            return;
        }
        ++m_itemIndex;
        if (m_itemIndex < m_headerLines.size()) {
            line = m_headerLines[m_itemIndex];
            FireHeaderLine(line, LineBufferSize);
        } else {
            if (m_moreLines) {
                ++m_lineNumber;
                try {
                    FireGetData(m_lineNumber, line, MaxLineLength, m_moreLines);
                } catch (...) {
                    // An unreadable attachment or a failing line source ends the body here.
                    m_moreLines = false;
                }
            }
            if (!m_moreLines) {
                m_pumping = false;
                if (!m_connected) {
                    m_outputUsed = 0;
                    return;
                }
                FlushOutput();
                SetStateQuietly(smtpInternalReady);
                SendRequest(smtpRqData, ".", {250}, nullptr);
                return;
            }
            if (line.size() > MaxLineLength)
                line.truncate(MaxLineLength);
            if (line.startsWith('.'))
                line.prepend('.');
        }
        if (m_displayLine.size() != 2 + line.size() || !m_displayLine.isDetached())
            m_displayLine.resize(2 + line.size());
        char* shown = m_displayLine.data();
        shown[0] = '>';
        shown[1] = ' ';
        std::memcpy(shown + 2, line.constData(), static_cast<size_t>(line.size()));
        FireDisplay(m_displayLine);
        if (!m_connected || !m_pumping)
            continue;
        // Room for one more line of any length after the chunk size is reached.
        const qsizetype room = SendChunkSize + line.size() + 2;
        if (m_output.size() < room)
            m_output.resize(std::max(room, SendChunkSize + 2 * LineBufferSize));
        char* out = m_output.data() + m_outputUsed;
        std::memcpy(out, line.constData(), static_cast<size_t>(line.size()));
        out[line.size()] = '\r';
        out[line.size() + 1] = '\n';
        m_outputUsed += line.size() + 2;
        if (m_outputUsed >= SendChunkSize) {
            FlushOutput();
            if (m_socket->bufferedBytes() >= SendBufferLimit)
                return;
        }
    }
}

void TCustomSmtpClient::FlushOutput()
{
    if (m_outputUsed == 0)
        return;
    // The connection keeps the bytes (shared, not copied); a fresh buffer
    // gathers the next lines.
    m_output.resize(m_outputUsed);
    m_socket->send(m_output);
    m_output = QByteArray();
    m_outputUsed = 0;
}

void TCustomSmtpClient::SocketDataSent(int)
{
    if (m_pumping && !m_inPump && m_socket->bufferedBytes() < SendBufferLimit)
        SendNextDataLine();
}

void TCustomSmtpClient::Quit()
{
    RequireIdle();
    if (m_connected) {
        SendRequest(smtpRqQuit, "QUIT", {221}, nullptr);
        return;
    }
    m_requestType = smtpRqQuit;
    m_requestDoneFlag = false;
    FireRequestDone(0);
}

void TCustomSmtpClient::Rset()
{
    SendRequest(smtpRqRset, "RSET", {250}, nullptr);
}

void TCustomSmtpClient::Abort()
{
    SetState(smtpAbort);
    m_pumping = false;
    m_socket->cancelLookup();
    m_socket->abort();
    if (!m_requestDoneFlag) {
        // Nothing was left to report the end (no lookup, no connection): end it here.
        if (m_requestResult == 0)
            m_requestResult = ClosedDuringRequest;
        FireRequestDone(ClosedDuringRequest);
    }
    SetState(smtpReady);
}

// ---- Sequences ----------------------------------------------------------------------

void TCustomSmtpClient::Open()
{
    if (m_authType != smtpAuthNone)
        StartSequence(smtpRqOpen, {smtpStepConnect, smtpStepEhlo, smtpStepAuth});
    else
        StartSequence(smtpRqOpen, {smtpStepConnect, smtpStepHelo});
}

void TCustomSmtpClient::Mail()
{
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
    m_startingSequence = true;
    RunSequenceStep();
}

void TCustomSmtpClient::RunSequenceStep()
{
    const bool first = m_startingSequence;
    m_startingSequence = false;
    if (m_state == smtpAbort) {
        m_pendingSteps.clear();
        m_sequenceResult = 426;
        m_requestResult = 426;
        m_errorMessage = "426 Operation aborted.";
    }
    m_sequenceNext = true;
    if (m_requestResult != 0) {
        if (m_currentStep == smtpStepEhlo && m_state != smtpAbort) {
            m_pendingSteps = {smtpStepHelo}; // EHLO refused: greet with HELO, without AUTH
        } else {
            m_sequenceResult = m_requestResult;
            m_pendingSteps.clear();
        }
    }
    static const TSmtpStep order[] = {smtpStepConnect, smtpStepHelo,     smtpStepEhlo,  smtpStepAuth,
                                      smtpStepMailFrom, smtpStepRcptTo, smtpStepData};
    for (TSmtpStep step : order) {
        if (!m_pendingSteps.contains(step))
            continue;
        m_pendingSteps.removeAll(step);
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
            KeepFirstError();
            m_pendingSteps.clear();
            if (m_state != smtpAbort)
                SetStateQuietly(smtpInternalReady);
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
    case smtpStepNone:
        break;
    }
}
