#pragma once

#include "AttachmentReader.h"
#include "DataPump.h"
#include "MessageComposer.h"
#include "SmtpEvents.h"
#include "SmtpException.h"
#include "SmtpReplyReader.h"
#include "SmtpTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <memory>

class AsyncSocket;
class Clock;
class QTimer;

// The SMTP client: a protocol engine (TCustomSmtpClient), the mail composer
// with MIME attachments (TSmtpCli) and blocking calls with a time-out
// (TSyncSmtpCli). All texts are byte strings. The header values and the
// message lines are text in CharSet; the composer writes the header block in
// ASCII (words outside printable ASCII as RFC 2047 encoded words in UTF-8)
// and gives the text part a transfer encoding that fits its bytes. Attachment
// paths are GBK bytes, as the file layer takes them.
//
// Everything runs on the thread that created the client and dispatches its
// connection events. Requests are not queued: one starts only while the
// client is idle. Outcomes are numbers: 0 success, otherwise the server's
// reply number, a socket error number (10004 for a connection closed during a
// request), or 500 / 426 for failures the client detects itself.
//
// Reply lines come from the network and are untrusted: they are bounded by
// the 4096-byte receive buffer and judged only by their leading number. A reply
// line awaited that is empty, too long or holds a NUL byte ends the request
// with 500 and drops the connection. Continuation lines never renew the
// Timeout, so a server that sends them without end is cut off once the
// Timeout has run out. Capability lines of an EHLO reply are untrusted too:

class TCustomSmtpClient : public QObject, private DataPump::Source
{
    Q_OBJECT

public:
    static constexpr int VersionMajor = 1;
    static constexpr int VersionMinor = 0;
    static constexpr int ReceiveBufferSize = SmtpReplyReader::BufferSize;
    static constexpr int MaxLineLength = DataPump::MaxLineLength;
    static constexpr int LineBufferSize = DataPump::LineBufferSize;
    // During DATA, lines are produced ahead while less than this is waiting
    // in the connection's send buffer; memory stays flat whatever the size.
    static constexpr qint64 SendBufferLimit = DataPump::SendBufferLimit;
    // Produced lines are gathered and handed to the connection in pieces of
    // about this size (and at the end of every event-loop turn).
    static constexpr qsizetype SendChunkSize = DataPump::SendChunkSize;
    // Bytes an attachment is read ahead by.
    static constexpr qsizetype AttachmentReadSize = AttachmentReader::ReadSize;

    explicit TCustomSmtpClient(QObject* parent = nullptr);
    ~TCustomSmtpClient() override;

