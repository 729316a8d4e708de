#pragma once

#include "SmtpProt.h"
#include "TaskMailer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

// Sends one task's mail without waiting anywhere: Open, Mail and Quit follow
// one another from the client's OnRequestDone, so the send goes on in the
// program's one event loop whatever dialog is open meanwhile. The client is
// filled from the settings and the mail as SendTaskMail fills its own.
class TaskMailJob : public QObject
{
    Q_OBJECT
public:
    explicit TaskMailJob(QObject* parent = nullptr);
    ~TaskMailJob() override;

    // The job's client, with the fixed settings of SetupSyncSmtpCli1 (tests
    // point its Port elsewhere).
    TSmtpCli& client() { return m_client; }

    // Seconds the session may go without any progress (a command, a reply, a
    // line of the message) before it is cut off as "426 Timeout"; 0: no limit.
    int timeout() const { return m_timeout; }
    void setTimeout(int seconds)
    {
        m_timeout = seconds;
        m_client.setTimeout(seconds);
    }

    bool busy() const { return bool(m_done); }

    // Starts the send. `done` is called exactly once with the outcome, always
    // from the event loop, never inside start(). No recipient: Nothing, at
    // once. A line break in a header text: the failure LineBreakOutcome().
    // Must not be called while busy() (it then fails at once with 426).
    void start(const MailSettings& settings, const TaskMail& mail, std::function<void(const MailOutcome&)> done);

private:
    enum class Step
    {
        Idle,
        Clearing, // a session left over is being dropped
        Opening,
        Mailing,
        Quitting,
    };
    class GuardedClient;

    void openWhenClear();
    void open();
    void onRequestDone(TSmtpRequest request, quint16 error);
    void failFromClient();
    void quitOrFinish();
    void finishLater(const MailOutcome& outcome);
    void finish();
    void checkProgress();

    TSmtpCli& m_client;
    std::function<void(const MailOutcome&)> m_done;
    Step m_step = Step::Idle;
    MailOutcome m_outcome;
    MailSettings m_settings; // of the send under way, for its failure text
    int m_timeout = 15;
    // The guard of a session that hangs: a tick a second looks whether
    // anything moved since the last one.
    QTimer m_guard;
    QElapsedTimer m_sinceProgress;
    quint64 m_progress = 0;
    quint64 m_progressSeen = 0;
    bool m_timedOut = false;
    bool m_aborted = false;
};
