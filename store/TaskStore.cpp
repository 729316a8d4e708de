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
    std::optional<QByteArray> bytes;
    try {
        bytes = m_files.read(path);
        *readable = true;
    } catch (const AppError& e) {
        *readable = false;
        errors->append(e.text());
    }
    QList<QByteArray> lines = bytes ? splitLines(*bytes) : QList<QByteArray>();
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
    // already carries: the new task would overwrite that task's body file.
    int& counter = m_settings.settings().taskco;
    for (const TaskList* list : {&m_pending, &m_completed}) {
        for (qsizetype i = 0; i < list->size(); ++i) {
            const TaskRow& row = list->row(i);
            if (row.numberValid && row.taskNumber >= counter && row.taskNumber < INT32_MAX)
                counter = row.taskNumber + 1;
        }
    }
    return errors;
}

void TaskStore::SaveAll()
{
    // A list whose file could not be read at start is not written back, so
    // the file on disk is never replaced by an empty list.
    if (m_pendingReadable)
        m_files.replace(pendingPath(), joinLines(m_pending.lines()));
    if (m_completedReadable)
        m_files.replace(completedPath(), joinLines(m_completed.lines()));
    m_settings.SaveSettings();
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
    m_files.replace(taskBodyPath(number), joinLines(lines));
}

TaskRow TaskStore::newRow(const TaskEntry& entry) const
{
    TaskRow row = MakeTaskRow(entry, Words::statusWaiting());
    if (m_newRowStatus)
        row.status = m_newRowStatus(row);
    return row;
}

int TaskStore::AddTask(TaskEntry fields, const TaskBody& body)
{
    int& counter = m_settings.settings().taskco;
    const int number = counter;
    WriteTaskBody(number, body);
    fields.taskNumber = number;
    fields.numberValid = true;
    m_pending.append(FormatTaskEntry(fields), newRow(fields));
    counter = number + 1;
    SaveAll();
    return number;
}

bool TaskStore::ReplaceTask(int number, TaskEntry fields, const TaskBody& body)
{
    if (m_pending.indexOfNumber(number) < 0)
        return false;
    WriteTaskBody(number, body);
    // Looked up again: the index is what counts at the moment of the change.
    const qsizetype i = m_pending.indexOfNumber(number);
    fields.taskNumber = number;
    fields.numberValid = true;
    m_pending.replace(i, FormatTaskEntry(fields), newRow(fields));
    SaveAll();
    return true;
}

void TaskStore::MoveExecutedToCompleted(const QByteArray& line)
{
    m_completed.append(line, MakeTaskRow(ParseTaskEntry(line), Words::statusCompleted()));
    SaveAll();
}

void TaskStore::deleteBodyIfUnused(const TaskRow& row)
{
    if (row.numberValid && !m_pending.carriesNumber(row.taskNumber))
        m_files.remove(taskBodyPath(row.taskNumber));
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
        prompts.error(QStringLiteral("请先选择要删除的定时任务"));
        return;
    }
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
    deleteBodyIfUnused(row);
}

void TaskStore::ClearCompleted(Prompts& prompts)
{
    if (!prompts.confirm(QStringLiteral("确认清空已经完成任务列表吗?")))
        return;
    // The list as it is now: runs recorded while the box was open are cleared too.
    for (qsizetype i = 0; i < m_completed.size(); ++i)
        deleteBodyIfUnused(m_completed.row(i));
    m_completed.clear();
}