    // Properties.
    const QByteArray& Host() const { return m_host; }
    void setHost(const QByteArray& v) { m_host = v; }
    const QByteArray& LocalAddr() const { return m_localAddr; }
    void setLocalAddr(const QByteArray& v) { m_localAddr = v; }
    // Decimal port number or a service name ("smtp").
    const QByteArray& Port() const { return m_port; }
    void setPort(const QByteArray& v) { m_port = v; }
    // Name given with HELO and EHLO; empty: the local host name.
    const QByteArray& SignOn() const { return m_signOn; }
    void setSignOn(const QByteArray& v) { m_signOn = v; }
    const QByteArray& Username() const { return m_username; }
    void setUsername(const QByteArray& v) { m_username = v; }
    const QByteArray& Password() const { return m_password; }
    void setPassword(const QByteArray& v) { m_password = v; }
    TSmtpAuthType AuthType() const { return m_authType; }
    void setAuthType(TSmtpAuthType v) { m_authType = v; }
    // Envelope sender.
    const QByteArray& FromName() const { return m_fromName; }
    void setFromName(const QByteArray& v) { m_fromName = v; }
    // Envelope recipients, one per entry, each sent as it is (never split).
    QList<QByteArray>& RcptName() { return m_rcptName; }
    const QList<QByteArray>& RcptName() const { return m_rcptName; }
    void setRcptName(const QList<QByteArray>& v) { m_rcptName = v; }
    // The message: its text and header values, kept by the composer.
    QList<QByteArray>& MailMessage() { return m_composer.text; }
    const QList<QByteArray>& MailMessage() const { return m_composer.text; }
    void setMailMessage(const QList<QByteArray>& v) { m_composer.text = v; }
    const QByteArray& HdrFrom() const { return m_composer.headers.from; }
    void setHdrFrom(const QByteArray& v) { m_composer.headers.from = v; }
    // Also the argument of VRFY.
    const QByteArray& HdrTo() const { return m_composer.headers.to; }
    void setHdrTo(const QByteArray& v) { m_composer.headers.to = v; }
    const QByteArray& HdrCc() const { return m_composer.headers.cc; }
    void setHdrCc(const QByteArray& v) { m_composer.headers.cc = v; }
    const QByteArray& HdrReplyTo() const { return m_composer.headers.replyTo; }
    void setHdrReplyTo(const QByteArray& v) { m_composer.headers.replyTo = v; }
    const QByteArray& HdrReturnPath() const { return m_composer.headers.returnPath; }
    void setHdrReturnPath(const QByteArray& v) { m_composer.headers.returnPath = v; }
    const QByteArray& HdrSubject() const { return m_composer.headers.subject; }
    void setHdrSubject(const QByteArray& v) { m_composer.headers.subject = v; }
    const QByteArray& HdrSender() const { return m_composer.headers.sender; }
    void setHdrSender(const QByteArray& v) { m_composer.headers.sender = v; }
    // The public view of the session's phase.
    TSmtpState State() const;
    const QByteArray& CharSet() const { return m_composer.headers.charSet; }
    void setCharSet(const QByteArray& v) { m_composer.headers.charSet = v; }
    TSmtpContentType ContentType() const { return m_composer.headers.contentType; }
    void setContentType(TSmtpContentType v) { m_composer.headers.contentType = v; }
    // First error text since Open or Mail last started.
    const QByteArray& ErrorMessage() const { return m_errorMessage; }
    // The socket error number behind ErrorMessage when that error was the
    // connection's (the text ends "(Winsock error #<n>)"); 0 otherwise.
    int errorSocketNumber() const { return m_errorSocketNumber; }
    // Where the session was when ErrorMessage was kept, and whether it is the
    // server's own reply (false: a text the client made up, a socket error, a
    // time-out).
    SmtpPhase errorPhase() const { return m_errorPhase; }
    bool errorFromServer() const { return m_errorFromServer; }
    // Last reply line, or a text made up locally for an error.
    const QByteArray& LastResponse() const { return m_lastResponse; }
    int Tag() const { return m_tag; }
    void setTag(int v) { m_tag = v; }
    bool OwnHeaders() const { return m_composer.headers.ownHeaders; }
    void setOwnHeaders(bool v) { m_composer.headers.ownHeaders = v; }
    bool Connected() const { return m_connected; }
    int StatusCode() const { return m_statusCode; }
    // Open greets with EHLO also on a plain connection without a login (a
    // refused EHLO falls back to HELO), so that the server's SIZE is known.
    bool ehloAlways() const { return m_ehloAlways; }
    void setEhloAlways(bool v) { m_ehloAlways = v; }
    // The last connection timed out waiting for the server's greeting.
    bool greetingTimedOut() const { return m_greetingTimedOut; }
    int RequestResult() const { return m_requestResult; }
    TSmtpRequest RequestType() const { return m_requestType; }

    TSmtpSecurity security() const { return m_security; }
    void setSecurity(TSmtpSecurity v) { m_security = v; }
    // A PEM file of certificates trusted besides the system's; empty: none.
    const QString& caFile() const { return m_caFile; }
    void setCaFile(const QString& v) { m_caFile = v; }
    // True while the connection is protected by TLS.
    bool encrypted() const;
    // The capability lines of the last EHLO reply (after the greeting line),
    // as the server sent them (untrusted). After STARTTLS only the new list counts.
    const QList<QByteArray>& capabilities() const { return m_capabilities; }
    // The mechanism the last login used (after smtpAuthAutoSelect: the one chosen).
    TSmtpAuthType usedAuthType() const { return m_usedAuthType; }
    // One entry per RCPT TO of the last RcptTo or Mail, in order; emptied when
    // MailFrom starts a new transaction.
    const QList<TSmtpRcptResult>& rcptResults() const { return m_rcptResults; }

