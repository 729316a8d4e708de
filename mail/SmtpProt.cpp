#include "CustomSmtpClient.h"

#include "MimeText.h"
#include "platform/AsyncSocket.h"
#include "platform/Clock.h"

#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// The flow at a glance: for every phase, the public state it shows and the
// reply numbers that accept the command sent in it (0: none). Where a reply
// leads is HandleReply's switch: one handler per phase.
struct PhaseInfo
{
    SmtpPhase phase;
    const char* name;
    TSmtpState state;
    int ok1;
    int ok2;
};

constexpr PhaseInfo Phases[] = {
    {SmtpPhase::Idle, "Idle", smtpReady, 0, 0},
    {SmtpPhase::Between, "Between", smtpInternalReady, 0, 0},
    {SmtpPhase::Lookup, "Lookup", smtpDnsLookup, 0, 0},
    {SmtpPhase::Connecting, "Connecting", smtpConnecting, 0, 0},
    {SmtpPhase::TlsImplicit, "TlsImplicit", smtpConnecting, 0, 0},
    {SmtpPhase::Greeting, "Greeting", smtpWaitingBanner, 220, 0},
    {SmtpPhase::Connected, "Connected", smtpConnected, 0, 0},
    {SmtpPhase::Helo, "Helo", smtpWaitingResponse, 250, 0},
    {SmtpPhase::Ehlo, "Ehlo", smtpWaitingResponse, 250, 0},
    {SmtpPhase::StartTls, "StartTls", smtpWaitingResponse, 220, 0},
    {SmtpPhase::TlsUpgrade, "TlsUpgrade", smtpWaitingResponse, 0, 0},
    {SmtpPhase::AuthPlain, "AuthPlain", smtpWaitingResponse, 235, 0},
    {SmtpPhase::AuthLogin, "AuthLogin", smtpWaitingResponse, 334, 0},
    {SmtpPhase::AuthLoginUser, "AuthLoginUser", smtpWaitingResponse, 334, 0},
    {SmtpPhase::AuthLoginPassword, "AuthLoginPassword", smtpWaitingResponse, 235, 0},
    {SmtpPhase::AuthCram, "AuthCram", smtpWaitingResponse, 334, 0},
    {SmtpPhase::AuthCramAnswer, "AuthCramAnswer", smtpWaitingResponse, 235, 0},
    {SmtpPhase::Vrfy, "Vrfy", smtpWaitingResponse, 250, 0},
    {SmtpPhase::MailFrom, "MailFrom", smtpWaitingResponse, 250, 0},
    {SmtpPhase::RcptTo, "RcptTo", smtpWaitingResponse, 250, 251},
    {SmtpPhase::DataCommand, "DataCommand", smtpWaitingResponse, 354, 0},
    {SmtpPhase::DataBody, "DataBody", smtpWaitingResponse, 0, 0}, // any reply now is a refusal
    {SmtpPhase::DataEnd, "DataEnd", smtpWaitingResponse, 250, 0},
    {SmtpPhase::Quit, "Quit", smtpWaitingResponse, 221, 0},
    {SmtpPhase::Rset, "Rset", smtpWaitingResponse, 250, 0},
    {SmtpPhase::Aborting, "Aborting", smtpAbort, 0, 0},
};

const PhaseInfo& infoOf(SmtpPhase phase)
{
    return Phases[static_cast<int>(phase)];
}

static_assert(std::size(Phases) == static_cast<size_t>(SmtpPhase::Aborting) + 1);

// "500 <description> (Winsock error #<n>)": how socket failures read in ErrorMessage.
QByteArray socketErrorText(int error)
{
    return "500 " + AsyncSocket::errorDescription(error) + " (Winsock error #" + QByteArray::number(error) + ")";
}

} // namespace

const quint16 TCustomSmtpClient::ClosedDuringRequest = AsyncSocket::ErrInterrupted;

