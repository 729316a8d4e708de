#include "TaskStore.h"

#include "DataFolder.h"
#include "SettingsStore.h"
#include "Words.h"

#include "platform/AppError.h"
#include "platform/DataFiles.h"
#include "platform/LineFile.h"
#include "platform/Prompts.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <vector>

TaskStore::TaskStore(QString programFolder, DataFiles& files, SettingsStore& settings)
    : m_programFolder(std::move(programFolder)), m_files(files), m_settings(settings)
{
}

QString TaskStore::pendingPath() const
{
    return QDir(m_programFolder).filePath(PendingListName);
}

QString TaskStore::completedPath() const
{
    return QDir(m_programFolder).filePath(CompletedListName);
}

QString TaskStore::taskBodyPath(int number) const
{
    return QDir(m_programFolder).filePath(taskBodyName(number));
}

void TaskStore::load(const QString& path, TaskList& list, const QByteArray& status, bool* readable, QStringList* errors)
{
    DataLines read = readDataLines(m_files, path);
    *readable = read.errors.isEmpty();
    *errors += read.errors;
    QList<QByteArray> lines = std::move(read.lines);
    QList<TaskRow> rows;
    rows.reserve(lines.size());
    for (const QByteArray& line : std::as_const(lines))
        rows.append(MakeTaskRow(ParseTaskEntry(line), status));
    list.reset(std::move(lines), std::move(rows));
}

QStringList TaskStore::LoadTaskLists()
{
    QStringList errors;
    load(pendingPath(), m_pending, Words::statusWaiting(), &m_pendingReadable, &errors);
    load(completedPath(), m_completed, Words::statusCompleted(), &m_completedReadable, &errors);

    // A lost or older settings file must not hand out a number that a line
    // already carries: the new task would overwrite that task's body file. A
    // negative counter (a hand-edited file) would give lines no reader takes.
    int& counter = m_settings.settings().taskco;
    counter = std::max(counter, 0);
    for (const TaskList* list : {&m_pending, &m_completed}) {
        for (const TaskRow& row : list->rows()) {
            if (row.numberValid && row.taskNumber >= counter && row.taskNumber < INT32_MAX)
                counter = row.taskNumber + 1;
        }
    }
    errors += renumberDuplicates();
    return errors;
}

namespace {

// The line with its task number field (between the sixth and seventh "|")
// replaced; every other byte stays. The field was read as a number, so both
// bars are there.
QByteArray withNumber(const QByteArray& line, int number)
{
    qsizetype from = -1;
    for (int bar = 0; bar < 6; ++bar)
        from = line.indexOf('|', from + 1);
    qsizetype to = line.indexOf('|', from + 1);
    if (to < 0)
        to = line.size();
    return line.left(from + 1) + QByteArray::number(number) + line.mid(to);
}

} // namespace

