#pragma once

#include "SmtpProt.h"
#include "TaskMailer.h"

#include <QObject>
#include <functional>

// Sends one task's mail without waiting anywhere: Open, Mail and Quit follow
// one another from the client's OnRequestDone, so the send goes on in the
// program's one event loop whatever dialog is open meanwhile. This is the one
// way the program sends a task's mail: the checks before connecting
// (checkBeforeSending), the session, and the judgement of how it ended
// (outcomeOfSession). A session that hangs is cut off by the client's own
// time-outs.
class TaskMailJob : public QObject
{
    Q_OBJECT
public:
    explicit TaskMailJob(QObject* parent = nullptr);
    ~TaskMailJob() override;

    // The job's client, with the fixed settings of SetupSyncSmtpCli1 (tests
    // point its Port elsewhere).
    TSmtpCli& client() { return m_client; }

    // The client's Timeout: seconds each step of the session may wait without
    // progress before it is cut off as "426 Timeout"; 0: no limit. The reply
    // to the message's final "." may take the client's FinalReplyTimeout.
    int timeout() const { return m_client.Timeout(); }
    void setTimeout(int seconds) { m_client.setTimeout(seconds); }

    bool busy() const { return bool(m_done); }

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
    // called. Nothing happens when nothing runs.
    void cancel();

private:
    enum class Step
    {
        Idle,
        Clearing, // a session left over is being dropped
        Opening,
        Mailing,
        Quitting,
    };
    void openWhenClear();
    void open();
    void onRequestDone(TSmtpRequest request, quint16 error);
    void failFromClient();
    // A failed mail whose final "." went out unanswered may have been kept.
    void markMaybeDelivered();
    void quitOrFinish();
    void finishLater(const MailOutcome& outcome);
    void finish();

    TSmtpCli m_client;
    std::function<void(const MailOutcome&)> m_done;
    std::function<void()> m_handedOver;
    Step m_step = Step::Idle;
    bool m_testOnly = false; // startTest: the session ends after the login
    quint64 m_run = 0;       // counts the runs started and given up
    MailOutcome m_outcome;
    MailSettings m_settings; // of the send under way, for its failure text
};
