#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSslError>
#include <functional>
#include <stdexcept>

class QTcpSocket;
class QHostInfo;

// Raised by AsyncSocket when an operation cannot even start (a port that names
// no service, a local address that is not an address, no local host name).
// `code()` is the socket error number that lastError() reports afterwards.
class AsyncSocketError : public std::runtime_error
{
public:
    AsyncSocketError(int code, const QByteArray& message) : std::runtime_error(message.toStdString()), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// One event-driven TCP connection of the mail client, over QTcpSocket (or
// QSslSocket when TLS may be needed) and QHostInfo. Every outcome is reported through the event callbacks below,
// always from the thread's event loop or from inside close/abort/cancel calls
// the owner makes; none is reported from inside lookup() or connectTo().
//
// Error numbers follow the classic socket numbering so that outcomes read the
// same on every platform: 10004 interrupted (a cancelled lookup, a connection
// dropped by abort), 10060 timed out, 10061 refused, 11001 host not found,
// and the other numbers of errorDescription().
//
// An exception that escapes an event callback is caught here; the connection
// is then dropped (the session-closed event reports it).
class AsyncSocket : public QObject
{
    Q_OBJECT

public:
    static constexpr int ErrInterrupted = 10004;
    static constexpr int ErrInvalidArgument = 10022;
    static constexpr int ErrAddressNotAvailable = 10049;
    static constexpr int ErrConnectionReset = 10054;
    static constexpr int ErrTimedOut = 10060;
    static constexpr int ErrConnectionRefused = 10061;
    static constexpr int ErrTypeNotFound = 10109;
    static constexpr int ErrHostNotFound = 11001;
    static constexpr int ErrNoRecovery = 11003;

    explicit AsyncSocket(QObject* parent = nullptr);
    ~AsyncSocket() override;

    // Events; each receives 0 or a socket error number.
    std::function<void(int error)> onLookupDone;
    std::function<void(int error)> onSessionConnected;
    std::function<void(int error)> onDataAvailable;
    // Raised whenever bytes handed to send() have gone to the network;
    // bufferedBytes() tells how much is still waiting.
    std::function<void(int error)> onDataSent;
    std::function<void(int error)> onSessionClosed;
    // The end of a TLS handshake started by startTls: 0, or ErrTlsFailed with
    // tlsFailure() telling why. A failure is reported before the closing.
    std::function<void(int error)> onTlsDone;

    static constexpr int ErrTlsFailed = 10080;

    enum class TlsFailure
    {
        None,
        NotTrusted,
        Expired,
        WrongName,
        HandshakeFailed,
        CaFileUnreadable
    };

    // Starts resolving `host` (a name or a dotted address). onLookupDone follows
    // from the event loop; lookupResult() then holds the address. An empty host
    // is reported as not found.
    void lookup(const QByteArray& host);
    // Cancels a running lookup; onLookupDone(10004) is raised before this returns.
    void cancelLookup();
    bool lookupPending() const { return m_lookupId != 0; }
    QHostAddress lookupResult() const { return m_lookupResult; }

    // Connects to `address`:`port` (decimal or a service name such as "smtp"),
    // bound to `localAddr` ("0.0.0.0" or empty: any). Throws AsyncSocketError
    // when the port or local address is unusable; otherwise onSessionConnected
    // follows from the event loop.
    // `tlsCapable`: the connection may later be secured with startTls (the TLS
    // stack is loaded then, and only then).
    void connectTo(const QHostAddress& address, const QByteArray& port, const QByteArray& localAddr,
                   bool tlsCapable = false);

    // Starts the TLS handshake (client side) on the open connection of a
    // tlsCapable connectTo: TLS 1.2 or newer, the chain verified against the
    // system's CAs plus the PEM file `caFile` (empty: none) and the
    // certificate's names against `peerName`. Nothing is ever let through
    // unverified. onTlsDone follows from the event loop.
    void startTls(const QString& peerName, const QString& caFile);
    bool isEncrypted() const;
    TlsFailure tlsFailure() const { return m_tlsFailure; }
    // What went wrong in words, with the library's own detail.
    QByteArray tlsFailureText() const { return m_tlsFailureText; }
    // Drops every received byte not read yet (the plain-text rest before a
    // TLS upgrade).
    void discardReceived();
    // The local address of the connection (null when none).
    QHostAddress localAddress() const;

    bool isConnected() const;
    // Reads at most `maxSize` received bytes; returns the count (0: none waiting).
    qint64 receive(char* data, qint64 maxSize);
    // Queues bytes for sending; returns false when no connection is up.
    bool send(const QByteArray& bytes);
    // The same for `size` bytes at `data`, copied before it returns: the
    // caller may reuse its buffer at once.
    bool send(const char* data, qint64 size);
    qint64 bufferedBytes() const;

    // Orderly close: queued bytes are sent first. onSessionClosed follows.
    void close();
    // Drops the connection (or the attempt) at once; onSessionClosed(0) is
    // raised before this returns when a connection or attempt existed.
    void abort();

    int lastError() const { return m_lastError; }
    static QByteArray errorDescription(int error);
    // The machine's host name; throws AsyncSocketError "Winsock.GetHostName failed"
    // when there is none.
    static QByteArray localHostName();
    // The machine's fully qualified domain name, or empty when it has none
    // (a name without a dot).
    static QByteArray fullyQualifiedName();

private:
    void finishLookup(int id, int error, const QHostAddress& address);
    void handleHostInfo(const QHostInfo& info);
    void handleConnected();
    void handleError();
    void handleReadyRead();
    void handleBytesWritten();
    void handleDisconnected();
    void reportClosed(int error);
    void raise(const std::function<void(int)>& event, int error);
    static int mapError(int qtError);
    void makeSocket(bool tlsCapable);
    void handleEncrypted();
    void handleSslErrors(const QList<QSslError>& errors);
    void failTls(TlsFailure failure, const QByteArray& detail);

    QTcpSocket* m_socket = nullptr;
    bool m_handshaking = false;
    TlsFailure m_tlsFailure = TlsFailure::None;
    QByteArray m_tlsFailureText;
    QList<QSslError> m_sslErrors; // of the handshake under way
    QHostAddress m_lookupResult;
    int m_lookupId = 0;    // 0: no lookup pending
    int m_qtLookupId = -1; // QHostInfo's id while a real lookup runs
    int m_nextLookupId = 1;
    int m_lastError = 0;
    bool m_connecting = false;  // connectTo started, no outcome reported yet
    bool m_sessionOpen = false; // onSessionConnected(0) raised, onSessionClosed not yet
    bool m_inConnectCall = false;
    int m_closeError = 0; // error of a connection that broke, for the close report
};
