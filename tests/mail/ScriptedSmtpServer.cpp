#include "ScriptedSmtpServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// How far the Endless stream runs ahead of the client.
constexpr qint64 StreamAhead = 64 * 1024;

} // namespace

ScriptedSmtpServer::ScriptedSmtpServer(const QByteArray& greeting, const QList<QByteArray>& replies)
    : m_server(new QTcpServer(this))
{
    addSession(greeting, replies);
    connect(m_server, &QTcpServer::newConnection, this, &ScriptedSmtpServer::accept);
    m_server->listen(QHostAddress(QHostAddress::LocalHost), 0);
}

ScriptedSmtpServer::~ScriptedSmtpServer()
{
    for (Session* session : std::as_const(m_sessions)) {
        if (session->socket) {
            session->socket->disconnect(this);
            session->socket->abort();
        }
        delete session;
    }
}

void ScriptedSmtpServer::addSession(const QByteArray& greeting, const QList<QByteArray>& replies)
{
    auto* session = new Session;
    session->greeting = greeting;
    session->replies = replies;
    m_sessions.append(session);
}

quint16 ScriptedSmtpServer::port() const
{
    return m_server->serverPort();
}

int ScriptedSmtpServer::sessionsStarted() const
{
    return m_accepted;
}

QByteArray ScriptedSmtpServer::received(int session) const
{
    return session < m_sessions.size() ? m_sessions[session]->received : QByteArray();
}

void ScriptedSmtpServer::playNow(int session, const QByteArray& script)
{
    if (session < m_sessions.size())
        play(*m_sessions[session], script);
}

bool ScriptedSmtpServer::connectionClosed(int session) const
{
    return session < m_sessions.size() && m_sessions[session]->closed;
}

qint64 ScriptedSmtpServer::streamed(int session) const
{
    return session < m_sessions.size() ? m_sessions[session]->streamed : 0;
}

bool ScriptedSmtpServer::closedWhileStreaming(int session) const
{
    return session < m_sessions.size() && m_sessions[session]->closedWhileStreaming;
}

void ScriptedSmtpServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        if (m_accepted >= m_sessions.size()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Session& session = *m_sessions[m_accepted++];
        session.socket = socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, &session] { readLines(session); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, &session] { stream(session); });
        connect(socket, &QTcpSocket::disconnected, this, [&session] {
            session.closed = true;
            if (session.streaming)
                session.closedWhileStreaming = true;
            session.streaming = false;
        });
        play(session, session.greeting);
    }
}

void ScriptedSmtpServer::play(Session& session, QByteArray script)
{
    QTcpSocket* socket = session.socket;
    if (!socket)
        return;
    qsizetype split = script.indexOf(Split);
    const qsizetype pause = script.indexOf(Pause);
    if (pause >= 0 && (split < 0 || pause < split))
        split = pause;
    const qsizetype close = script.indexOf(Close);
    const qsizetype endless = script.indexOf(Endless);
    if (endless >= 0 && (split < 0 || endless < split) && (close < 0 || endless < close)) {
        socket->write(script.left(endless));
        session.endlessPart = script.mid(endless + 1);
        session.streaming = !session.endlessPart.isEmpty();
        stream(session);
        return;
    }
    if (split >= 0 && (close < 0 || split < close)) {
        socket->write(script.left(split));
        socket->flush();
        QTimer::singleShot(script[split] == Pause ? PauseMs : 20, this,
                           [this, &session, rest = script.mid(split + 1)] { play(session, rest); });
        return;
    }
    if (close >= 0) {
        socket->write(script.left(close));
        socket->disconnectFromHost();
        return;
    }
    socket->write(script);
}

// Keeps the client's way filled with the Endless part, a little ahead of what it takes.
void ScriptedSmtpServer::stream(Session& session)
{
    QTcpSocket* socket = session.socket;
    if (!session.streaming || !socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    while (socket->bytesToWrite() < StreamAhead) {
        if (session.streamed >= EndlessLimit) {
            session.streaming = false;
            return;
        }
        socket->write(session.endlessPart);
        session.streamed += session.endlessPart.size();
    }
}

void ScriptedSmtpServer::readLines(Session& session)
{
    QTcpSocket* socket = session.socket;
    if (!socket)
        return;
    const QByteArray bytes = socket->readAll();
    session.received += bytes;
    session.pending += bytes;
    for (;;) {
        if (session.inMessage && !session.pending.isEmpty() && !session.replies.isEmpty() &&
            session.replies.constFirst() == QByteArray(1, Close)) {
            session.replies.removeFirst();
            socket->abort();
            session.closed = true;
            return;
        }
        qsizetype end = -1;
        if (session.inMessage) {
            if (session.pending.startsWith(".\r\n"))
                end = 0;
            else if (const qsizetype at = session.pending.indexOf("\r\n.\r\n"); at >= 0)
                end = at + 2;
            if (end < 0)
                return;
            session.pending.remove(0, end + 3);
            session.inMessage = false;
        } else {
            end = session.pending.indexOf("\r\n");
            if (end < 0)
                return;
            session.pending.remove(0, end + 2);
        }
        const QByteArray reply = session.replies.isEmpty() ? QByteArray() : session.replies.takeFirst();
        if (reply.startsWith("354"))
            session.inMessage = true;
        play(session, reply);
        if (!session.socket)
            return;
    }
}
