#include "SmtpProt.h"

#include "platform/AsyncSocket.h"
#include "platform/Clock.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr quint16 ClosedDuringRequest = AsyncSocket::ErrInterrupted;

bool containsBoth(const QByteArray& text, char a, char b)
{
    return text.contains(a) && text.contains(b);
}

// "500 <description> (Winsock error #<n>)": how socket failures read in ErrorMessage.
QByteArray socketErrorText(int error)
{
    return "500 " + AsyncSocket::errorDescription(error) + " (Winsock error #" + QByteArray::number(error) + ")";
}

} // namespace

TCustomSmtpClient::TCustomSmtpClient(QObject* parent) : QObject(parent), m_socket(std::make_unique<AsyncSocket>())
{
    m_receiveBuffer[0] = '\0';
    m_socket->onLookupDone = [this](int error) { SocketLookupDone(error); };
    m_socket->onSessionConnected = [this](int error) { SocketConnected(error); };
    m_socket->onDataAvailable = [this](int error) { SocketDataAvailable(error); };
    m_socket->onDataSent = [this](int error) { SocketDataSent(error); };
    m_socket->onSessionClosed = [this](int error) { SocketClosed(error); };
}

TCustomSmtpClient::~TCustomSmtpClient()
{
    m_socket.reset();
}

void TCustomSmtpClient::setContentType(TSmtpContentType v)
{
    m_contentType = v;
}

QByteArray TCustomSmtpClient::ContentTypeText() const
{
    return m_contentType == smtpHTML ? "text/html" : "text/plain";
}

QDateTime TCustomSmtpClient::Now() const
{
    return m_clock ? m_clock->now() : QDateTime::currentDateTime();
}

void TCustomSmtpClient::ReplaceError(const QByteArray& text, int statusCode)
{
    m_errorMessage = text;
    m_statusCode = statusCode;
}

// ---- Events -----------------------------------------------------------------

void TCustomSmtpClient::FireDisplay(const QByteArray& Msg)
{
    if (OnDisplay)
        OnDisplay(this, Msg);
}

void TCustomSmtpClient::FireCommand(const QByteArray& Msg)
{
    if (OnCommand)
        OnCommand(this, Msg);
}

void TCustomSmtpClient::FireResponse(const QByteArray& Msg)
{
    if (OnResponse)
        OnResponse(this, Msg);
}

void TCustomSmtpClient::FireStateChange()
{
    if (OnStateChange)
        OnStateChange(this);
}

void TCustomSmtpClient::FireGetData(int LineNum, QByteArray& MsgLine, int MaxLen, bool& More)
{
    if (!OnGetData) {
        More = false;
        return;
    }
    MsgLine.resize(0); // the handler starts from an empty line
    OnGetData(this, LineNum, MsgLine, MaxLen, More);
    if (MsgLine.size() > MaxLen)
        MsgLine.truncate(MaxLen);
}

void TCustomSmtpClient::FireHeaderLine(QByteArray& Msg, int Size)
{
    if (OnHeaderLine)
        OnHeaderLine(this, Msg, Size);
}

void TCustomSmtpClient::FireProcessHeader(QList<QByteArray>& HdrLines)
{
    if (OnProcessHeader)
        OnProcessHeader(this, HdrLines);
}

void TCustomSmtpClient::FireSessionConnected(quint16 Error)
{
    if (OnSessionConnected)
        OnSessionConnected(this, Error);
}

void TCustomSmtpClient::FireSessionClosed(quint16 Error)
{
    if (OnSessionClosed)
        OnSessionClosed(this, Error);
}

// The one way a request ends. Inside a sequence the next step runs; otherwise
// the client becomes ready and the notification is posted, so that the host's
// handler never runs inside the code that ended the request.
void TCustomSmtpClient::FireRequestDone(quint16 Code)
{
    if (m_requestDoneFlag)
        return;
    m_requestDoneFlag = true;
    if (m_sequenceNext) {
        if (m_state != smtpAbort)
            SetState(smtpInternalReady);
        RunSequenceStep();
        return;
    }
    SetState(smtpReady);
    m_inSequence = false;
    PostRequestDone(Code);
}

