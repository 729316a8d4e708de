#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// A loopback SMTP server that plays scripts, for protocol tests. It listens on a
// free port of 127.0.0.1 and plays one script per connection, in the order the
// connections come (the constructor's script first, then those of addSession);
// a connection beyond the last script is dropped at once. For each connection it
// sends the greeting and answers each line the client sends with the next reply
// of the script; after a reply that starts with "354" everything up to the "."
// line counts as one line.
//
// Markers inside a greeting or reply: Split sends the part after it a moment
// later (a reply that arrives over several reads); Close closes the connection
// once the part before it is sent; Endless sends the part before it, then the
// part after it over and over, as fast as the client takes it, until the client
// closes the connection (or, as a safety net, after EndlessLimit bytes). A reply
// of Close alone given for the message after DATA closes as soon as the first
// message bytes arrive. An empty reply sends nothing (a server that stalls).
class ScriptedSmtpServer : public QObject
{
    Q_OBJECT

public:
    static constexpr char Split = '\x01';
    static constexpr char Close = '\x02';
    static constexpr char Endless = '\x03';
    // Like Split, but the rest follows after PauseMs (a server slower than
    // the client's Timeout of 1 s).
    static constexpr char Pause = '\x04';
    static constexpr int PauseMs = 1500;
    static constexpr qint64 EndlessLimit = qint64(1) << 30;

    ScriptedSmtpServer(const QByteArray& greeting, const QList<QByteArray>& replies);
    ~ScriptedSmtpServer() override;

    // Adds the script of the next connection.
    void addSession(const QByteArray& greeting, const QList<QByteArray>& replies);
    // Plays `script` on connection `session` now, outside its replies: the
    // answer of a server that has been silent (after an empty reply) until
    // the test lets it speak.
    void playNow(int session, const QByteArray& script);

    quint16 port() const;
    // Connections accepted so far (dropped ones not counted).
    int sessionsStarted() const;
    // Every byte the client has sent so far on connection `session` (0: the first).
    QByteArray received(int session = 0) const;
    bool connectionClosed(int session = 0) const;
    // Bytes an Endless reply of that connection has sent, and whether the client
    // closed the connection while the stream was still going.
    qint64 streamed(int session = 0) const;
    bool closedWhileStreaming(int session = 0) const;

private:
    struct Session
    {
        QByteArray greeting;
        QList<QByteArray> replies;
        QPointer<QTcpSocket> socket;
        QByteArray received;
        QByteArray pending;
        bool inMessage = false;
        bool closed = false;
        QByteArray endlessPart;
        bool streaming = false;
        qint64 streamed = 0;
        bool closedWhileStreaming = false;
    };

    void accept();
    void readLines(Session& session);
    void play(Session& session, QByteArray script);
    void stream(Session& session);

    QTcpServer* m_server;
    // Stable addresses: the sessions are referred to from the sockets' handlers.
    QList<Session*> m_sessions;
    int m_accepted = 0;
};
