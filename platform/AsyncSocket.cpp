#include "AsyncSocket.h"

#include "TextCodec.h"

#include <QHostInfo>
#include <QTcpSocket>
#include <netdb.h>
#include <arpa/inet.h>

AsyncSocket::AsyncSocket(QObject* parent) : QObject(parent), m_socket(new QTcpSocket(this))
{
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
    if (m_qtLookupId >= 0)
        QHostInfo::abortHostLookup(m_qtLookupId);
    m_socket->disconnect(this);
    m_socket->abort();
}

void AsyncSocket::lookup(const QByteArray& host)
{
    if (m_qtLookupId >= 0)
        QHostInfo::abortHostLookup(m_qtLookupId);
    m_qtLookupId = -1;
    const int id = m_nextLookupId++;
    m_lookupId = id;
    m_lookupResult.clear();

    const QString name = fromGbk(host.trimmed());
    QHostAddress literal;
    if (name.isEmpty()) {
        QMetaObject::invokeMethod(this, [this, id] { finishLookup(id, ErrHostNotFound, {}); }, Qt::QueuedConnection);
    } else if (literal.setAddress(name)) {
        QMetaObject::invokeMethod(this, [this, id, literal] { finishLookup(id, 0, literal); }, Qt::QueuedConnection);
    } else {
        m_qtLookupId = QHostInfo::lookupHost(name, this, [this, id](const QHostInfo& info) {
            if (id != m_lookupId)
                return;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                finishLookup(id, info.error() == QHostInfo::HostNotFound || info.addresses().isEmpty() ? ErrHostNotFound
                                                                                                       : ErrNoRecovery,
                             {});
                return;
            }
            // The client binds to IPv4 addresses ("0.0.0.0"), so an IPv4 result is preferred.
            QHostAddress chosen = info.addresses().constFirst();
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
    finishLookup(m_lookupId, ErrInterrupted, {});
}

void AsyncSocket::connectTo(const QHostAddress& address, const QByteArray& port, const QByteArray& localAddr)
{
    const QByteArray service = port.trimmed();
    bool numeric = false;
    uint portNumber = service.toUInt(&numeric);
    if (!numeric) {
        const servent* entry = service.isEmpty() ? nullptr : getservbyname(service.constData(), "tcp");
        if (!entry) {
            m_lastError = ErrTypeNotFound;
            throw AsyncSocketError(m_lastError, "Unknown service '" + service + "'");
        }
        portNumber = ntohs(static_cast<uint16_t>(entry->s_port));
    }
    if (portNumber == 0 || portNumber > 65535) {
        m_lastError = ErrInvalidArgument;
        throw AsyncSocketError(m_lastError, "Invalid port '" + service + "'");
    }

    m_socket->abort();
    const QByteArray local = localAddr.trimmed();
    if (!local.isEmpty() && local != "0.0.0.0") {
        QHostAddress bindAddress;
        if (!bindAddress.setAddress(QString::fromLatin1(local))) {
            m_lastError = ErrInvalidArgument;
            throw AsyncSocketError(m_lastError, "Invalid local address '" + local + "'");
        }
        if (!m_socket->bind(bindAddress, 0)) {
            m_lastError = mapError(m_socket->error());
            throw AsyncSocketError(m_lastError, "Cannot bind to '" + local + "'");
        }
    }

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
    return count < 0 ? 0 : count;
}

bool AsyncSocket::send(const QByteArray& bytes)
{
    if (!m_sessionOpen)
        return false;
    return m_socket->write(bytes) == bytes.size();
}

qint64 AsyncSocket::bufferedBytes() const
{
    return m_socket->bytesToWrite();
}

void AsyncSocket::close()
{
    if (m_connecting) {
        abort();
        return;
    }
    if (m_sessionOpen)
        m_socket->disconnectFromHost();
}

void AsyncSocket::abort()
{
    m_closeError = 0;
    m_socket->abort();
    reportClosed(0);
}

void AsyncSocket::handleConnected()
{
    m_connecting = false;
    m_sessionOpen = true;
    raise(onSessionConnected, 0);
}

void AsyncSocket::handleError()
{
    const QAbstractSocket::SocketError qtError = m_socket->error();
    const int error = mapError(qtError);
    if (m_connecting) {
        m_connecting = false;
        m_lastError = error;
        if (m_inConnectCall)
            QMetaObject::invokeMethod(this, [this, error] { raise(onSessionConnected, error); }, Qt::QueuedConnection);
        else
            raise(onSessionConnected, error);
        return;
    }
    if (!m_sessionOpen || qtError == QAbstractSocket::RemoteHostClosedError)
        return; // the disconnected signal reports an orderly close by the peer
    m_lastError = error;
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
    reportClosed(m_closeError);
}

void AsyncSocket::reportClosed(int error)
{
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
    default:
        return 10053;
    }
}

QByteArray AsyncSocket::errorDescription(int error)
{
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
    const QByteArray name = QHostInfo::localHostName().toLatin1();
    if (name.isEmpty())
        throw AsyncSocketError(ErrNoRecovery, "Winsock.GetHostName failed");
    return name;
}
