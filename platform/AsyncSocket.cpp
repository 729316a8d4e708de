/*
 * Wraps a Qt TCP or TLS socket and the host resolver, turning their signals into callbacks that
 * carry 0 or a socket error number. The usual order is lookup, connectTo with the address found,
 * optionally startTls, then send and receive until close or abort. Flags for a connection attempt,
 * an open session and a running handshake decide which callback a given error reaches, and each is
 * updated before its callback runs so that a handler may start the next step at once. Results
 * known early are queued to the event loop, and handler exceptions end in an abort.
 */
#include "AsyncSocket.h"

#include "TextCodec.h"

#include <QHostInfo>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>

AsyncSocket::AsyncSocket(QObject* parent) : QObject(parent)
{
    // From here on m_socket is never null, so the other methods use it without a check.
    makeSocket(false);
}

namespace {

// The TLS layer takes every piece it sends through buffers of its own that it
// allocates and frees on each turn of the event loop, some of a few hundred
// KiB. With the C library's self-adjusting limits such blocks go back to the
// kernel on each free and come back as fresh pages, and the page faults cost
// more than the encryption. Fixed limits keep blocks up to 1 MiB in the heap
// and up to 4 MiB of free heap in the process: reused memory, in the cache.
void keepSendBuffersInTheHeap()
{
    // A function-local static runs its initializer once, even with several threads. The limits
    // apply to the whole process, not just to this socket.
    static const bool done = [] {
        ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
        return true;
    }();
    (void)done;
}

} // namespace

// A plain connection never touches the TLS stack: a QSslSocket loads it when
// it is created, so one is made only for a connection that may need it.
void AsyncSocket::makeSocket(bool tlsCapable)
{
    // On the first call m_socket is null and the cast gives null too, so isSsl is false; the
    // separate m_socket test below is what lets a plain socket be created then.
    const bool isSsl = qobject_cast<QSslSocket*>(m_socket) != nullptr;
    if (m_socket && isSsl == tlsCapable)
        return;
    if (m_socket) {
        // The signals are cut before the abort, otherwise the old socket's disconnected signal
        // would be taken for the end of the new connection. Deletion is deferred because this may
        // run inside a handler called by that very socket.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    if (tlsCapable) {
        keepSendBuffersInTheHeap();
        auto* ssl = new QSslSocket(this);
        connect(ssl, &QSslSocket::encrypted, this, &AsyncSocket::handleEncrypted);
        connect(ssl, &QSslSocket::sslErrors, this, &AsyncSocket::handleSslErrors);
        // bytesWritten tells only that bytes were encrypted; the encrypted
        // bytes leave later, in pieces: each one is progress (and room).
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, &AsyncSocket::handleBytesWritten);
        m_socket = ssl;
    } else {
        m_socket = new QTcpSocket(this);
    }
    // These signals exist on both kinds of socket. With TLS, bytesWritten and
    // encryptedBytesWritten both lead to handleBytesWritten, so one piece of data can raise
    // onDataSent more than once; bufferedBytes() gives the amount left.
    connect(m_socket, &QTcpSocket::connected, this, &AsyncSocket::handleConnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &AsyncSocket::handleError);
    connect(m_socket, &QTcpSocket::readyRead, this, &AsyncSocket::handleReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &AsyncSocket::handleBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &AsyncSocket::handleDisconnected);
}

AsyncSocket::~AsyncSocket()
{
    // No event reaches an owner that is going away.
    onLookupDone = nullptr;
    onSessionConnected = nullptr;
    onDataAvailable = nullptr;
    onDataSent = nullptr;
    onSessionClosed = nullptr;
    onTlsDone = nullptr;
    if (m_qtLookupId >= 0)
        QHostInfo::abortHostLookup(m_qtLookupId);
    // Disconnected first, so that the abort cannot call back into a half-destroyed object. The
    // socket is a child of this object and is deleted with it.
    m_socket->disconnect(this);
    m_socket->abort();
}