TCustomSmtpClient::TCustomSmtpClient(QObject* parent)
    : QObject(parent), m_socket(std::make_unique<AsyncSocket>()), m_pump(*m_socket)
{
    for (int i = 0; i < static_cast<int>(std::size(Phases)); ++i)
        Q_ASSERT(static_cast<int>(Phases[i].phase) == i);
    m_watchdog = new QTimer(this);
    m_watchdog->setSingleShot(true);
    connect(m_watchdog, &QTimer::timeout, this, [this] { watchdogFired(); });
    m_socket->onTlsDone = [this](int error) { tlsDone(error); };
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

QDateTime TCustomSmtpClient::now() const
{
    return m_clock ? m_clock->now() : QDateTime::currentDateTime();
}

void TCustomSmtpClient::replaceError(const QByteArray& text, int statusCode)
{
    m_errorMessage = text;
    m_errorSocketNumber = 0;
    m_errorPhase = m_phase;
    m_errorFromServer = false;
    m_statusCode = statusCode;
}

// ---- Events -----------------------------------------------------------------

void TCustomSmtpClient::FireDisplay(const QByteArray& msg)
{
    if (OnDisplay)
        OnDisplay(this, msg);
}

void TCustomSmtpClient::FireCommand(const QByteArray& msg)
{
    if (OnCommand)
        OnCommand(this, msg);
}

void TCustomSmtpClient::FireResponse(const QByteArray& msg)
{
    if (OnResponse)
        OnResponse(this, msg);
}

void TCustomSmtpClient::FireStateChange()
{
    if (OnStateChange)
        OnStateChange(this);
}

void TCustomSmtpClient::FireHandOver()
{
    if (OnHandOver)
        OnHandOver(this);
}

void TCustomSmtpClient::FireGetData(int lineNum, QByteArray& msgLine, int maxLen, bool& more)
{
    if (!OnGetData) {
        more = false;
        return;
    }
    msgLine.resize(0); // the handler starts from an empty line
    OnGetData(this, lineNum, msgLine, maxLen, more);
    if (msgLine.size() > maxLen)
        msgLine.truncate(maxLen);
}

void TCustomSmtpClient::FireHeaderLine(QByteArray& msg, int size)
{
    if (OnHeaderLine)
        OnHeaderLine(this, msg, size);
}

void TCustomSmtpClient::FireProcessHeader(QList<QByteArray>& hdrLines)
{
    if (OnProcessHeader)
        OnProcessHeader(this, hdrLines);
}

void TCustomSmtpClient::FireSessionConnected(quint16 error)
{
    if (OnSessionConnected)
        OnSessionConnected(this, error);
}

void TCustomSmtpClient::FireSessionClosed(quint16 error)
{
    if (OnSessionClosed)
        OnSessionClosed(this, error);
}

// The one way a request ends. Inside a sequence the next step runs; otherwise
// the client becomes ready and the notification is posted, so that the host's
// handler never runs inside the code that ended the request.
void TCustomSmtpClient::FireRequestDone(quint16 code)
{
    if (m_requestDoneFlag)
        return;
    m_requestDoneFlag = true;
    if (m_inSequence) {
        if (m_phase != SmtpPhase::Aborting)
            enter(SmtpPhase::Between, "step done");
        RunSequenceStep(code);
        return;
    }
    enter(SmtpPhase::Idle, "request done");
    postRequestDone(code);
}

void TCustomSmtpClient::postRequestDone(quint16 code)
{
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            if (OnRequestDone)
                OnRequestDone(this, m_requestType, code);
        },
        Qt::QueuedConnection);
}

// ---- State ------------------------------------------------------------------

const char* TCustomSmtpClient::phaseName(SmtpPhase phase)
{
    return infoOf(phase).name;
}

TSmtpState TCustomSmtpClient::State() const
{
    return infoOf(m_phase).state;
}

// Every state change passes here: the trace, the public state and each
// step's own time-out.
void TCustomSmtpClient::enter(SmtpPhase to, const QByteArray& reason, bool quietly)
{
    if (m_phase == SmtpPhase::Idle && to != SmtpPhase::Idle)
        m_transitions.clear(); // the trace covers the latest request
    if (to != m_phase || to == SmtpPhase::RcptTo)
        m_transitions.append(QByteArray(phaseName(m_phase)) + " -> " + phaseName(to) + " (" + reason + ")");
    const TSmtpState before = State();
    m_phase = to;
    armWatchdog();
    if (State() != before && !quietly)
        FireStateChange();
}

bool TCustomSmtpClient::encrypted() const
{
    return m_connected && m_socket->isEncrypted();
}

// ---- Time-outs ------------------------------------------------------------------