void TCustomSmtpClient::PostRequestDone(quint16 Code)
{
    QMetaObject::invokeMethod(
        this,
        [this, Code] {
            if (OnRequestDone)
                OnRequestDone(this, m_requestType, Code);
        },
        Qt::QueuedConnection);
}

// ---- State ------------------------------------------------------------------

// Every announced state change passes here.
void TCustomSmtpClient::SetState(TSmtpState New)
{
    if (New == m_state)
        return;
    m_state = New;
    FireStateChange();
}

void TCustomSmtpClient::RequireIdle() const
{
    if (m_state != smtpReady && m_state != smtpInternalReady)
        throw SmtpException("SMTP component not ready");
}

void TCustomSmtpClient::RequireConnected() const
{
    if (!m_connected)
        throw SmtpException("SMTP component not connected");
}

void TCustomSmtpClient::ShowLastReply()
{
    FireDisplay("< " + m_lastResponse);
}

void TCustomSmtpClient::KeepFirstError()
{
    if (m_errorMessage.isEmpty())
        m_errorMessage = m_lastResponse;
}

void TCustomSmtpClient::EndWithLocalError(int code, const QByteArray& text)
{
    m_lastResponse = text;
    m_statusCode = code;
    m_requestResult = code;
    KeepFirstError();
    FireRequestDone(static_cast<quint16>(code));
}

// ---- Command exchange ----------------------------------------------------------

void TCustomSmtpClient::SendRequest(TSmtpRequest RqType, const QByteArray& Cmd, std::initializer_list<int> OkCodes,
                                    std::function<void()> Continuation, const QByteArray& Shown)
{
    RequireIdle();
    RequireConnected();
    if (!m_inSequence)
        m_requestType = RqType;
    m_okCodes = OkCodes;
    m_requestDoneFlag = false;
    m_doneStep = std::move(Continuation);
    SetState(smtpWaitingResponse);
    SendCommand(Cmd, Shown.isEmpty() ? Cmd : Shown);
}

void TCustomSmtpClient::SendCommand(const QByteArray& Cmd, const QByteArray& Shown)
{
    FireCommand(Shown);
    FireDisplay("> " + Shown);
    if (m_socket->isConnected())
        m_socket->send(Cmd + "\r\n");
}

namespace {

// The reply number at the start of a line: blanks skipped, an optional sign,
// decimal digits. `digits` tells whether there was any.
int parseReplyCode(const QByteArray& text, qsizetype& pos, bool& digits)
{
    pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int value = 0;
    digits = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (value < 100000)
            value = value * 10 + (text[pos] - '0');
        digits = true;
        ++pos;
    }
    return negative ? -value : value;
}

// The status of a complete reply line, and whether more lines of the same reply follow.
// A line without a proper reply number counts as a failure, 500.
int replyStatus(const QByteArray& line, bool& continued)
{
    qsizetype pos = 0;
    bool digits = false;
    int code = parseReplyCode(line, pos, digits);
    continued = pos < line.size() && line[pos] == '-';
    if (!digits || code < 100 || code > 999) {
        continued = false;
        code = 500;
    }
    return code;
}

} // namespace

void TCustomSmtpClient::HandleReply()
{
    ShowLastReply();
    bool continued = false;
    m_statusCode = replyStatus(m_lastResponse, continued);
    if (continued)
        return; // only the last line of a reply is judged

    if (m_okCodes.contains(m_statusCode)) {
        m_requestResult = 0;
    } else {
        m_requestResult = m_statusCode;
        KeepFirstError();
    }
    // A reply that arrives while the message is going out ends the transfer.
    m_pumping = false;

    if (m_doneStep) {
        const std::function<void()> step = m_doneStep;
        step();
        return;
    }
    if (m_requestType == smtpRqQuit && m_connected)
        return; // QUIT ends when the server closes the connection
    FireRequestDone(static_cast<quint16>(m_requestResult));
}

