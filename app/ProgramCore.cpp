#include "ProgramCore.h"

#include "mail/SmtpProt.h"
#include "mail/TaskMailJob.h"
#include "mail/TaskMailer.h"
#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/DataFiles.h"
#include "platform/Prompts.h"
#include "platform/TextCodec.h"
#include "scheduler/TaskRule.h"
#include "store/DataFolder.h"
#include "store/RuleTail.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QMetaMethod>

ProgramCore::ProgramCore(AppServices services)
    : m_services(std::move(services)),
      m_settings(m_services.dataFolder, m_services.files, m_services.secrets, m_services.autostart),
      m_tasks(m_services.dataFolder, m_services.files, m_settings), m_ledger(m_services.dataFolder, m_services.files),
      m_outcomes(m_services.dataFolder, m_services.files),
      m_scheduler(std::make_unique<Scheduler>(m_tasks, m_ledger, m_settings.settings(), m_services.clock,
                                              m_services.prompts, m_services.powerOff,
                                              static_cast<SchedulerHost&>(*this))),
      m_mailJob(std::make_unique<TaskMailJob>())
{
    m_scheduler->setHolidays(&m_holidays);
    connect(m_scheduler.get(), &Scheduler::retryPlanned, this, &ProgramCore::onRetryPlanned);
    m_settings.setKeyring(m_services.keyring);
}

ProgramCore::~ProgramCore() = default;

void ProgramCore::start()
{
    // What a save cut short by a crash left behind goes first; the data
    // files themselves are whole.
    removeLeftoverTempFiles(m_services.files, m_services.dataFolder);
    // A stored password that cannot be opened and a list file that cannot
    // be read are reported; start-up goes on, and such a file is left alone
    // for the rest of the run.
    m_firstStart = !m_services.files.exists(m_settings.path());
    QStringList errors = m_settings.LoadSettings();
    errors += m_tasks.LoadTaskLists();
    errors += m_ledger.load();
    errors += m_outcomes.load();
    errors += m_holidays.load(m_services.files, holidayPath());
    m_scheduler->setOutcomes(&m_outcomes);
    emit listsRead();
    // Today's texts, then Timer1: ten seconds later the day is evaluated.
    m_scheduler->start();
    // Told in notices of their own, never in a box that would wait for the
    // user: the scheduler, the main window and a stop signal go on meanwhile.
    const bool told = isSignalConnected(QMetaMethod::fromSignal(&ProgramCore::startProblem));
    for (const QString& error : std::as_const(errors)) {
        if (told)
            emit startProblem(error);
        else
            m_services.prompts.error(error);
    }
    watchHolidays();
    // In the status bar: a box at every start of December would stand in
    // the way more than it helps, and the workdays go on Monday to Friday.
    if (const QString notice = m_holidays.missingYearNotice(m_services.clock.now().date()); !notice.isEmpty())
        emit statusTextChanged(toGbk(notice));
}

void ProgramCore::changeRule(int taskNumber, std::function<QString(TaskEntry&)> change)
{
    m_scheduler->whenIdle([this, taskNumber, change = std::move(change)] {
        const qsizetype i = m_tasks.pending().indexOfNumber(taskNumber);
        if (i < 0)
            return; // ran and left the list meanwhile
        TaskEntry entry = ParseTaskEntry(m_tasks.pending().line(i));
        if (const QString refusal = change(entry); !refusal.isEmpty()) {
            m_services.prompts.error(refusal);
            return;
        }
        try {
            m_tasks.ReplaceTask(taskNumber, entry, m_tasks.ReadTaskBody(taskNumber));
        } catch (const AppError& e) {
            m_services.prompts.error(e.text());
        }
    });
}

namespace {

// The tail of an entry's TimeText, changed by `change`; a text saying why not
// when the minute or the tail cannot be read.
QString changeTail(TaskEntry& entry, const std::function<void(RuleTail&)>& change)
{
    RuleTail tail;
    if (!ruleMinute(entry.timeText).isValid() || !readRuleTail(QByteArrayView(entry.timeText).sliced(5), &tail))
        return QStringLiteral("这个任务的时间“%1”无法识别，请先在编辑窗口中改正。").arg(fromGbk(entry.timeText));
    change(tail);
    entry.timeText = entry.timeText.left(5) + formatRuleTail(tail);
    return {};
}

} // namespace

void ProgramCore::togglePause(int taskNumber)
{
    changeRule(taskNumber,
               [](TaskEntry& entry) { return changeTail(entry, [](RuleTail& t) { t.paused = !t.paused; }); });
}

void ProgramCore::toggleSkipNext(int taskNumber)
{
    changeRule(taskNumber, [this](TaskEntry& entry) {
        RuleTail tail;
        if (entry.timeText.size() > 5)
            readRuleTail(QByteArrayView(entry.timeText).sliced(5), &tail);
        QDate skip;
        if (!tail.skip.isValid()) {
            // The day of the next run as it stands without a skip.
            const QList<QDateTime> next = nextRuns(entry, m_services.clock.now(), 1, &m_holidays);
            if (next.isEmpty())
                return QStringLiteral("这个任务以后不会再执行，没有可以跳过的一次。");
            skip = next.first().date();
        }
        return changeTail(entry, [skip](RuleTail& t) { t.skip = skip; });
    });
}