// Each phase that waits for the network gets the full Timeout from its start;
// bytes that leave renew it (watchdogFired looks at the last activity, so
// nothing is re-armed per write).
void TCustomSmtpClient::armWatchdog()
{
    m_activity.start();
    const bool waiting = m_phase != SmtpPhase::Idle && m_phase != SmtpPhase::Between &&
                         m_phase != SmtpPhase::Connected && m_phase != SmtpPhase::Aborting;
    if (!waiting || m_timeout <= 0) {
        m_watchdog->stop();
        return;
    }
    const int seconds = m_phase == SmtpPhase::DataEnd ? std::max(m_timeout, m_finalReplyTimeout) : m_timeout;
    m_watchdog->start(seconds * 1000);
}

void TCustomSmtpClient::noteActivity()
{
    m_activity.start();
}

void TCustomSmtpClient::watchdogFired()
{
    if (m_timeout <= 0)
        return;
    const qint64 limit =
        qint64(m_phase == SmtpPhase::DataEnd ? std::max(m_timeout, m_finalReplyTimeout) : m_timeout) * 1000;
    const qint64 left = limit - m_activity.elapsed();
    if (left > 0) {
        m_watchdog->start(static_cast<int>(left));
        return;
    }
    timedOut();
}

void TCustomSmtpClient::timedOut()
{
    if (m_requestDoneFlag)
        return;
    FireDisplay("< 426 Timeout");
    m_greetingTimedOut = m_phase == SmtpPhase::Greeting;
    m_lastResponse = "426 Timeout";
    replaceError(m_lastResponse, 426);
    m_requestResult = 426;
    dropConnection(426);
    if (!m_requestDoneFlag)
        FireRequestDone(426);
}

// Drops the connection (or the name lookup) at once. The closing it reports
// ends a running request with `fault` instead of the interrupted connection's
// number; 0: as any closing would.
void TCustomSmtpClient::dropConnection(int fault)
{
    m_faultCode = fault;
    if (m_phase == SmtpPhase::Lookup)
        m_socket->cancelLookup();
    else
        m_socket->abort();
    m_faultCode = 0;
}

void TCustomSmtpClient::RequireIdle() const
{
    if (State() != smtpReady && State() != smtpInternalReady)
        throw SmtpException("SMTP component not ready");
}

void TCustomSmtpClient::requireConnected() const
{
    if (!m_connected)
        throw SmtpException("SMTP component not connected");
}

void TCustomSmtpClient::ShowLastReply()
{
    FireDisplay("< " + m_lastResponse);
}

void TCustomSmtpClient::keepFirstError(int socketError, bool fromServer)
{
    if (m_errorMessage.isEmpty()) {
        m_errorMessage = m_lastResponse;
        m_errorSocketNumber = socketError;
        m_errorPhase = m_phase;
        m_errorFromServer = fromServer;
    }
}

void TCustomSmtpClient::endWithLocalError(int code, const QByteArray& text)
{
    m_lastResponse = text;
    m_statusCode = code;
    m_requestResult = code;
    keepFirstError();
    FireRequestDone(static_cast<quint16>(code));
}

// ---- Command exchange ----------------------------------------------------------

void TCustomSmtpClient::send(TSmtpRequest rqType, SmtpPhase phase, const QByteArray& cmd, const QByteArray& shown)
{
    requireConnected();
    // A CR or LF from a property would end the command early and send the rest
    // as a command of its own (RFC 5321 2.3.8: lines end only with CRLF).
    if (hasLineBreak(cmd))
        throw SmtpException("Line break in command");
    if (!m_inSequence)
        m_requestType = rqType;
    m_requestDoneFlag = false;
    // A command sent on a reply names that reply as the reason.
    const bool onReply = m_phase != SmtpPhase::Idle && m_phase != SmtpPhase::Between;
    enter(phase, m_phase == SmtpPhase::DataBody ? QByteArray("message sent")
                 : onReply                      ? QByteArray::number(m_statusCode)
                                                : QByteArray("start"));
    SendCommand(cmd, shown.isEmpty() ? cmd : shown);
}

void TCustomSmtpClient::SendCommand(const QByteArray& cmd, const QByteArray& shown)
{
    FireCommand(shown);
    FireDisplay("> " + shown);
    if (m_socket->isConnected())
        m_socket->send(cmd + "\r\n");
}