QStringList TaskStore::renumberDuplicates()
{
    QStringList notices;
    if (!m_pendingReadable)
        return notices;
    // One walk over the lines: the numbers in use are gathered once and the
    // new ones handed out upward from the counter, so that a list whose
    // lines all share one number is told apart in linear time.
    QSet<int> used;
    for (const TaskList* list : {&m_pending, &m_completed}) {
        for (const TaskRow& row : list->rows()) {
            if (row.numberValid)
                used.insert(row.taskNumber);
        }
    }
    int next = std::max(m_settings.settings().taskco, 0);
    const auto freshNumber = [&]() -> std::pair<int, int> {
        while (next < INT32_MAX && (used.contains(next) || m_files.exists(taskBodyPath(next))))
            ++next;
        if (next < INT32_MAX)
            return {next, next + 1};
        return nextNumber(); // the counter is at the top: the lowest free number
    };
    struct Move
    {
        qsizetype index;
        int number;
        int counter;
    };
    QSet<int> seen;
    QList<Move> moves;
    QHash<int, QStringList> copies; // shared number -> the body files its copies go to
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        const TaskRow& row = m_pending.row(i);
        if (!row.numberValid)
            continue;
        if (!seen.contains(row.taskNumber)) {
            seen.insert(row.taskNumber);
            continue;
        }
        const auto [number, counter] = freshNumber();
        used.insert(number);
        seen.insert(number);
        moves.append({i, number, counter});
        copies[row.taskNumber].append(taskBodyPath(number));
    }

    // The copies first, each shared body read once: a line must never name a
    // body file that is not there. Where they cannot be written, the lines
    // keep their shared number.
    QSet<int> notCopied;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
        try {
            if (const std::optional<QByteArray> body = m_files.read(taskBodyPath(it.key())))
                m_files.replaceEach(it.value(), *body);
        } catch (const AppError& e) {
            notices.append(e.text());
            notCopied.insert(it.key());
        }
    }

    QStringList moved; // "“subject”: N → M (...)", for the one notice
    qsizetype movedCount = 0;
    for (const Move& move : std::as_const(moves)) {
        const TaskRow& row = m_pending.row(move.index);
        if (notCopied.contains(row.taskNumber))
            continue;
        if (moved.size() < MaxNamedInNotice)
            moved.append(QStringLiteral("“%1”：%2 → %3（%4 复制为 %5）")
                             .arg(fromGbk(row.caption))
                             .arg(row.taskNumber)
                             .arg(move.number)
                             .arg(taskBodyName(row.taskNumber), taskBodyName(move.number)));
        ++movedCount;
        TaskRow renumbered = row;
        renumbered.taskNumber = move.number;
        m_pending.replace(move.index, withNumber(m_pending.line(move.index), move.number), renumbered);
        m_settings.settings().taskco = std::max(m_settings.settings().taskco, move.counter);
    }
    if (movedCount > 0) {
        QString notice =
            QStringLiteral("%1 中有 %2 个任务的编号与前面的任务相同，已改用新编号，各自带一份原任务内容文件的副本：\n")
                .arg(pendingPath())
                .arg(movedCount);
        notice += moved.join(u'\n');
        if (movedCount > moved.size())
            notice += QStringLiteral("\n……（另有 %1 个）").arg(movedCount - moved.size());
        notices.append(notice);
        try {
            SaveAll();
        } catch (const AppError& e) {
            notices.append(e.text());
        }
    }
    return notices;
}

void TaskStore::SaveAll()
{
    saveLists(false);
}

bool TaskStore::unsaved(const TaskList& list, quint64 written, const QString& path)
{
    return list.revision() != written || m_files.lastWriteFailed(path);
}

void TaskStore::saveLists(bool later)
{
    // A list whose file could not be read at start is not written back, so
    // the file on disk is never replaced by an empty list.
    // A save at once writes every list; a save later passes over a list that
    // is on disk (or on its way there) as it is in memory.
    const auto write = [&](const TaskList& list, bool readable, quint64& written, const QString& path) {
        if (!readable || (later && !unsaved(list, written, path)))
            return;
        written = NeverWritten; // until it is handed over
        if (later)
            m_files.replaceLinesLater(path, list.lines(), ListsStage);
        else
            m_files.replace(path, joinLines(list.lines()));
        written = list.revision();
    };
    write(m_pending, m_pendingReadable, m_pendingWritten, pendingPath());
    write(m_completed, m_completedReadable, m_completedWritten, completedPath());
    m_settings.SaveSettings(later);
}

void TaskStore::rewriteLists() noexcept
{
    try {
        if (m_pendingReadable)
            m_files.replace(pendingPath(), joinLines(m_pending.lines()));
    } catch (const std::exception&) {
        // Passed over: every caller rethrows the save's own AppError, which
        // names the file; the next save writes it again.
    }
    try {
        if (m_completedReadable)
            m_files.replace(completedPath(), joinLines(m_completed.lines()));
    } catch (const std::exception&) {
        // As above.
    }
}

void TaskStore::requireSavable(const TaskList& list) const
{
    const bool pending = &list == &m_pending;
    if (pending ? m_pendingReadable : m_completedReadable)
        return;
    throw AppError(Problem::ListLeftUnread, pending ? pendingPath() : completedPath());
}

TaskBody TaskStore::ReadTaskBody(int number) const
{
    TaskBody body;
    const std::optional<QByteArray> bytes = m_files.read(taskBodyPath(number));
    if (!bytes)
        return body;
    QList<QByteArray> lines = splitLines(*bytes);
    if (lines.size() > 0)
        body.recipients = lines[0];
    if (lines.size() > 1)
        body.cc = lines[1];
    if (lines.size() > 2)
        body.attachmentPath = lines[2];
    if (lines.size() > 3)
        body.messageLines = lines.mid(3);
    return body;
}

