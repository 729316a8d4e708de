#include "TaskMailJob.h"

#include <QFileInfo>

// Counts every command and message line as progress, so that a long message
// is limited per line, not as a whole. Replies are no progress: a server that
// sends continuation lines without end is cut off. The client's own events
// stay free for whoever watches the session.
class TaskMailJob::GuardedClient : public TSmtpCli
{
public:
    explicit GuardedClient(quint64& progress, QObject* parent) : TSmtpCli(parent), m_progress(progress) {}

protected:
    void FireGetData(int LineNum, QByteArray& MsgLine, int MaxLen, bool& More) override
    {
        TSmtpCli::FireGetData(LineNum, MsgLine, MaxLen, More);
        ++m_progress;
    }
    void FireCommand(const QByteArray& Msg) override
    {
        TSmtpCli::FireCommand(Msg);
        ++m_progress;
    }

private:
    quint64& m_progress;
};

TaskMailJob::TaskMailJob(QObject* parent) : QObject(parent), m_client(*new GuardedClient(m_progress, this))
{
    m_client.setLocalAddr("0.0.0.0");
    m_client.setPort("25");
    m_client.setCharSet("GB2312");
    m_client.setContentType(smtpPlainText);
    m_client.setOwnHeaders(false);
    m_client.setAuthType(smtpAuthNone);
    m_client.setTag(0);
    m_client.setTimeout(m_timeout);
    m_client.OnRequestDone = [this](QObject*, TSmtpRequest request, quint16 error) { onRequestDone(request, error); };
    m_guard.setInterval(1000);
    connect(&m_guard, &QTimer::timeout, this, &TaskMailJob::checkProgress);
}

TaskMailJob::~TaskMailJob()
{
    // No completion reaches a caller that is going away with this job.
    m_client.OnRequestDone = nullptr;
    if (m_client.Connected())
        m_client.Abort();
}

void TaskMailJob::start(const MailSettings& settings, const TaskMail& mail,
                        std::function<void(const MailOutcome&)> done)
{
    MailOutcome refused;
    refused.kind = MailOutcome::Kind::Failed;
    refused.code = 426;
    refused.transient = true;
    refused.reason = "426 A send is already under way";
    if (busy()) {
        QTimer::singleShot(0, this, [done = std::move(done), refused] { done(refused); });
        return;
    }
    m_done = std::move(done);
    m_settings = settings;
    m_outcome = MailOutcome();
    m_timedOut = false;
    m_aborted = false;
    if (mail.recipients.isEmpty()) {
        finishLater(MailOutcome());
        return;
    }
    if (CarriesLineBreak(settings, mail)) {
        finishLater(LineBreakOutcome());
        return;
    }
    // The checks SendTaskMail makes before it connects: no later attempt mends these.
    QString problem;
    TaskRecipients(mail, problem);
    const QByteArray attachment = TCustomSmtpClient::TrimText(mail.attachmentPath);
    if (problem.isEmpty() && !attachment.isEmpty())
        problem = AttachmentProblem(attachment);
    if (!problem.isEmpty() && !attachment.isEmpty() && problem == AttachmentProblem(attachment))
        problem.clear(); // told below with the file's name, as before
    if (!problem.isEmpty()) {
        MailOutcome refused;
        refused.kind = MailOutcome::Kind::Failed;
        refused.code = 500;
        refused.reason = "500 " + problem.toLocal8Bit();
        finishLater(refused);
        return;
    }
    if (!attachment.isEmpty() && !QFileInfo(QString::fromLocal8Bit(attachment)).isReadable()) {
        // Sent without it, the mail would not be what the task says; no
        // later attempt mends it.
        MailOutcome missing;
        missing.kind = MailOutcome::Kind::Failed;
        missing.code = 554;
        missing.reason = "554 The attachment " + mail.attachmentPath + " cannot be read";
        finishLater(missing);
        return;
    }
    FillTaskMailClient(m_client, settings, mail);
    m_client.setTag(0);
    m_sinceProgress.start();
    m_progressSeen = m_progress;
    if (m_timeout > 0)
        m_guard.start();
    if (m_client.Connected() || m_client.State() != smtpReady) {
        // A session left over: dropped, and the new one opens once the
        // closing has been handled (its late events find the job clearing).
        m_step = Step::Clearing;
        m_client.Abort();
        openWhenClear();
        return;
    }
    open();
}

