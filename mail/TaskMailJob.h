#pragma once

#include "SmtpCli.h"
#include "TaskMailer.h"

#include <QObject>
#include <QTimer>
#include <functional>

// Sends one task's mail without waiting anywhere: Open, Mail and Quit follow
// one another from the client's OnRequestDone, so the send goes on in the
// program's one event loop whatever dialog is open meanwhile. This is the one
// way the program sends a task's mail: the checks before connecting
// (checkBeforeSending), the session, and the judgement of how it ended
// (outcomeOfSession). A session that hangs is cut off by the client's own
// time-outs.
//
// Mails that follow one another share one session: after a mail the
// connection stays open for HoldMs; a mail started meanwhile for the same
// server and login opens its transaction with RSET (RFC 5321 4.1.1.5), so
// nothing of the mail before it, a refusal included, carries over. A held
// session that turns out broken (RSET not answered 250, or the connection
// gone before the message was handed over) is given up and one new
// connection is opened for that mail. With nothing more to send, the
// session is closed with QUIT.
//
// "自动" against a server that says nothing after the connection is made
// tries once more with TLS from the first byte (a port such as 465); when
// that works, later mails to that server and port start with TLS at once.
// When it does not, the failure tells the user to choose SSL/TLS, unless the
// TLS attempt failed on the certificate, which it then names.
class TaskMailJob : public QObject
{
    Q_OBJECT
public:
    explicit TaskMailJob(QObject* parent = nullptr);
    ~TaskMailJob() override;

    // The job's client, with the fixed settings of setupSyncSmtpCli1 (tests
    // point its Port elsewhere).
    TSmtpCli& client() { return m_client; }

    // The client's Timeout: seconds each step of the session may wait without
    // progress before it is cut off as "426 Timeout"; 0: no limit. The reply
    // to the message's final "." may take the client's finalReplyTimeout.
    int timeout() const { return m_client.Timeout(); }
    void setTimeout(int seconds) { m_client.setTimeout(seconds); }

    bool busy() const { return bool(m_done); }

    // How long a session stays open after a mail for the next one; 0: QUIT
    // right after each mail, before its outcome is told.
    static constexpr int DefaultHoldMs = 1500;
    int holdMs() const { return m_holdMs; }
    void setHoldMs(int ms) { m_holdMs = ms; }
    // Connections this job has opened (a held session counts once).
    int connectionsOpened() const { return m_connectionsOpened; }
    // A session is held open for the next mail.
    bool holding() const { return m_step == Step::Holding; }

    // Starts the send. `done` is called exactly once with the outcome, always
    // from the event loop, never inside start(). What checkBeforeSending
    // refuses ends there, without a connection.
    // Must not be called while busy() (it then fails at once with 426).
    // `handedOver` is called just before the message's final "." is written
    // (see TCustomSmtpClient::OnHandOver); a failure after that without the
    // server's reply ends with maybeDelivered.
    void start(const MailSettings& settings, const TaskMail& mail, std::function<void(const MailOutcome&)> done,
               std::function<void()> handedOver = {});

    // The settings dialog's test on the same engine: connects, secures the
    // connection and logs in (when settings.ifauth) as a send would, then
    // QUITs; sends no mail. `done` gets Sent when all of it worked, otherwise
    // the failure as a send tells it; always from the event loop. Must not be
    // called while busy() (it then fails at once with 426).
    void startTest(const MailSettings& settings, std::function<void(const MailOutcome&)> done);

    // Gives up what runs: the connection is dropped and `done` is never
    // called. Nothing happens when nothing runs. A held session is dropped.
    void cancel();

private:
    enum class Step
    {
        Idle,
        Clearing, // a session left over is being dropped
        Opening,
        Resetting, // RSET on a held session, before the next mail
        Mailing,
        Quitting,
        Holding, // a session kept open for the next mail
        Closing, // QUIT of a held session nobody needed
    };
    // What a session was opened with: a mail may use it only when its
    // settings give the same.
    struct SessionKey
    {
        QByteArray host, port, username, password;
        TSmtpSecurity security = smtpSecurityAuto;
        TSmtpAuthType auth = smtpAuthNone;
        QString cafile;
        bool operator==(const SessionKey&) const = default;
    };
    SessionKey keyOfClient() const;
    // Opens a new connection for the mail, dropping what is left of the old one.
    void reconnect();
    void mail();
    // After a mail: hold the session for the next one, or end it.
    void holdOrQuit();
    void closeHeld();
    void openWhenClear();
    void open();
    void onRequestDone(TSmtpRequest request, quint16 error);
    void failFromClient();
    // A failed mail whose final "." went out unanswered may have been kept.
    void markMaybeDelivered();
    void quitOrFinish();
    void finishLater(const MailOutcome& outcome);
    void finish(Step after = Step::Idle);

    TSmtpCli m_client;
    std::function<void(const MailOutcome&)> m_done;
    std::function<void()> m_handedOver;
    Step m_step = Step::Idle;
    bool m_testOnly = false; // startTest: the session ends after the login
    quint64 m_run = 0;       // counts the runs started and given up
    MailOutcome m_outcome;
    MailSettings m_settings; // of the send under way, for its failure text
    int m_holdMs = DefaultHoldMs;
    QTimer* m_holdTimer = nullptr;
    SessionKey m_sessionKey; // of the open session
    bool m_reused = false;   // the mail under way runs on a held session
    bool m_handed = false;   // its final "." has gone out
    int m_connectionsOpened = 0;
    // "自动" found this host and port to speak TLS from the first byte.
    QByteArray m_implicitTlsHost, m_implicitTlsPort;
    bool m_tlsRetry = false;     // the mail under way tries TLS after a silent server
    MailOutcome m_silentOutcome; // what the silent server's attempt ended with
};