    // Seconds the session may wait while no byte leaves or arrives (a complete
    // reply counts as arrived; continuation lines alone do not). Every step
    // (connect, greeting, EHLO, TLS, each AUTH step, ...) gets its own Timeout;
    // 0 or less: no limit. A time-out drops the connection and ends the request
    // with 426 "426 Timeout".
    int Timeout() const { return m_timeout; }
    void setTimeout(int seconds) { m_timeout = seconds; }
    // Seconds the reply to the final "." may take (RFC 5321 4.5.3.2.6: 10 minutes):
    // a mail the server kept must not be called failed.
    int finalReplyTimeout() const { return m_finalReplyTimeout; }
    void setFinalReplyTimeout(int seconds) { m_finalReplyTimeout = seconds; }

    // The flow so far: one entry "from -> to (reason)" per phase change since
    // the last request or sequence started.
    const QList<QByteArray>& transitions() const { return m_transitions; }
    static const char* phaseName(SmtpPhase phase);
    SmtpPhase phase() const { return m_phase; }
    // The message's final "." of the latest Mail went out and no complete
    // reply to it came: the server may have kept the mail.
    bool finalReplyMissing() const { return m_finalReplyMissing; }

    // Where "now" comes from for the Date header and the boundary; nullptr
    // (the default) is the system clock. The clock must outlive the client.
    void setClock(const Clock* clock) { m_clock = clock; }

    // Events.
    TSmtpDisplay OnDisplay;
    TSmtpDisplay OnCommand;
    TSmtpDisplay OnResponse;
    TSmtpGetDataEvent OnGetData;
    TSmtpHeaderLineEvent OnHeaderLine;
    TSmtpProcessHeaderEvent OnProcessHeader;
    // Delivered from the event loop, never inside the call that ended the request.
    TSmtpRequestDone OnRequestDone;
    TSessionConnected OnSessionConnected;
    TSessionClosed OnSessionClosed;
    TSmtpStateChange OnStateChange;
    // Raised just before the message's final "." is written: from then on the
    // server may keep the mail even if its reply never arrives. A handler
    // that records this does so before it returns.
    TSmtpHandOver OnHandOver;

    // Requests. Each but Abort ends with one OnRequestDone. They raise
    // SmtpException when the client is busy ("SMTP component not ready"),
    // when a command needs a connection that is not there, when Connect or
    // Open find one already up, and when RcptTo has no recipient. A CR or LF
    // in a text that would go into a command or a header line (SignOn,
    // FromName, an RcptName entry, HdrTo for VRFY, the Hdr* values, CharSet,
    // an attachment's file name) raises SmtpException "Line break in ..."
    // before anything is written; inside Open or Mail the sequence ends with 500.
    virtual void Connect();
    virtual void Helo();
    virtual void Ehlo();
    virtual void Auth();
    virtual void Vrfy();
    virtual void MailFrom();
    virtual void RcptTo();
    virtual void Data();
    virtual void Quit();
    virtual void Rset();
    // Drops the connection at once, in any state; a running request or sequence ends
    // through the closing (a sequence with 426, a request with 10004, QUIT with 0).
    virtual void Abort();
    // Connect and HELO; or Connect, EHLO (falling back to HELO when refused) and AUTH
    // when AuthType is not smtpAuthNone.
    virtual void Open();
    // MAIL FROM, RCPT TO for every RcptName entry, DATA with the message.
    virtual void Mail();