// The server broke the reply protocol (an empty line, a line that does not fit the
// receive buffer). Nothing sensible can follow on this connection: end the running
// request with 500 at once and drop the connection.
void TCustomSmtpClient::FailProtocol(const QByteArray& text)
{
    m_receiveLength = 0;
    m_lastResponse = "500 " + text;
    ShowLastReply();
    m_statusCode = 500;
    m_pumping = false;
    if (!m_requestDoneFlag) {
        m_requestResult = 500;
        KeepFirstError();
        m_faultCode = 500;
    }
    m_socket->abort();
    m_faultCode = 0;
}

// ---- Receiving ------------------------------------------------------------------

void TCustomSmtpClient::SocketDataAvailable(int)
{
    const qint64 count = m_socket->receive(m_receiveBuffer + m_receiveLength, ReceiveBufferSize - m_receiveLength);
    if (count <= 0)
        return;
    m_receiveLength += static_cast<int>(count);

    while (m_receiveLength > 0) {
        const char* end = nullptr;
        for (int i = 0; i + 1 < m_receiveLength; ++i) {
            if (m_receiveBuffer[i] == '\r' && m_receiveBuffer[i + 1] == '\n') {
                end = m_receiveBuffer + i;
                break;
            }
        }
        if (!end) {
            if (m_receiveLength >= ReceiveBufferSize)
                FailProtocol("Reply line too long");
            return;
        }
        const int lineLength = static_cast<int>(end - m_receiveBuffer);
        m_lastResponse = QByteArray(m_receiveBuffer, lineLength);
        std::memmove(m_receiveBuffer, m_receiveBuffer + lineLength + 2, m_receiveLength - lineLength - 2);
        m_receiveLength -= lineLength + 2;
        FireResponse(m_lastResponse);

        const bool awaitingReply = m_state == smtpWaitingBanner || m_state == smtpWaitingResponse;
        if (awaitingReply && m_lastResponse.isEmpty()) {
            FailProtocol("Empty reply line");
            return;
        }

        if (m_state == smtpWaitingBanner) {
            ShowLastReply();
            bool continued = false;
            m_statusCode = replyStatus(m_lastResponse, continued);
            if (continued)
                continue;
            if (m_statusCode != 220) {
                KeepFirstError();
                m_requestResult = m_statusCode;
                m_socket->close();
                return;
            }
            SetState(smtpConnected);
            FireSessionConnected(0);
            FireRequestDone(0);
        } else if (m_state == smtpWaitingResponse) {
            HandleReply();
        } else {
            ShowLastReply();
        }
        if (!m_connected)
            return;
    }
}

// ---- Connecting ----------------------------------------------------------------

void TCustomSmtpClient::Connect()
{
    RequireIdle();
    if (m_connected)
        throw SmtpException("SMTP component already connected");
    if (!m_inSequence)
        m_requestType = smtpRqConnect;
    m_requestDoneFlag = false;
    m_receiveLength = 0;
    m_requestResult = 0;
    m_esmtpSupported = false;
    m_pumping = false;
    SetState(smtpDnsLookup);
    m_socket->lookup(m_host);
}

void TCustomSmtpClient::SocketLookupDone(int Error)
{
    if (m_state != smtpDnsLookup && m_state != smtpAbort)
        return;
    if (Error != 0) {
        m_lastResponse = socketErrorText(Error);
        m_statusCode = 500;
        KeepFirstError();
        m_requestResult = Error;
        FireRequestDone(static_cast<quint16>(Error));
        return;
    }
    SetState(smtpConnecting);
    try {
        m_socket->connectTo(m_socket->lookupResult(), m_port, m_localAddr);
    } catch (const AsyncSocketError& e) {
        m_lastResponse = QByteArray("500 AsyncSocketError: ") + e.what();
        m_statusCode = 500;
        m_requestResult = 500;
        KeepFirstError();
        FireRequestDone(static_cast<quint16>(m_socket->lastError()));
    }
}

void TCustomSmtpClient::SocketConnected(int Error)
{
    if (Error == 0) {
        m_connected = true;
        SetState(smtpWaitingBanner);
        return;
    }
    m_lastResponse = socketErrorText(Error);
    m_statusCode = 500;
    m_connected = false;
    m_requestResult = 500;
    KeepFirstError();
    FireRequestDone(static_cast<quint16>(Error));
    m_socket->close();
    if (!m_inSequence)
        SetState(smtpReady);
}