void TaskMailJob::openWhenClear()
{
    if (m_step != Step::Clearing)
        return; // given up meanwhile
    if (m_client.Connected() || m_client.State() != smtpReady) {
        QTimer::singleShot(10, this, &TaskMailJob::openWhenClear);
        return;
    }
    open();
}

void TaskMailJob::open()
{
    m_step = Step::Opening;
    try {
        m_client.Open();
    } catch (const std::exception& e) {
        // The request could not start.
        m_step = Step::Idle;
        m_guard.stop();
        MailOutcome outcome = FailureOutcomeOf(m_client, m_settings);
        if (m_client.ErrorMessage().isEmpty())
            outcome.reason = e.what();
        finishLater(outcome);
    }
}

void TaskMailJob::onRequestDone(TSmtpRequest request, quint16 error)
{
    // The end of a request dropped by Abort comes later, from the event loop,
    // and may fall into the next step or the next session: only the end of
    // the request the job is waiting for counts.
    const TSmtpRequest awaited = m_step == Step::Opening    ? smtpRqOpen
                                 : m_step == Step::Mailing  ? smtpRqMail
                                 : m_step == Step::Quitting ? smtpRqQuit
                                                            : TSmtpRequest(-1);
    if (request != awaited)
        return;
    switch (m_step) {
    case Step::Idle:
    case Step::Clearing:
        return;
    case Step::Opening:
        if (error != 0) {
            failFromClient();
            quitOrFinish();
            return;
        }
        m_step = Step::Mailing;
        try {
            m_client.Mail();
        } catch (...) {
            failFromClient();
            quitOrFinish();
        }
        return;
    case Step::Mailing:
        if (error == 0) {
            m_client.setTag(8);
            m_outcome = MailOutcome();
            m_outcome.kind = MailOutcome::Kind::Sent;
        } else {
            failFromClient();
        }
        quitOrFinish();
        return;
    case Step::Quitting:
        // The mail's fate was settled before QUIT; its reply changes nothing,
        // and a server that keeps the line open after it is left.
        if (m_client.Connected())
            m_client.Abort();
        finish();
        return;
    }
}

void TaskMailJob::failFromClient()
{
    if (m_timedOut) {
        m_outcome = MailOutcome();
        m_outcome.kind = MailOutcome::Kind::Failed;
        m_outcome.code = 426;
        m_outcome.transient = true;
        m_outcome.reason = "426 Timeout";
        return;
    }
    m_outcome = FailureOutcomeOf(m_client, m_settings);
}

void TaskMailJob::quitOrFinish()
{
    if (m_client.Connected() && !m_timedOut) {
        m_step = Step::Quitting;
        try {
            m_client.Quit();
            return;
        } catch (const std::exception& e) {
            // Could not say goodbye: drop the line below.
        }
    }
    if (m_client.Connected())
        m_client.Abort();
    finish();
}

void TaskMailJob::finishLater(const MailOutcome& outcome)
{
    m_outcome = outcome;
    QTimer::singleShot(0, this, [this] { finish(); });
}

void TaskMailJob::finish()
{
    m_step = Step::Idle;
    m_guard.stop();
    if (!m_done)
        return;
    auto done = std::exchange(m_done, nullptr);
    done(m_outcome);
}

void TaskMailJob::checkProgress()
{
    if (m_aborted) {
        // The abort a tick ago should have ended the request; it did not.
        if (m_step != Step::Quitting)
            failFromClient();
        if (m_client.Connected())
            m_client.Abort();
        finish();
        return;
    }
    if (m_progress != m_progressSeen) {
        m_progressSeen = m_progress;
        m_sinceProgress.restart();
        return;
    }
    if (m_step == Step::Idle || m_sinceProgress.elapsed() < qint64(m_timeout) * 1000)
        return;
    // Abort ends the running request through the closing: its end follows
    // from the event loop and finishes the job (a hanging QUIT leaves the
    // mail's outcome as it was). Finishing before that end has come would
    // let it fall into the next session.
    m_timedOut = m_step != Step::Quitting;
    m_aborted = true;
    m_client.Abort();
}