// Every reply line passes here: a line nobody awaits is only shown; the last
// line of an awaited reply is judged against its phase's reply numbers (the
// Phases table) and handed to that phase's handler, which decides what follows.
bool TCustomSmtpClient::HandleReply()
{
    ShowLastReply();
    if (!awaitingReply())
        return true;
    bool continued = false;
    m_statusCode = smtpReplyStatus(m_lastResponse, continued);
    if (m_phase == SmtpPhase::Ehlo)
        m_capabilities.append(m_lastResponse.size() > 4 ? m_lastResponse.mid(4) : QByteArray());
    if (continued)
        return true; // only the last line of a reply is judged

    const PhaseInfo& info = infoOf(m_phase);
    const bool accepted = m_statusCode != 0 && (m_statusCode == info.ok1 || m_statusCode == info.ok2);
    if (accepted) {
        m_requestResult = 0;
    } else {
        m_requestResult = m_statusCode;
        keepFirstError(0, true);
    }
    return dispatchReply(accepted);
}

// The one switch on the phase: the handler of the phase the reply answers.
bool TCustomSmtpClient::dispatchReply(bool accepted)
{
    switch (m_phase) {
    case SmtpPhase::Greeting:
        if (!onGreeting(accepted))
            return false;
        break;
    case SmtpPhase::Helo:
        onHeloReply();
        break;
    case SmtpPhase::Ehlo:
        onEhloReply(accepted);
        break;
    case SmtpPhase::StartTls:
        onStartTlsReply(accepted);
        break;
    case SmtpPhase::AuthPlain:
    case SmtpPhase::AuthLoginPassword:
    case SmtpPhase::AuthCramAnswer:
        onAuthReply();
        break;
    case SmtpPhase::AuthLogin:
        onAuthLoginReply(accepted);
        break;
    case SmtpPhase::AuthLoginUser:
        onAuthUserReply(accepted);
        break;
    case SmtpPhase::AuthCram:
        onCramChallenge(accepted);
        break;
    case SmtpPhase::Vrfy:
        onVrfyReply();
        break;
    case SmtpPhase::MailFrom:
        onMailFromReply();
        break;
    case SmtpPhase::RcptTo:
        onRcptReply();
        break;
    case SmtpPhase::DataCommand:
        onDataReply(accepted);
        break;
    case SmtpPhase::DataBody:
        onBodyReply();
        break;
    case SmtpPhase::DataEnd:
        onBodyEndReply();
        break;
    case SmtpPhase::Quit:
        onQuitReply(accepted);
        break;
    case SmtpPhase::Rset:
        onRsetReply();
        break;
    case SmtpPhase::Idle:
    case SmtpPhase::Between:
    case SmtpPhase::Lookup:
    case SmtpPhase::Connecting:
    case SmtpPhase::TlsImplicit:
    case SmtpPhase::Connected:
    case SmtpPhase::TlsUpgrade:
    case SmtpPhase::Aborting:
        break; // no reply is awaited in these
    }
    return m_connected && m_phase != SmtpPhase::TlsUpgrade;
}

bool TCustomSmtpClient::awaitingReply() const
{
    return State() == smtpWaitingBanner || State() == smtpWaitingResponse;
}

// RFC 5321 4.2: the server's 220 opens the session; any other reply ends it
// (the client closes, and the closing ends the request).
bool TCustomSmtpClient::onGreeting(bool accepted)
{
    if (!accepted) {
        m_socket->close();
        return false;
    }
    enter(SmtpPhase::Connected, "220");
    FireSessionConnected(0);
    FireRequestDone(0);
    return true;
}

// The server broke the reply protocol (an empty line, a line that does not fit the
// receive buffer). Nothing sensible can follow on this connection: end the running
// request with 500 at once and drop the connection.
void TCustomSmtpClient::failProtocol(const QByteArray& text)
{
    m_replies.clear();
    m_lastResponse = "500 " + text;
    ShowLastReply();
    m_statusCode = 500;
    if (!m_requestDoneFlag) {
        m_requestResult = 500;
        keepFirstError();
    }
    dropConnection(m_requestDoneFlag ? 0 : 500);
}

// ---- Receiving ------------------------------------------------------------------