void AsyncSocket::lookup(const QByteArray& host)
{
    if (m_qtLookupId >= 0)
        QHostInfo::abortHostLookup(m_qtLookupId);
    m_qtLookupId = -1;
    // Ids start at 1, leaving 0 for "none pending". A second lookup takes over m_lookupId, so a
    // result still queued for the first is dropped: with id 1 queued and id 2 current,
    // finishLookup(1, ...) returns without an event.
    const int id = m_nextLookupId++;
    m_lookupId = id;
    m_lookupResult.clear();

    const QString name = fromGbk(host.trimmed());
    QHostAddress literal;
    if (name.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, id] { finishLookup(id, ErrHostNotFound, {}); }, Qt::QueuedConnection);
    } else if (literal.setAddress(name)) {
        // A literal address, IPv4 or IPv6, needs no resolver. The result is still queued, so the
        // owner sees the same order of events as with a real lookup.
        QMetaObject::invokeMethod(
            this, [this, id, literal] { finishLookup(id, 0, literal); }, Qt::QueuedConnection);
    } else {
        m_qtLookupId = QHostInfo::lookupHost(name, this, [this, id](const QHostInfo& info) {
            if (id != m_lookupId)
                return;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                // An empty address list reads as host not found whatever error came with it;
                // ErrNoRecovery is left for another error that still brings addresses.
                finishLookup(id,
                             info.error() == QHostInfo::HostNotFound || info.addresses().isEmpty() ? ErrHostNotFound
                                                                                                   : ErrNoRecovery,
                             {});
                return;
            }
            // The client binds to IPv4 addresses ("0.0.0.0"), so an IPv4 result is preferred.
            QHostAddress chosen = info.addresses().constFirst();
            // The first IPv4 entry wins: for a list of IPv6, IPv4, IPv4 the second is taken. A
            // host with IPv6 addresses only keeps the first one.
            for (const QHostAddress& a : info.addresses()) {
                if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                    chosen = a;
                    break;
                }
            }
            finishLookup(id, 0, chosen);
        });
    }
}

void AsyncSocket::finishLookup(int id, int error, const QHostAddress& address)
{
    if (id != m_lookupId)
        return;
    // Cleared before the event, so the handler finds lookupPending() false and may start another
    // lookup. A success leaves m_lastError as it was.
    m_lookupId = 0;
    m_qtLookupId = -1;
    m_lookupResult = address;
    if (error)
        m_lastError = error;
    raise(onLookupDone, error);
}

void AsyncSocket::cancelLookup()
{
    if (!m_lookupId)
        return;
    if (m_qtLookupId >= 0)
        QHostInfo::abortHostLookup(m_qtLookupId);
    // This sets m_lookupId to 0, which no lookup ever has as its id, so a result already queued
    // cannot raise a second event.
    finishLookup(m_lookupId, ErrInterrupted, {});
}

void AsyncSocket::connectTo(const QHostAddress& address, const QByteArray& port, const QByteArray& localAddr,
                            bool tlsCapable)
{
    const QByteArray service = port.trimmed();
    bool numeric = false;
    uint portNumber = service.toUInt(&numeric);
    // Text that is not an unsigned number is looked up as a service name: "smtp" goes to the
    // services database, and "-1" ends as ErrTypeNotFound. "0" and "70000" are numbers and fail
    // the range check below with ErrInvalidArgument.
    if (!numeric) {
        const servent* entry = service.isEmpty() ? nullptr : getservbyname(service.constData(), "tcp");
        if (!entry) {
            m_lastError = ErrTypeNotFound;
            throw AsyncSocketError(m_lastError, "Unknown service '" + service + "'");
        }
        // s_port holds a 16-bit value in network byte order inside an int, hence the narrowing
        // before the swap.
        portNumber = ntohs(static_cast<uint16_t>(entry->s_port));
    }
    if (portNumber == 0 || portNumber > 65535) {
        m_lastError = ErrInvalidArgument;
        throw AsyncSocketError(m_lastError, "Invalid port '" + service + "'");
    }

    // makeSocket keeps a socket that is already of the wanted kind, so its old connection has to
    // be dropped first. The port was checked above, so a bad port throws with the present
    // connection untouched.
    m_socket->abort();
    makeSocket(tlsCapable);
    m_handshaking = false;
    m_tlsFailure = TlsFailure::None;
    m_tlsFailureText.clear();
    const QByteArray local = localAddr.trimmed();
    if (!local.isEmpty() && local != "0.0.0.0") {
        QHostAddress bindAddress;
        if (!bindAddress.setAddress(QString::fromLatin1(local))) {
            m_lastError = ErrInvalidArgument;
            throw AsyncSocketError(m_lastError, "Invalid local address '" + local + "'");
        }
        // Port 0 lets the system pick the local port.
        if (!m_socket->bind(bindAddress, 0)) {
            m_lastError = mapError(m_socket->error());
            throw AsyncSocketError(m_lastError, "Cannot bind to '" + local + "'");
        }
    }

    // Set before connectToHost, which may report an error while still running. m_inConnectCall
    // then makes handleError queue the event, so that it arrives after this method has returned.
    m_connecting = true;
    m_sessionOpen = false;
    m_closeError = 0;
    m_inConnectCall = true;
    m_socket->connectToHost(address, static_cast<quint16>(portNumber));
    m_inConnectCall = false;
}

