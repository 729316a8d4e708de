#include "RunOutcomes.h"

#include "DataFolder.h"
#include "TaskList.h"
#include "Words.h"

#include "platform/DataFiles.h"
#include "platform/LineFile.h"
#include "platform/TextCodec.h"

#include <QDir>

namespace {

const char* const TimeForm = "yyyy-MM-dd hh:mm:ss";

// A reason goes into one field of one line: no field sign, no line break.
QByteArray oneField(QByteArray text)
{
    text.replace('|', '/');
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

} // namespace

RunOutcomes::RunOutcomes(const QString& programFolder, DataFiles& files)
    : m_path(QDir(programFolder).filePath(RunOutcomesName)), m_files(files)
{
}

QStringList RunOutcomes::load()
{
    m_entries.clear();
    ++m_generation;
    const DataLines read = readDataLines(m_files, path());
    for (const QByteArray& text : read.lines) {
        const QList<QByteArray> fields = text.split('|');
        if (fields.size() < 6)
            continue;
        Entry entry;
        entry.executedAt = QDateTime::fromString(QString::fromLatin1(fields[0]), QLatin1String(TimeForm));
        bool attemptsOk = false, codeOk = false;
        entry.result = resultOfWord(fields[1]);
        if (entry.result == RunResult::Unknown)
            entry.otherWord = fields[1];
        entry.attempts = fields[2].toInt(&attemptsOk);
        entry.code = fields[3].toInt(&codeOk);
        entry.reason = fields[4];
        entry.line =
            text.mid(fields[0].size() + fields[1].size() + fields[2].size() + fields[3].size() + fields[4].size() + 5);
        if (entry.executedAt.isValid() && attemptsOk && codeOk)
            m_entries.append(entry);
    }
    return read.errors;
}

void RunOutcomes::record(const Entry& entry)
{
    ++m_generation;
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        if (m_entries[i].executedAt == entry.executedAt && m_entries[i].line == entry.line) {
            m_entries[i] = entry;
            return;
        }
    }
    m_entries.append(entry);
    if (m_entries.size() > MaxEntries)
        m_entries.remove(0, m_entries.size() - MaxEntries);
}

void RunOutcomes::save(bool later)
{
    QList<QByteArray> lines;
    lines.reserve(m_entries.size());
    for (const Entry& e : std::as_const(m_entries)) {
        lines.append(e.executedAt.toString(QLatin1String(TimeForm)).toLatin1() + '|' +
                     oneField(e.result == RunResult::Unknown ? e.otherWord : resultWord(e.result)) + '|' +
                     QByteArray::number(e.attempts) + '|' + QByteArray::number(e.code) + '|' + oneField(e.reason) +
                     '|' + e.line);
    }
    if (later)
        m_files.replaceLater(path(), joinLines(lines), OutcomesStage);
    else
        m_files.replace(path(), joinLines(lines));
}

QList<std::optional<RunOutcomes::Entry>> RunOutcomes::forCompleted(const TaskList& completed) const
{
    QList<std::optional<Entry>> shown(completed.size());
    QList<bool> used(m_entries.size(), false);
    // Both lists grow in the order of the runs: walk them together, so that
    // the runs of a task whose completed lines are all alike each get their own.
    qsizetype from = 0;
    for (qsizetype row = 0; row < completed.size(); ++row) {
        for (qsizetype i = from; i < m_entries.size(); ++i) {
            if (!used[i] && m_entries[i].line == completed.line(row)) {
                used[i] = true;
                shown[row] = m_entries[i];
                from = i + 1;
                break;
            }
        }
    }
    return shown;
}

QString RunOutcomes::retryWord(const QDateTime& at)
{
    return QStringLiteral("等待重试（%1）").arg(at.toLocalTime().toString(QStringLiteral("hh:mm")));
}

QString RunOutcomes::shownStatus(const Entry& entry)
{
    const QString status = resultStatusText(entry.result);
    return status.isEmpty() ? fromGbk(Words::statusCompleted()) : status;
}

QString RunOutcomes::shownResult(const Entry& entry)
{
    QString word = resultShownText(entry.result);
    if (word.isEmpty())
        word = fromGbk(entry.result == RunResult::Unknown ? entry.otherWord : resultWord(entry.result));
    if (entry.result == RunResult::Retrying && entry.retryAt.isValid())
        word = retryWord(entry.retryAt);
    else if (entry.result == RunResult::Interrupted && !entry.reason.isEmpty())
        word = QStringLiteral("可能已发送（连接中断）");
    // "已发送(2次)" would read as two mails: one went out, on its second try.
    if (entry.attempts > 1 && entry.result == RunResult::Sent)
        word = QStringLiteral("第 %1 次尝试成功").arg(entry.attempts);
    else if (entry.attempts > 1)
        word += QStringLiteral("（已尝试 %1 次）").arg(entry.attempts);
    if (!entry.reason.isEmpty())
        word += QLatin1Char(' ') + fromGbk(entry.reason);
    return word;
}