void TCustomSmtpClient::SocketDataAvailable(int)
{
    const qint64 count = m_socket->receive(m_replies.space(), m_replies.spaceLeft());
    if (count <= 0)
        return;
    m_replies.received(static_cast<int>(count));

    for (;;) {
        const SmtpReplyReader::Next next = m_replies.next(m_lastResponse);
        if (next == SmtpReplyReader::NeedMore)
            return;
        if (next == SmtpReplyReader::LineTooLong) {
            failProtocol("Reply line too long");
            return;
        }
        FireResponse(m_lastResponse);

        if (m_phase == SmtpPhase::TlsImplicit || m_phase == SmtpPhase::TlsUpgrade)
            return; // nothing in plain text counts once the upgrade has begun
        if (awaitingReply() && m_lastResponse.isEmpty()) {
            failProtocol("Empty reply line");
            return;
        }
        // No SMTP reply carries a NUL (RFC 5321 4.2: reply text is printable);
        // the line cannot be trusted to say what it seems to, even after a 250.
        if (awaitingReply() && m_lastResponse.contains('\0')) {
            failProtocol("NUL in reply line");
            return;
        }
        if (!HandleReply())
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
    m_replies.clear();
    m_requestResult = 0;
    m_esmtpSupported = false;
    m_greetingTimedOut = false;
    m_capabilities.clear();
    enter(SmtpPhase::Lookup, "Connect");
    m_socket->lookup(m_host);
}

void TCustomSmtpClient::SocketLookupDone(int error)
{
    if (m_phase != SmtpPhase::Lookup && m_phase != SmtpPhase::Aborting)
        return;
    if (error != 0 && m_faultCode) {
        FireRequestDone(static_cast<quint16>(m_faultCode)); // timed out; the text is set
        return;
    }
    if (error != 0) {
        m_lastResponse = socketErrorText(error);
        m_statusCode = 500;
        keepFirstError(error);
        m_requestResult = error;
        FireRequestDone(static_cast<quint16>(error));
        return;
    }
    enter(SmtpPhase::Connecting, "address found");
    try {
        m_socket->connectTo(m_socket->lookupResult(), m_port, m_localAddr, m_security != smtpSecurityNone);
    } catch (const AsyncSocketError& e) {
        m_lastResponse = QByteArray("500 AsyncSocketError: ") + e.what();
        m_statusCode = 500;
        m_requestResult = 500;
        keepFirstError();
        FireRequestDone(static_cast<quint16>(m_socket->lastError()));
    }
}

void TCustomSmtpClient::SocketConnected(int error)
{
    if (error == 0) {
        m_connected = true;
        if (m_security == smtpSecurityTls)
            startHandshake(SmtpPhase::TlsImplicit);
        else
            enter(SmtpPhase::Greeting, "connected");
        return;
    }
    m_lastResponse = socketErrorText(error);
    m_statusCode = 500;
    m_connected = false;
    m_requestResult = 500;
    keepFirstError(error);
    FireRequestDone(static_cast<quint16>(error));
    m_socket->close();
    if (!m_inSequence)
        enter(SmtpPhase::Idle, "connect failed");
}

void TCustomSmtpClient::SocketClosed(int error)
{
    m_connected = false;
    FireSessionClosed(static_cast<quint16>(error));
    quint16 code = m_requestType == smtpRqQuit ? 0 : ClosedDuringRequest;
    if (m_faultCode)
        code = static_cast<quint16>(m_faultCode);
    // A request cut off by the closing has failed, even when its last reply
    // was accepted (a server that closes during DATA, after 354).
    if (!m_requestDoneFlag && code != 0 && m_requestResult == 0) {
        m_requestResult = code;
        m_lastResponse = socketErrorText(code);
        keepFirstError(code);
    }
    FireRequestDone(code);
}

// ---- Helpers ----------------------------------------------------------------------

QByteArray TCustomSmtpClient::FormatMailDate(const QDateTime& time)
{
    return MimeText::mailDate(time);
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
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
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

bool TCustomSmtpClient::hasLineBreak(const QByteArray& text)
{
    return MimeText::hasLineBreak(text);
}

QByteArray TCustomSmtpClient::trimText(const QByteArray& text)
{
    return MimeText::trimText(text);
}