    // Date header value: time in UTC, e.g. "Mon, 5 Mar 2012 01:02:03 GMT".
    static QByteArray FormatMailDate(const QDateTime& time);
    static QByteArray Base64EncodeText(const QByteArray& text);
    // Strict decoding: whole groups of four, base64 alphabet, "=" only as padding.
    static bool Base64DecodeText(const QByteArray& text, QByteArray& decoded);
    // Bytes with the leading and trailing blanks and control characters removed.
    static QByteArray trimText(const QByteArray& text);
    static bool hasLineBreak(const QByteArray& text);

protected:
    virtual void FireDisplay(const QByteArray& msg);
    virtual void FireCommand(const QByteArray& msg);
    virtual void FireResponse(const QByteArray& msg);
    virtual void FireRequestDone(quint16 code);
    virtual void FireStateChange();
    virtual void FireGetData(int lineNum, QByteArray& msgLine, int maxLen, bool& more);
    virtual void FireHeaderLine(QByteArray& msg, int size);
    virtual void FireProcessHeader(QList<QByteArray>& hdrLines);
    virtual void FireSessionConnected(quint16 error);
    virtual void FireSessionClosed(quint16 error);
    virtual void FireHandOver();
    // Writes cmd + CRLF; OnCommand and OnDisplay see `shown` (the masked form
    // of a line that carries a credential).
    virtual void SendCommand(const QByteArray& cmd, const QByteArray& shown);
    void SendCommand(const QByteArray& cmd) { SendCommand(cmd, cmd); }
    // Attachment readers; failures throw. They hand the file to the client's
    // AttachmentReader, which reads it ahead and writes the base64 lines.
    virtual void OpenAttachment(QFile& file, const QByteArray& path);
    virtual void EncodeAttachmentLine(QFile& file, QByteArray& line, bool& more);
    virtual void CloseAttachment(QFile& file);

    // Raises SmtpException unless a request may start now.
    void RequireIdle() const;
    void requireConnected() const;
    // Composer step of Data: builds the header block and starts the line pump on it.
    void buildHeaderBlock();
    // The message's size as it will go out after DATA (RFC 1870: CR LF
    // counted, dot-stuffing not); -1 when it cannot be told.
    virtual qint64 messageSizeEstimate() const { return -1; }
    // The header block's lines for a message stamped now.
    QList<QByteArray> headerBlockLines(const MessageComposer& composer, const QByteArray& transferEncoding) const;
    // The Content-Transfer-Encoding the header block declares for a
    // single-part message; empty: none (the base class sends lines as given).
    virtual QByteArray textTransferEncoding() const { return {}; }
    // The composer holds the message: its header values and text.
    MessageComposer& composer() { return m_composer; }
    const MessageComposer& composer() const { return m_composer; }
    QDateTime now() const;
    // Sets ErrorMessage and StatusCode, replacing an earlier error text.
    void replaceError(const QByteArray& text, int statusCode);

private:
    // The outcome of a request whose connection closed before its reply came
    // (the socket layer's "interrupted", 10004).
    static const quint16 ClosedDuringRequest;