bool ProgramCore::prepareHolidayFile()
{
    try {
        HolidayCalendar::writeShipped(m_services.files, holidayPath());
        return true;
    } catch (const AppError& e) {
        m_services.prompts.error(e.text());
        return false;
    }
}

QString ProgramCore::holidayPath() const
{
    return QDir(m_services.dataFolder).filePath(HolidayFileName);
}

void ProgramCore::watchHolidays()
{
    // An editor that saves by renaming a new file into place replaces the
    // watched file; the folder's change notices catch that.
    m_holidayWatch = std::make_unique<QFileSystemWatcher>();
    m_holidayWatch->addPath(holidayPath());
    m_holidayWatch->addPath(m_services.dataFolder);
    const auto changed = [this] {
        const std::optional<QByteArray> now = readHolidayBytes();
        if (now == m_holidayBytes)
            return;
        reloadHolidays();
    };
    QObject::connect(m_holidayWatch.get(), &QFileSystemWatcher::fileChanged, changed);
    QObject::connect(m_holidayWatch.get(), &QFileSystemWatcher::directoryChanged, changed);
    m_holidayBytes = readHolidayBytes();
}

std::optional<QByteArray> ProgramCore::readHolidayBytes()
{
    try {
        return m_services.files.read(holidayPath());
    } catch (const AppError&) {
        return std::nullopt; // reloadHolidays() says why
    }
}

void ProgramCore::reloadHolidays()
{
    const QStringList errors = m_holidays.load(m_services.files, holidayPath());
    m_holidayBytes = readHolidayBytes();
    if (m_holidayWatch && !m_holidayWatch->files().contains(holidayPath()))
        m_holidayWatch->addPath(holidayPath());
    m_scheduler->holidaysChanged();
    for (const QString& error : errors)
        m_services.prompts.error(error);
}

TSmtpCli& ProgramCore::smtpClient()
{
    return m_mailJob->client();
}

void ProgramCore::askAutostartAtFirstStart()
{
    if (!m_firstStart)
        return;
    m_firstStart = false;
    const bool on =
        m_services.prompts.confirm(QStringLiteral("是否在登录系统时自动启动 Vorlantis（启动后在托盘中运行）？\n"
                                                  "以后可在“设置”中更改。"));
    m_settings.settings().winrun = on;
    try {
        m_settings.WriteAutostart(on);
        m_settings.SaveSettings();
    } catch (const AppError& e) {
        m_services.prompts.error(e.text());
    }
}

bool ProgramCore::saveAll()
{
    const QStringList errors = saveAllQuietly();
    for (const QString& error : errors)
        m_services.prompts.error(error);
    return errors.isEmpty();
}

QStringList ProgramCore::saveAllQuietly()
{
    // The runs of a pass still under way first: their outcomes and ledger
    // go with the lists.
    QStringList errors;
    if (const QString error = m_scheduler->saveRuns(); !error.isEmpty())
        errors.append(error);
    try {
        m_tasks.SaveAll();
    } catch (const AppError& e) {
        errors.append(e.text());
    }
    return errors;
}

QStringList ProgramCore::exitSteps()
{
    QStringList errors;
    // With a settings file that could not be read, winrun is only its
    // default: the user's choice is unknown and autostart is left alone.
    if (m_settings.readable() && m_settings.settings().winrun) {
        try {
            m_settings.WriteAutostart(true);
        } catch (const AppError& e) {
            errors.append(e.text());
        }
    }
    return errors + saveAllQuietly();
}

void ProgramCore::sendTaskMail(const CurrentTask& task, const QList<QByteArray>& onlyTo,
                               std::function<void(const MailOutcome&)> done, std::function<void()> handedOver)
{
    const CurrentSettings& s = m_settings.settings();
    const MailSettings settings{s.frommail,           s.fromname, s.smtphost, s.username,
                                s.password,           s.ifauth,   s.smtpport, securityFromKey(s.smtpsecurity),
                                fromGbk(s.smtpcafile)};
    const TaskMail mail{task.body.recipients, task.body.cc,           task.body.attachmentPath,
                        task.entry.subject,   task.body.messageLines, onlyTo};
    const QByteArray recipients = mail.recipients;
    m_mailJob->start(
        settings, mail,
        [this, recipients, done = std::move(done)](const MailOutcome& outcome) {
            const QByteArray status = statusTextOf(recipients, outcome);
            if (!status.isEmpty())
                emit statusTextChanged(status);
            done(outcome);
            emit runOutcomesChanged();
        },
        std::move(handedOver));
}

void ProgramCore::onRetryPlanned(const CurrentTask& task, const MailOutcome& outcome, const QDateTime& at)
{
    const QByteArray status = statusTextOf(task.body.recipients, outcome, RunOutcomes::retryWord(at));
    if (!status.isEmpty())
        emit statusTextChanged(status);
}
