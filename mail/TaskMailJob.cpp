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
        if (m_step != Step::Mailing)
            return;
        m_handed = true;
        if (m_handedOver)
            m_handedOver();
    };
    m_holdTimer = new QTimer(this);
    m_holdTimer->setSingleShot(true);
    connect(m_holdTimer, &QTimer::timeout, this, &TaskMailJob::closeHeld);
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
    const bool held = m_step == Step::Holding;
    m_holdTimer->stop();
    fillTaskMailClient(m_client, settings, mail);
    m_client.setTag(0);
    m_handed = false;
    m_tlsRetry = false;
    if (m_client.security() == smtpSecurityAuto && !m_implicitTlsHost.isEmpty() &&
        m_client.Host() == m_implicitTlsHost && m_client.Port() == m_implicitTlsPort)
        m_client.setSecurity(smtpSecurityTls);
    m_reused = held && m_client.Connected() && m_client.State() == smtpReady && keyOfClient() == m_sessionKey;
    if (m_reused) {
        // The held session: RSET clears whatever the mail before left.
        m_step = Step::Resetting;
        try {
            m_client.Rset();
        } catch (const std::exception&) {
            reconnect();
        }
        return;
    }
    reconnect();
}

void TaskMailJob::reconnect()
{
    m_reused = false;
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

TaskMailJob::SessionKey TaskMailJob::keyOfClient() const
{
    return SessionKey{m_client.Host(),     m_client.Port(),     m_client.Username(), m_client.Password(),
                      m_client.security(), m_client.AuthType(), m_client.caFile()};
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
    m_tlsRetry = false;
    m_holdTimer->stop();
    // The connection and the login exactly as a send makes them.
    fillTaskMailClient(m_client, settings, TaskMail{});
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
    m_holdTimer->stop();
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
        ++m_connectionsOpened;
        m_client.Open();
    } catch (const std::exception&) {
        // The request could not start.
        m_step = Step::Idle;
        finishLater(failureOutcomeOf(m_client, m_settings));
    }
}

void TaskMailJob::onRequestDone(TSmtpRequest request, quint16 error)
{
    // The end of a request dropped by Abort comes later, from the event loop,
    // and may fall into the next step or the next session: only the end of
    // the request the job is waiting for counts.
    const TSmtpRequest awaited = m_step == Step::Opening                               ? smtpRqOpen
                                 : m_step == Step::Resetting                           ? smtpRqRset
                                 : m_step == Step::Mailing                             ? smtpRqMail
                                 : m_step == Step::Quitting || m_step == Step::Closing ? smtpRqQuit
                                                                                       : TSmtpRequest(-1);
    if (request != awaited)
        return;
    switch (m_step) {
    case Step::Idle:
    case Step::Clearing:
    case Step::Holding:
        return;
    case Step::Opening:
        if (error != 0 && !m_testOnly && !m_tlsRetry && m_client.greetingTimedOut() &&
            m_client.security() == smtpSecurityAuto) {
            // Silent in plain text: perhaps it waits for a TLS handshake.
            m_silentOutcome = failureOutcomeOf(m_client, m_settings);
            m_tlsRetry = true;
            m_client.setSecurity(smtpSecurityTls);
            reconnect();
            return;
        }
        if (error != 0) {
            failFromClient();
            if (m_settings.security == smtpSecurityAuto)
                m_implicitTlsHost.clear(); // found again when it is so
            if (m_tlsRetry) {
                // Not TLS either: the hint to choose; a certificate that
                // failed is named instead.
                if (!m_client.ErrorMessage().startsWith("500 TLS failed"))
                    m_outcome = m_silentOutcome;
            }
            quitOrFinish();
            return;
        }
        if (m_tlsRetry) {
            m_implicitTlsHost = m_client.Host();
            m_implicitTlsPort = m_client.Port();
        }
        m_sessionKey = keyOfClient();
        if (m_testOnly) {
            m_outcome = MailOutcome();
            m_outcome.kind = MailOutcome::Kind::Sent;
            quitOrFinish();
            return;
        }
        mail();
        return;
    case Step::Resetting:
        if (error != 0) {
            // The held session is broken (closed by the server meanwhile, or
            // it no longer answers): the mail goes on a new connection.
            reconnect();
            return;
        }
        mail();
        return;
    case Step::Mailing:
        if (error != 0 && m_reused && !m_handed && !m_client.Connected()) {
            // The held session broke before anything of this mail was handed
            // over: one new connection for it.
            reconnect();
            return;
        }
        if (error == 0)
            m_client.setTag(8);
        m_outcome = outcomeOfSession(m_client, m_settings, error == 0);
        if (error != 0)
            markMaybeDelivered();
        holdOrQuit();
        return;
    case Step::Quitting:
        // The mail's fate was settled before QUIT; its reply changes nothing,
        // and a server that keeps the line open after it is left.
        if (m_client.Connected())
            m_client.Abort();
        finish();
        return;
    case Step::Closing:
        if (m_client.Connected())
            m_client.Abort();
        m_step = Step::Idle;
        return;
    }
}

void TaskMailJob::mail()
{
    m_step = Step::Mailing;
    try {
        m_client.Mail();
    } catch (...) {
        failFromClient();
        quitOrFinish();
    }
}

void TaskMailJob::holdOrQuit()
{
    // Only a session that is whole and idle is kept: not one whose message
    // went out unanswered or that the client dropped.
    if (m_holdMs <= 0 || !m_client.Connected() || m_client.State() != smtpReady || m_outcome.maybeDelivered) {
        quitOrFinish();
        return;
    }
    m_holdTimer->start(m_holdMs);
    finish(Step::Holding);
}

void TaskMailJob::closeHeld()
{
    if (m_step != Step::Holding)
        return;
    if (!m_client.Connected()) {
        m_step = Step::Idle; // the server closed it meanwhile
        return;
    }
    m_step = Step::Closing;
    try {
        m_client.Quit();
    } catch (const std::exception&) {
        m_client.Abort();
        m_step = Step::Idle;
    }
}

void TaskMailJob::failFromClient()
{
    m_outcome = failureOutcomeOf(m_client, m_settings);
    markMaybeDelivered();
}

void TaskMailJob::markMaybeDelivered()
{
    if (m_step == Step::Mailing && m_outcome.kind == MailOutcome::Kind::Failed && m_client.finalReplyMissing()) {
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
        // A mail refused before connecting leaves a held session as it is.
        if (run == m_run)
            finish(m_step == Step::Holding || m_step == Step::Closing ? m_step : Step::Idle);
    });
}

void TaskMailJob::finish(Step after)
{
    // Set before `done`, which may start the next mail at once.
    m_step = after;
    m_handedOver = nullptr;
    if (!m_done)
        return;
    auto done = std::exchange(m_done, nullptr);
    done(m_outcome);
}