bool AsyncSocket::isConnected() const
{
    return m_sessionOpen;
}

qint64 AsyncSocket::receive(char* data, qint64 maxSize)
{
    if (maxSize <= 0)
        return 0;
    const qint64 count = m_socket->read(data, maxSize);
    // A read error counts as nothing waiting; the error itself arrives through handleError.
    return count < 0 ? 0 : count;
}

bool AsyncSocket::send(const QByteArray& bytes)
{
    if (!m_sessionOpen)
        return false;
    // True means the bytes are in the socket's buffer, not that they have left the machine.
    return m_socket->write(bytes) == bytes.size();
}

bool AsyncSocket::send(const char* data, qint64 size)
{
    if (!m_sessionOpen)
        return false;
    return m_socket->write(data, size) == size;
}

qint64 AsyncSocket::bufferedBytes() const
{
    // Data passes through two queues, plain bytes not yet encrypted and encrypted bytes not yet
    // written. With 0 plain and 4096 encrypted bytes left the answer is 4096; the first queue
    // alone would look empty too early.
    if (const auto* ssl = qobject_cast<const QSslSocket*>(m_socket))
        return ssl->bytesToWrite() + ssl->encryptedBytesToWrite();
    return m_socket->bytesToWrite();
}

void AsyncSocket::startTls(const QString& peerName, const QString& caFile)
{
    auto* ssl = qobject_cast<QSslSocket*>(m_socket);
    m_tlsFailure = TlsFailure::None;
    m_tlsFailureText.clear();
    // Errors of an earlier handshake would otherwise be weighed by classify as if they belonged to
    // this one.
    m_sslErrors.clear();
    if (!ssl || !m_sessionOpen) {
        QMetaObject::invokeMethod(
            this, [this] { failTls(TlsFailure::HandshakeFailed, "no connection to secure"); }, Qt::QueuedConnection);
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The system's CAs are looked up in its certificate folders as the
    // handshake needs them, never all read in: that costs megabytes and a
    // third of a second. Added from its path, the extra file keeps that
    // lookup on; setting a list of certificates instead would end it.
    if (!caFile.isEmpty() &&
        !config.addCaCertificates(caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString)) {
        const QByteArray name = caFile.toLocal8Bit();
        QMetaObject::invokeMethod(
            this, [this, name] { failTls(TlsFailure::CaFileUnreadable, "no certificate read from " + name); },
            Qt::QueuedConnection);
        return;
    }
    ssl->setSslConfiguration(config);
    // The socket was connected to a bare address, so the name to check the certificate against has
    // to be given here.
    ssl->setPeerVerifyName(peerName);
    // Set before the handshake starts, because handleError and handleDisconnected use it to report
    // trouble as a TLS failure.
    m_handshaking = true;
    ssl->startClientEncryption();
}

bool AsyncSocket::isEncrypted() const
{
    const auto* ssl = qobject_cast<const QSslSocket*>(m_socket);
    return ssl && ssl->isEncrypted();
}

void AsyncSocket::discardReceived()
{
    m_socket->readAll();
}

QHostAddress AsyncSocket::localAddress() const
{
    return m_socket->localAddress();
}

void AsyncSocket::handleEncrypted()
{
    if (!m_handshaking)
        return;
    m_handshaking = false;
    raise(onTlsDone, 0);
}

void AsyncSocket::handleSslErrors(const QList<QSslError>& errors)
{
    // Not ignored: the handshake fails after this; the errors name the reason.
    m_sslErrors += errors;
}

void AsyncSocket::failTls(TlsFailure failure, const QByteArray& detail)
{
    // Cleared first, so an error and a disconnect that follow each other give one onTlsDone; the
    // later signal only reports the closing.
    m_handshaking = false;
    m_tlsFailure = failure;
    // Indexed by the value of TlsFailure: the entries must stay in the order of its enumerators,
    // and a new enumerator needs a row here.
    static const char* const words[] = {"",
                                        "certificate not trusted",
                                        "certificate expired",
                                        "certificate for another name",
                                        "handshake failed",
                                        "extra certificate file unreadable"};
    m_tlsFailureText = words[static_cast<int>(failure)];
    if (!detail.isEmpty())
        m_tlsFailureText += " (" + detail + ")";
    m_lastError = ErrTlsFailed;
    raise(onTlsDone, ErrTlsFailed);
}

// The reason of a failed handshake, from the certificate errors seen (the
// most telling first) or the library's error text.
static AsyncSocket::TlsFailure classify(const QList<QSslError>& errors, QByteArray& detail)
{
    using F = AsyncSocket::TlsFailure;
    F found = F::HandshakeFailed;
    // The highest rank wins and the first of equals is kept. A wrong name (2), an expired date (3)
    // and an unknown issuer (4) together give NotTrusted, with the issuer error's text. With no
    // certificate errors the result is HandshakeFailed and the caller's detail stays as passed in.
    int rank = 0;
    for (const QSslError& e : errors) {
        F kind = F::HandshakeFailed;
        int r = 1;
        switch (e.error()) {
        case QSslError::CertificateExpired:
        case QSslError::CertificateNotYetValid:
            kind = F::Expired;
            r = 3;
            break;
        case QSslError::HostNameMismatch:
            kind = F::WrongName;
            r = 2;
            break;
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
        case QSslError::InvalidCaCertificate:
        case QSslError::CertificateSignatureFailed:
            kind = F::NotTrusted;
            r = 4;
            break;
        default:
            break;
        }
        if (r > rank) {
            rank = r;
            found = kind;
            detail = e.errorString().toUtf8();
        }
    }
    return found;
}

void AsyncSocket::close()
{
    // disconnectFromHost is for an open session; an attempt is dropped at once, and
    // onSessionClosed(0) is raised before this returns.
    if (m_connecting) {
        abort();
        return;
    }
    if (m_sessionOpen)
        m_socket->disconnectFromHost();
}

void AsyncSocket::abort()
{
    // Both fields are reset before the socket is aborted, since its disconnected signal can arrive
    // during that call: it must raise no TLS failure and must report 0. The reportClosed below
    // then covers an attempt that gave no such signal, and does nothing if the closing was already
    // reported.
    m_handshaking = false;
    m_closeError = 0;
    m_socket->abort();
    reportClosed(0);
}

void AsyncSocket::handleConnected()
{
    // Switched before the event, so the handler can already call send().
    m_connecting = false;
    m_sessionOpen = true;
    raise(onSessionConnected, 0);
}

void AsyncSocket::handleError()
{
    const QAbstractSocket::SocketError qtError = m_socket->error();
    // Checked first because the session is open during a handshake. The owner hears of the failure
    // through onTlsDone, and the closing follows from the disconnected signal.
    if (m_handshaking) {
        QByteArray detail = m_socket->errorString().toUtf8();
        const TlsFailure failure = classify(m_sslErrors, detail);
        failTls(failure, detail);
        return;
    }
    const int error = mapError(qtError);
    if (m_connecting) {
        // A failed attempt ends with onSessionConnected(error) alone: with both flags false, a
        // later reportClosed stays silent.
        m_connecting = false;
        m_lastError = error;
        if (m_inConnectCall)
            QMetaObject::invokeMethod(
                this, [this, error] { raise(onSessionConnected, error); }, Qt::QueuedConnection);
        else
            raise(onSessionConnected, error);
        return;
    }
    if (!m_sessionOpen || qtError == QAbstractSocket::RemoteHostClosedError)
        return; // the disconnected signal reports an orderly close by the peer
    m_lastError = error;
    // Kept for handleDisconnected, which passes it to onSessionClosed. If the socket is already
    // unconnected the closing is reported right here, and reportClosed ignores a second call.
    m_closeError = error;
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        reportClosed(error);
}

void AsyncSocket::handleReadyRead()
{
    // Raise the event again while bytes are left, since the owner may read
    // less than is waiting and Qt announces only newly arrived data.
    while (m_sessionOpen && m_socket->bytesAvailable() > 0) {
        const qint64 before = m_socket->bytesAvailable();
        raise(onDataAvailable, 0);
        // Stops when the handler took nothing, which would otherwise loop forever. With 5000 bytes
        // waiting and a handler that reads 4096, the event is raised again for the remaining 904
        // and the loop then ends.
        if (m_socket->bytesAvailable() >= before)
            break;
    }
}

void AsyncSocket::handleBytesWritten()
{
    if (m_sessionOpen)
        raise(onDataSent, 0);
}

void AsyncSocket::handleDisconnected()
{
    if (m_handshaking)
        failTls(TlsFailure::HandshakeFailed, "the server closed the connection");
    reportClosed(m_closeError);
}

void AsyncSocket::reportClosed(int error)
{
    // Lets one closing through per connection or attempt, however many paths lead here, because
    // both flags are cleared before the event.
    if (!m_sessionOpen && !m_connecting)
        return;
    m_sessionOpen = false;
    m_connecting = false;
    raise(onSessionClosed, error);
}

void AsyncSocket::raise(const std::function<void(int)>& event, int error)
{
    if (!event)
        return;
    // Handlers run inside Qt's signal delivery, which exceptions must not cross. The abort raises
    // onSessionClosed through this same method; should that handler throw too, the flags are
    // already clear and the nested abort raises nothing more.
    try {
        event(error);
    } catch (...) {
        // A failing handler leaves the session in an unknown state: drop it.
        abort();
    }
}

int AsyncSocket::mapError(int qtError)
{
    switch (static_cast<QAbstractSocket::SocketError>(qtError)) {
    case QAbstractSocket::ConnectionRefusedError:
        return ErrConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return ErrConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return ErrHostNotFound;
    case QAbstractSocket::SocketAccessError:
        return 10013;
    case QAbstractSocket::SocketResourceError:
        return 10055;
    case QAbstractSocket::SocketTimeoutError:
        return ErrTimedOut;
    case QAbstractSocket::NetworkError:
        return 10051;
    case QAbstractSocket::AddressInUseError:
        return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return ErrAddressNotAvailable;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return 10045;
    // Errors without a counterpart above count as an aborted connection.
    default:
        return 10053;
    }
}

QByteArray AsyncSocket::errorDescription(int error)
{
    // Also names numbers that mapError does not produce, such as 10050 and 10065. ErrTlsFailed has
    // no text here; its words are in tlsFailureText().
    switch (error) {
    case 0:
        return "No Error";
    case ErrInterrupted:
        return "Interrupted system call";
    case 10013:
        return "Permission denied";
    case ErrInvalidArgument:
        return "Invalid argument";
    case 10045:
        return "Operation not supported on socket";
    case 10048:
        return "Address already in use";
    case ErrAddressNotAvailable:
        return "Address not available";
    case 10050:
        return "Network is down";
    case 10051:
        return "Network is unreachable";
    case 10053:
        return "Connection aborted";
    case ErrConnectionReset:
        return "Connection reset by peer";
    case 10055:
        return "No buffer space available";
    case ErrTimedOut:
        return "Connection timed out";
    case ErrConnectionRefused:
        return "Connection refused";
    case 10065:
        return "No route to host";
    case ErrTypeNotFound:
        return "Service not found";
    case ErrHostNotFound:
        return "Host not found";
    case 11002:
        return "Non-authoritative host not found";
    case ErrNoRecovery:
        return "Non-recoverable error";
    case 11004:
        return "Valid name, no data record of requested type";
    default:
        return "Unknown Error";
    }
}

QByteArray AsyncSocket::localHostName()
{
    // Characters outside Latin-1 do not survive this conversion.
    const QByteArray name = QHostInfo::localHostName().toLatin1();
    if (name.isEmpty())
        throw AsyncSocketError(ErrNoRecovery, "Winsock.GetHostName failed");
    return name;
}

QByteArray AsyncSocket::fullyQualifiedName()
{
    // Looked up once per run (the hosts file, or the resolver): the name does
    // not change while the program runs.
    static const QByteArray cached = [] {
        const QByteArray host = QHostInfo::localHostName().toLatin1();
        if (host.contains('.'))
            return host;
        if (host.isEmpty())
            return QByteArray();
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_family = AF_UNSPEC;
        addrinfo* result = nullptr;
        QByteArray name;
        // This may wait for the resolver, on the thread that asks first. An empty result is cached
        // as well, so a failed lookup is not repeated.
        if (getaddrinfo(host.constData(), nullptr, &hints, &result) == 0 && result) {
            // The canonical name is carried by the first entry of the list and is copied before
            // the list is freed.
            if (result->ai_canonname)
                name = result->ai_canonname;
            freeaddrinfo(result);
        }
        // For host "box", a canonical name "box.lan" is returned, while "box" and "box.lan." both
        // give an empty result.
        return name.contains('.') && !name.endsWith('.') ? name : QByteArray();
    }();
    return cached;
}