void TCustomSmtpClient::SocketClosed(int Error)
{
    m_connected = false;
    m_pumping = false;
    FireSessionClosed(static_cast<quint16>(Error));
    quint16 code = m_requestType == smtpRqQuit ? 0 : ClosedDuringRequest;
    if (m_faultCode)
        code = static_cast<quint16>(m_faultCode);
    // A request cut off by the closing has failed, even when its last reply
    // was accepted (a server that closes during DATA, after 354).
    if (!m_requestDoneFlag && code != 0 && m_requestResult == 0) {
        m_requestResult = code;
        m_lastResponse = socketErrorText(code);
        KeepFirstError();
    }
    FireRequestDone(code);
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
    m_itemIndex = -1;
    SendNextRcpt();
}

// A refused recipient that is not the last does not stop the loop; the reply to
// the last recipient alone sets the request's result.
void TCustomSmtpClient::SendNextRcpt()
{
    ++m_itemIndex;
    m_currentStep = smtpStepRcptTo;
    const QByteArray& entry = m_rcptName[m_itemIndex];
    const QByteArray cmd = containsBoth(entry, '<', '>') ? "RCPT TO:" + TrimText(entry)
                                                         : "RCPT TO:<" + TrimText(entry) + ">";
    const bool last = m_itemIndex + 1 >= m_rcptName.size();
    std::function<void()> next;
    if (!last) {
        next = [this] {
            if (!m_connected)
                return;
            SetStateQuietly(smtpInternalReady);
            SendNextRcpt();
        };
    }
    SendRequest(smtpRqRcptTo, cmd, {250, 251}, std::move(next));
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
    if (!TrimText(m_hdrReplyTo).isEmpty())
        m_headerLines.append("Reply-To: " + m_hdrReplyTo);
    if (!TrimText(m_hdrReturnPath).isEmpty())
        m_headerLines.append("Return-Path: " + m_hdrReturnPath);
    if (!m_hdrFrom.isEmpty())
        m_headerLines.append("From: " + m_hdrFrom);
    if (!m_hdrTo.isEmpty())
        m_headerLines.append("To: " + m_hdrTo);
    if (!m_hdrCc.isEmpty())
        m_headerLines.append("Cc: " + m_hdrCc);
    m_headerLines.append("Subject: " + m_hdrSubject);
    if (!TrimText(m_hdrSender).isEmpty())
        m_headerLines.append("Sender: " + m_hdrSender);
    else if (!TrimText(m_hdrFrom).isEmpty())
        m_headerLines.append("Sender: " + m_hdrFrom);
    m_headerLines.append("Mime-Version: 1.0");
    m_headerLines.append("Content-Type: " + ContentTypeText() + "; charset=\"" + m_charSet + "\"");
    m_headerLines.append("Date: " + FormatMailDate(Now()));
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

// ---- Helpers ----------------------------------------------------------------------

QByteArray TCustomSmtpClient::FormatMailDate(const QDateTime& T)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime u = T.toUTC();
    const QDate d = u.date();
    const QTime t = u.time();
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %4d %02d:%02d:%02d GMT", days[d.dayOfWeek() % 7], d.day(),
                  months[d.month() - 1], d.year(), t.hour(), t.minute(), t.second());
    return QByteArray(text);
}

QByteArray TCustomSmtpClient::Base64EncodeText(const QByteArray& text)
{
    return text.toBase64();
}

bool TCustomSmtpClient::Base64DecodeText(const QByteArray& text, QByteArray& decoded)
{
    if (text.size() % 4 != 0)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/';
        if (alphabet)
            continue;
        // "=" only as padding: the last one or two places of the text.
        const qsizetype fromEnd = text.size() - i;
        if (c != '=' || fromEnd > 2 || (fromEnd == 2 && text[i + 1] != '='))
            return false;
    }
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    decoded = *result;
    return true;
}

QByteArray TCustomSmtpClient::TrimText(const QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return text.mid(begin, end - begin);
}
