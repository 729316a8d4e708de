#include "TaskMailJob.h"

#include "SendFailure.h"

#include <QTimer>

TaskMailJob::TaskMailJob(QObject* parent) : QObject(parent)
{
    m_client.setLocalAddr("0.0.0.0");
    m_client.setPort("25");
    m_client.setCharSet("GB2312");
    m_client.setContentType(smtpPlainText);
    m_client.setOwnHeaders(false);
    m_client.setAuthType(smtpAuthNone);
    m_client.setTag(0);
    m_client.setEhloAlways(true);
    m_client.OnRequestDone = [this](QObject*, TSmtpRequest request, quint16 error) { onRequestDone(request, error); };
    m_client.OnHandOver = [this](QObject*) {
        if (m_step == Step::Mailing && m_handedOver)
            m_handedOver();
    };
}

TaskMailJob::~TaskMailJob()
{
    // No completion reaches a caller that is going away with this job.
    m_client.OnRequestDone = nullptr;
    if (m_client.Connected())
        m_client.Abort();
}

void TaskMailJob::start(const MailSettings& settings, const TaskMail& mail,
                        std::function<void(const MailOutcome&)> done, std::function<void()> handedOver)
{
    if (busy()) {
        const MailOutcome busyOutcome = failureOutcome(FailureCause::Busy, 426, settings);
        QTimer::singleShot(0, this, [done = std::move(done), busyOutcome] { done(busyOutcome); });
        return;
    }
    m_done = std::move(done);
    m_handedOver = std::move(handedOver);
    ++m_run;
    m_settings = settings;
    m_outcome = MailOutcome();
    m_testOnly = false;
    if (mail.recipients.isEmpty()) {
        finishLater(MailOutcome());
        return;
    }
    // Refusals that no later attempt mends, before any connection.
    if (const std::optional<MailOutcome> refused = checkBeforeSending(settings, mail)) {
        finishLater(*refused);
        return;
    }
    FillTaskMailClient(m_client, settings, mail);
    m_client.setTag(0);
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

void TaskMailJob::startTest(const MailSettings& settings, std::function<void(const MailOutcome&)> done)
{
    if (busy()) {
        const MailOutcome busyOutcome = failureOutcome(FailureCause::Busy, 426, settings);
        QTimer::singleShot(0, this, [done = std::move(done), busyOutcome] { done(busyOutcome); });
        return;
    }
    m_done = std::move(done);
    ++m_run;
    m_settings = settings;
    m_outcome = MailOutcome();
    m_testOnly = true;
    // The connection and the login exactly as a send makes them.
    FillTaskMailClient(m_client, settings, TaskMail{});
    m_client.setTag(0);
    if (m_client.Connected() || m_client.State() != smtpReady) {
        m_step = Step::Clearing;
        m_client.Abort();
        openWhenClear();
        return;
    }
    open();
}

void TaskMailJob::cancel()
{
    ++m_run;
    m_done = nullptr;
    m_step = Step::Idle;
    if (m_client.Connected() || m_client.State() != smtpReady)
        m_client.Abort();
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
    } catch (const std::exception&) {
        // The request could not start.
        m_step = Step::Idle;
        finishLater(FailureOutcomeOf(m_client, m_settings));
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
        if (m_testOnly) {
            m_outcome = MailOutcome();
            m_outcome.kind = MailOutcome::Kind::Sent;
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
        if (error == 0)
            m_client.setTag(8);
        m_outcome = outcomeOfSession(m_client, m_settings, error == 0);
        if (error != 0)
            markMaybeDelivered();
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
    m_outcome = FailureOutcomeOf(m_client, m_settings);
    markMaybeDelivered();
}

void TaskMailJob::markMaybeDelivered()
{
    if (m_step == Step::Mailing && m_outcome.kind == MailOutcome::Kind::Failed && m_client.FinalReplyMissing()) {
        // Another copy could reach the recipients twice.
        m_outcome.maybeDelivered = true;
        m_outcome.transient = false;
    }
}

void TaskMailJob::quitOrFinish()
{
    if (m_client.Connected()) {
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
    // A run given up meanwhile (cancel, then maybe a new start) is not finished by it.
    QTimer::singleShot(0, this, [this, run = m_run] {
        if (run == m_run)
            finish();
    });
}

void TaskMailJob::finish()
{
    m_step = Step::Idle;
    m_handedOver = nullptr;
    if (!m_done)
        return;
    auto done = std::exchange(m_done, nullptr);
    done(m_outcome);
}
