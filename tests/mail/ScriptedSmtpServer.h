#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// A loopback SMTP server that plays a script, for protocol tests. It accepts one
// connection on a free port of 127.0.0.1, sends the greeting, and answers each
// line the client sends with the next reply of the script; after a reply that
// starts with "354" everything up to the "." line counts as one line.
//
// Markers inside a greeting or reply: Split sends the part after it a moment
// later (a reply that arrives over several reads); Close closes the connection
// once the part before it is sent. A reply of Close alone given for the message
// after DATA closes as soon as the first message bytes arrive. An empty reply
// sends nothing (a server that stalls).
class ScriptedSmtpServer : public QObject
{
    Q_OBJECT

public:
    static constexpr char Split = '\x01';
    static constexpr char Close = '\x02';

    ScriptedSmtpServer(const QByteArray& greeting, const QList<QByteArray>& replies);
    ~ScriptedSmtpServer() override;

    quint16 port() const;
    // Every byte the client has sent so far.
    const QByteArray& received() const { return m_received; }
    bool connectionClosed() const { return m_closed; }

private:
    void accept();
    void readLines();
    void play(QByteArray script);

    QTcpServer* m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_greeting;
    QList<QByteArray> m_replies;
    QByteArray m_received;
    QByteArray m_pending;
    bool m_inMessage = false;
    bool m_closed = false;
};
