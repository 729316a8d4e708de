#include "RunLedger.h"

#include "DataFolder.h"

#include "platform/DataFiles.h"
#include "platform/LineFile.h"

#include <QDir>
#include <algorithm>

namespace {

const char* const TimeForm = "yyyy-MM-dd hh:mm";

QDateTime timeOfKey(const QByteArray& key)
{
    return QDateTime::fromString(QString::fromLatin1(key.left(16)), QLatin1String(TimeForm));
}

} // namespace

LedgerResult LedgerResult::fromWord(const QByteArray& word)
{
    // ":N" only as this program writes it: a number from 2 on, no sign or
    // leading zero, after a word it knows. Anything else is kept as it is.
    const qsizetype colon = word.lastIndexOf(':');
    LedgerResult read(resultOfWord(colon < 0 ? word : word.left(colon)));
    if (colon >= 0) {
        const QByteArray number = word.mid(colon + 1);
        read.attempt = number.toInt();
        if (read.attempt < 2 || QByteArray::number(read.attempt) != number)
            read.result = RunResult::Unknown;
    }
    if (read.result != RunResult::Unknown)
        return read;
    LedgerResult other;
    other.otherWord = word;
    return other;
}

QByteArray LedgerResult::word() const
{
    if (result == RunResult::Unknown)
        return otherWord;
    QByteArray word = resultWord(result);
    if (attempt > 1)
        word += ':' + QByteArray::number(attempt);
    return word;
}

QByteArray Occurrence::key() const
{
    // Built from the date and time as read, without a conversion of local
    // time: a pass looks up many occurrences.
    const QDate day = at.date();
    const QTime time = at.time();
    if (!day.isValid() || !time.isValid() || day.year() < 0 || day.year() > 9999)
        return at.toString(QLatin1String(TimeForm)).toLatin1() + '|' + QByteArray::number(taskNumber);
    char text[16];
    const auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, day.year(), 4);
    text[4] = '-';
    put(5, day.month(), 2);
    text[7] = '-';
    put(8, day.day(), 2);
    text[10] = ' ';
    put(11, time.hour(), 2);
    text[13] = ':';
    put(14, time.minute(), 2);
    return QByteArray(text, 16) + '|' + QByteArray::number(taskNumber);
}

RunLedger::RunLedger(const QString& programFolder, DataFiles& files)
    : m_path(QDir(programFolder).filePath(RunLedgerName)), m_files(files)
{
}

QStringList RunLedger::load()
{
    m_results.clear();
    const DataLines read = readDataLines(m_files, path());
    for (const QByteArray& line : read.lines) {
        const qsizetype bar = line.indexOf('|');
        if (bar != 16 || !timeOfKey(line).isValid())
            continue;
        const qsizetype second = line.indexOf('|', bar + 1);
        const QByteArray number = line.mid(bar + 1, second < 0 ? -1 : second - bar - 1);
        bool ok = false;
        number.toInt(&ok);
        if (!ok)
            continue;
        m_results.insert(line.left(second < 0 ? line.size() : second),
                         LedgerResult::fromWord(second < 0 ? QByteArray() : line.mid(second + 1)));
    }
    return read.errors;
}

void RunLedger::record(const Occurrence& occurrence, const LedgerResult& result)
{
    m_results.insert(occurrence.key(), result);
}

QList<Occurrence> RunLedger::withResult(const LedgerResult& result) const
{
    QList<Occurrence> found;
    for (auto it = m_results.cbegin(); it != m_results.cend(); ++it) {
        if (it.value() == result)
            found.append(Occurrence{it.key().mid(17).toInt(), timeOfKey(it.key())});
    }
    std::sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) {
        return a.at != b.at ? a.at < b.at : a.taskNumber < b.taskNumber;
    });
    return found;
}

void RunLedger::recordAfterLists(const Occurrence& occurrence, const LedgerResult& result)
{
    const QByteArray key = occurrence.key();
    if (!m_afterLists.contains(key)) {
        const auto written = m_results.constFind(key);
        // A line with no word is not written back by saveAhead, as none.
        const bool none = written == m_results.cend() || written->word().isEmpty();
        m_afterLists.insert(key, none ? std::nullopt : std::optional(*written));
    }
    m_results.insert(key, result);
}

void RunLedger::save(const QDateTime& now, bool later)
{
    write(now, later, true);
    m_afterLists.clear();
}

void RunLedger::saveAhead(const QDateTime& now, bool later)
{
    write(now, later, false);
}

void RunLedger::write(const QDateTime& now, bool later, bool withAfterLists)
{
    // The horizon is counted from the newest entry as well as from now, so a
    // clock set far back cannot empty the ledger.
    // The keys' times sort as text: compared as such, without a
    // conversion of local time for each entry.
    const QList<QByteArray> keys = m_results.keys();
    QByteArray newest = Occurrence{0, now}.key().left(16);
    for (const QByteArray& key : keys)
        newest = std::max(newest, key.left(16));
    const QByteArray oldest = Occurrence{0, timeOfKey(newest).addSecs(-HorizonSecs)}.key().left(16);
    QList<QByteArray> lines;
    for (const QByteArray& key : keys) {
        if (key.left(16) < oldest) {
            m_results.remove(key);
            continue;
        }
        const auto held = m_afterLists.constFind(key);
        if (withAfterLists || held == m_afterLists.cend())
            lines.append(key + '|' + m_results.value(key).word());
        else if (held->has_value())
            lines.append(key + '|' + (*held)->word());
    }
    std::sort(lines.begin(), lines.end());
    if (later)
        m_files.replaceLinesLater(path(), lines, LedgerStage);
    else
        m_files.replace(path(), joinLines(lines));
}