void TaskStore::WriteTaskBody(int number, const TaskBody& body)
{
    QList<QByteArray> lines{body.recipients, body.cc, body.attachmentPath};
    lines += body.messageLines;
    // At once, and before the list that names it is handed over; the writes
    // of other files that wait are not waited for.
    m_files.replaceAlone(taskBodyPath(number), joinLines(lines));
}

TaskRow TaskStore::newRow(const TaskEntry& entry) const
{
    TaskRow row = MakeTaskRow(entry, Words::statusWaiting());
    if (m_newRowStatus)
        row.status = m_newRowStatus(row);
    return row;
}

bool TaskStore::numberInUse(int number) const
{
    return m_pending.carriesNumber(number) || m_completed.carriesNumber(number) || m_files.exists(taskBodyPath(number));
}

std::pair<int, int> TaskStore::nextNumber() const
{
    const int counter = std::max(m_settings.settings().taskco, 0);
    for (int n = counter; n < INT32_MAX; ++n) {
        if (!numberInUse(n))
            return {n, n + 1};
    }
    // The counter has reached the top: the lowest number that nothing uses,
    // and the counter stays where it is.
    QSet<int> used;
    for (const TaskList* list : {&m_pending, &m_completed}) {
        for (const TaskRow& row : list->rows()) {
            if (row.numberValid)
                used.insert(row.taskNumber);
        }
    }
    int n = 0;
    while (used.contains(n) || m_files.exists(taskBodyPath(n)))
        ++n;
    return {n, counter};
}

int TaskStore::AddTask(TaskEntry fields, const TaskBody& body)
{
    requireSavable(m_pending);
    int& counter = m_settings.settings().taskco;
    const int counterBefore = counter;
    const auto [number, counterAfter] = nextNumber();
    WriteTaskBody(number, body);
    fields.taskNumber = number;
    fields.numberValid = true;
    m_pending.append(FormatTaskEntry(fields), newRow(fields));
    counter = counterAfter;
    try {
        saveLists(true);
    } catch (const AppError&) {
        // Nothing of the task stays behind: pressing "新增" again must not
        // give two tasks.
        m_pending.removeAt(m_pending.size() - 1);
        counter = counterBefore;
        rewriteLists();
        try {
            m_files.remove(taskBodyPath(number));
        } catch (const AppError&) {
            // The save's own error is the one the user must see.
        }
        throw;
    }
    return number;
}

bool TaskStore::ReplaceTask(int number, TaskEntry fields, const TaskBody& body)
{
    if (m_pending.indexOfNumber(number) < 0)
        return false;
    requireSavable(m_pending);
    const std::optional<QByteArray> oldBody = m_files.read(taskBodyPath(number));
    WriteTaskBody(number, body);
    // Looked up again: the index is what counts at the moment of the change.
    const qsizetype i = m_pending.indexOfNumber(number);
    const QByteArray oldLine = m_pending.line(i);
    const TaskRow oldRow = m_pending.row(i);
    fields.taskNumber = number;
    fields.numberValid = true;
    m_pending.replace(i, FormatTaskEntry(fields), newRow(fields));
    try {
        saveLists(true);
    } catch (const AppError&) {
        m_pending.replace(i, oldLine, oldRow);
        rewriteLists();
        try {
            if (oldBody)
                m_files.replace(taskBodyPath(number), *oldBody);
            else
                m_files.remove(taskBodyPath(number));
        } catch (const AppError&) {
            // The save's own error is the one the user must see.
        }
        throw;
    }
    return true;
}

void TaskStore::MoveExecutedToCompleted(const QByteArray& line)
{
    m_completed.append(line, MakeTaskRow(ParseTaskEntry(line), Words::statusCompleted()));
    saveLists(true);
    requireSavable(m_completed);
}

void TaskStore::recordExecuted(const QByteArray& line)
{
    m_completed.append(line, MakeTaskRow(ParseTaskEntry(line), Words::statusCompleted()));
    requireSavable(m_completed);
}

