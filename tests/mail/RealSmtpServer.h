#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// The npm smtp-server of tests/smtp, started on a free port of 127.0.0.1 for one
// test. It accepts the given login (optional), refuses recipients whose address
// contains "refused", and reports every message it received, parsed by mailparser.
class RealSmtpServer
{
public:
    // `options`: see tests/smtp/server.js (TLS mode and certificate, offered
    // login mechanisms, the injecting server).
    RealSmtpServer(const QString& user, const QString& password, const QJsonObject& options = {});
    ~RealSmtpServer();

    // Empty when the server runs; otherwise why it could not be started.
    const QString& failure() const { return m_failure; }
    quint16 port() const { return m_port; }
    // Waits (bounded) until `count` messages have arrived; returns those there are.
    QList<QJsonObject> waitForMessages(int count);
    // Every other event so far ("connect", "command", "auth", "close"), in order.
    const QList<QJsonObject>& events() const { return m_events; }
    // Waits (bounded) until the client's connection has closed `count` times.
    bool waitForCloses(int count);
    // Connections accepted so far, and the names of the commands received.
    int connections() const;
    QStringList commands() const;

private:
    void readOutput();

    QProcess m_process;
    QByteArray m_buffer;
    QList<QJsonObject> m_messages;
    QList<QJsonObject> m_events;
    QString m_failure;
    quint16 m_port = 0;
};
