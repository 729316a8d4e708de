#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

// The npm smtp-server of tests/smtp, started on a free port of 127.0.0.1 for one
// test. It accepts the given login (optional), refuses recipients whose address
// contains "refused", and reports every message it received, parsed by mailparser.
class RealSmtpServer
{
public:
    RealSmtpServer(const QString& user, const QString& password);
    ~RealSmtpServer();

    // Empty when the server runs; otherwise why it could not be started.
    const QString& failure() const { return m_failure; }
    quint16 port() const { return m_port; }
    // Waits (bounded) until `count` messages have arrived; returns those there are.
    QList<QJsonObject> waitForMessages(int count);

private:
    void readOutput();

    QProcess m_process;
    QByteArray m_buffer;
    QList<QJsonObject> m_messages;
    QString m_failure;
    quint16 m_port = 0;
};