void TaskStore::deleteBodyIfUnused(const TaskRow& row)
{
    if (row.numberValid && !m_pending.carriesNumber(row.taskNumber))
        m_files.removeLater([path = taskBodyPath(row.taskNumber)] { return QStringList{path}; }, UnusedBodiesStage);
}

namespace {

// The entry that was at `hint` when the user chose it: there still, or the
// first with the same line and caption elsewhere; -1 when it is gone.
qsizetype findEntry(const TaskList& list, qsizetype hint, const QByteArray& line, const TaskRow& row)
{
    auto same = [&](qsizetype i) { return list.line(i) == line && list.row(i).caption == row.caption; };
    if (hint < list.size() && same(hint))
        return hint;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (same(i))
            return i;
    }
    return -1;
}

} // namespace

void TaskStore::DeleteSelectedTask(ShownList shown, qsizetype selected, Prompts& prompts)
{
    TaskList* list = shown == ShownList::Pending ? &m_pending : shown == ShownList::Completed ? &m_completed : nullptr;
    if (!list || list->isEmpty())
        return;
    if (selected < 0 || selected >= list->size()) {
        // A hint, not an error: nothing went wrong.
        prompts.information(QStringLiteral("信息"), QStringLiteral("请先选择要删除的定时任务"));
        return;
    }
    requireSavable(*list);
    const QByteArray line = list->line(selected);
    const TaskRow row = list->row(selected);
    if (!prompts.confirm(QStringLiteral("确定要删除定时任务“%1”吗？").arg(fromGbk(row.caption))))
        return;
    // Timers run while the box is open: a due pass may have moved or removed
    // the entry, so it is looked up again and left alone when it has gone.
    const qsizetype index = findEntry(*list, selected, line, row);
    if (index < 0)
        return;
    list->removeAt(index);
    try {
        saveLists(true);
    } catch (const AppError&) {
        list->insert(index, line, row);
        rewriteLists();
        throw;
    }
    // After the list: a crash before it is on disk must not leave a line
    // without its body.
    deleteBodyIfUnused(row);
}

void TaskStore::ClearCompleted(Prompts& prompts)
{
    if (!prompts.confirm(QStringLiteral("确认清空已经完成任务列表吗？")))
        return;
    requireSavable(m_completed);
    // The list as it is now: runs recorded while the box was open are cleared too.
    QList<QByteArray> lines = m_completed.lines();
    QList<TaskRow> rows = m_completed.rows();
    m_completed.clear();
    try {
        saveLists(true);
    } catch (const AppError&) {
        m_completed.reset(std::move(lines), std::move(rows));
        rewriteLists();
        throw;
    }
    // After the list that no longer names them, and found where they are
    // removed: the numbers the cleared entries carry and no pending task
    // did at the clear, each once. The cleared entries are let go of there too.
    m_files.removeLater(
        [lines = std::move(lines), rows = std::move(rows), pending = m_pending.rows(), folder = QDir(m_programFolder)] {
            Q_UNUSED(lines);
            const auto numbersOf = [](const QList<TaskRow>& of) {
                std::vector<int> numbers;
                numbers.reserve(of.size());
                for (const TaskRow& row : of) {
                    if (row.numberValid)
                        numbers.push_back(row.taskNumber);
                }
                std::sort(numbers.begin(), numbers.end());
                numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
                return numbers;
            };
            const std::vector<int> cleared = numbersOf(rows);
            const std::vector<int> stillUsed = numbersOf(pending);
            std::vector<int> unused;
            std::set_difference(cleared.begin(), cleared.end(), stillUsed.begin(), stillUsed.end(),
                                std::back_inserter(unused));
            QStringList bodies;
            bodies.reserve(qsizetype(unused.size()));
            for (const int number : unused)
                bodies.append(folder.filePath(taskBodyName(number)));
            return bodies;
        },
        UnusedBodiesStage);
}

quint64 TaskStore::writesHanded()
{
    return m_files.writesHanded();
}

bool TaskStore::writtenUpTo(quint64 mark)
{
    return m_files.writtenUpTo(mark);
}

void TaskStore::waitForWrites()
{
    m_files.flush();
}
