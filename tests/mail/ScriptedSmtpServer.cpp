#include "ScriptedSmtpServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

ScriptedSmtpServer::ScriptedSmtpServer(const QByteArray& greeting, const QList<QByteArray>& replies)
    : m_server(new QTcpServer(this)), m_greeting(greeting), m_replies(replies)
{
    connect(m_server, &QTcpServer::newConnection, this, &ScriptedSmtpServer::accept);
    m_server->listen(QHostAddress(QHostAddress::LocalHost), 0);
}

ScriptedSmtpServer::~ScriptedSmtpServer()
{
    if (m_client)
        m_client->abort();
}

quint16 ScriptedSmtpServer::port() const
{
    return m_server->serverPort();
}

void ScriptedSmtpServer::accept()
{
    QTcpSocket* socket = m_server->nextPendingConnection();
    if (m_client) {
        socket->abort();
        return;
    }
    m_client = socket;
    connect(socket, &QTcpSocket::readyRead, this, &ScriptedSmtpServer::readLines);
    connect(socket, &QTcpSocket::disconnected, this, [this] { m_closed = true; });
    play(m_greeting);
}

void ScriptedSmtpServer::play(QByteArray script)
{
    if (!m_client)
        return;
    const qsizetype split = script.indexOf(Split);
    const qsizetype close = script.indexOf(Close);
    if (split >= 0 && (close < 0 || split < close)) {
        m_client->write(script.left(split));
        m_client->flush();
        QTimer::singleShot(20, this, [this, rest = script.mid(split + 1)] { play(rest); });
        return;
    }
    if (close >= 0) {
        m_client->write(script.left(close));
        m_client->disconnectFromHost();
        return;
    }
    m_client->write(script);
}

void ScriptedSmtpServer::readLines()
{
    const QByteArray bytes = m_client->readAll();
    m_received += bytes;
    m_pending += bytes;
    for (;;) {
        if (m_inMessage && !m_pending.isEmpty() && !m_replies.isEmpty() && m_replies.constFirst() == QByteArray(1, Close)) {
            m_replies.removeFirst();
            m_client->abort();
            m_closed = true;
            return;
        }
        qsizetype end = -1;
        if (m_inMessage) {
            if (m_pending.startsWith(".\r\n"))
                end = 0;
            else if (const qsizetype at = m_pending.indexOf("\r\n.\r\n"); at >= 0)
                end = at + 2;
            if (end < 0)
                return;
            m_pending.remove(0, end + 3);
            m_inMessage = false;
        } else {
            end = m_pending.indexOf("\r\n");
            if (end < 0)
                return;
            m_pending.remove(0, end + 2);
        }
        const QByteArray reply = m_replies.isEmpty() ? QByteArray() : m_replies.takeFirst();
        if (reply.startsWith("354"))
            m_inMessage = true;
        play(reply);
        if (!m_client)
            return;
    }
}