    // The one way the session's state changes: records the transition and
    // derives the public TSmtpState; `quietly` skips OnStateChange.
    void enter(SmtpPhase to, const QByteArray& reason, bool quietly = false);
    // Sends a command and awaits its reply in `phase`.
    void send(TSmtpRequest rqType, SmtpPhase phase, const QByteArray& cmd, const QByteArray& shown = {});
    void ShowLastReply();
    // Keeps the last reply as ErrorMessage unless an earlier error is kept;
    // `socketError` is its socket error number, when it is one; `fromServer`:
    // the last reply is the server's.
    void keepFirstError(int socketError = 0, bool fromServer = false);
    // The one dispatcher of reply lines: judges the last line of an awaited
    // reply by the phase it answers and calls that phase's handler. False
    // when no further line may be read now (the connection is closing, or
    // a TLS handshake has begun).
    bool HandleReply();
    bool dispatchReply(bool accepted);
    bool awaitingReply() const;
    // The handlers, one per phase that awaits a reply; `accepted`: the reply
    // number is one the phase's command expects.
    bool onGreeting(bool accepted);
    void onHeloReply();
    void onEhloReply(bool accepted);
    void onStartTlsReply(bool accepted);
    void onAuthReply();
    void onAuthLoginReply(bool accepted);
    void onAuthUserReply(bool accepted);
    void onCramChallenge(bool accepted);
    void onVrfyReply();
    void onMailFromReply();
    void onRcptReply();
    void onDataReply(bool accepted);
    void onBodyReply();
    void onBodyEndReply();
    void onQuitReply(bool accepted);
    void onRsetReply();
    void failProtocol(const QByteArray& text);
    void dropConnection(int fault);
    QByteArray greetingName() const;
    void SendNextRcpt();
    // Runs the line pump; after the last line, sends the terminating ".".
    void sendNextDataLine();
    // What the line pump asks of the session.
    bool isConnected() const override { return m_connected; }
    bool isSendingBody() const override { return m_connected && m_phase == SmtpPhase::DataBody; }
    void headerLineOut(QByteArray& line) override { FireHeaderLine(line, LineBufferSize); }
    void nextBodyLine(int number, QByteArray& line, bool& more) override
    {
        FireGetData(number, line, MaxLineLength, more);
    }
    void showDataLine(const QByteArray& shown) override { FireDisplay(shown); }
    // A step of a sequence is the request it runs.
    using Step = void (TCustomSmtpClient::*)();
    void StartSequence(TSmtpRequest rqType, QList<Step> steps);
    void RunSequenceStep(quint16 stepResult, bool first = false);
    void postRequestDone(quint16 code);
    void endWithLocalError(int code, const QByteArray& text);
    void startTls();
    void startHandshake(SmtpPhase phase);
    void tlsDone(int error);
    void parseCapabilities();
    bool offers(const QByteArray& keyword) const;
    bool offersAuth(const QByteArray& mechanism) const;
    qint64 sizeLimit() const;
    // Time-outs.
    void armWatchdog();
    void noteActivity();
    void watchdogFired();
    void timedOut();

    // Connection events.
    void SocketLookupDone(int error);
    void SocketConnected(int error);
    void SocketDataAvailable(int error);
    void SocketDataSent(int error);
    void SocketClosed(int error);

    std::unique_ptr<AsyncSocket> m_socket;
    const Clock* m_clock = nullptr;

    QByteArray m_host, m_localAddr = "0.0.0.0", m_port = "smtp", m_signOn, m_username, m_password;
    TSmtpAuthType m_authType = smtpAuthNone;
    TSmtpAuthType m_usedAuthType = smtpAuthNone;
    TSmtpSecurity m_security = smtpSecurityNone;
    QString m_caFile;
    QByteArray m_fromName;
    QList<QByteArray> m_rcptName;
    MessageComposer m_composer;
    SmtpPhase m_phase = SmtpPhase::Idle;
    QList<QByteArray> m_transitions;
    QByteArray m_errorMessage, m_lastResponse;
    int m_errorSocketNumber = 0;
    SmtpPhase m_errorPhase = SmtpPhase::Idle;
    bool m_errorFromServer = false;
    int m_tag = 0;

    SmtpReplyReader m_replies;
    int m_statusCode = 0;
    int m_requestResult = 0;
    TSmtpRequest m_requestType = smtpRqConnect;
    bool m_requestDoneFlag = true;
    bool m_connected = false;
    bool m_finalReplyMissing = false;
    bool m_esmtpSupported = false;
    bool m_greetingTimedOut = false;
    bool m_ehloAlways = false;
    QList<QByteArray> m_capabilities;
    QList<TSmtpRcptResult> m_rcptResults;
    QList<Step> m_pendingSteps; // in order
    bool m_inSequence = false;  // a sequence is running its steps
    int m_faultCode = 0;        // result a connection dropped for a protocol fault reports

    int m_timeout = 15;
    int m_finalReplyTimeout = 600;
    QTimer* m_watchdog = nullptr;
    QElapsedTimer m_activity;

    DataPump m_pump;
    AttachmentReader m_attachmentReader;
};
