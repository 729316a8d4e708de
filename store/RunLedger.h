#pragma once

#include "RunResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

class DataFiles;

// One scheduled run of a task: the task's number at one date and minute.
struct Occurrence
{
    int taskNumber = 0;
    QDateTime at; // seconds are always 0

    // "yyyy-mm-dd hh:mm|N", the form the ledger file keeps.
    QByteArray key() const;
    bool operator==(const Occurrence& other) const = default;
};

// What the ledger records for an occurrence: a result, with ":N" after its
// word from the second attempt on ("retry:2").
struct LedgerResult
{
    RunResult result = RunResult::Unknown;
    int attempt = 1;
    // Unknown: the whole word as the file held it, written back as it was.
    QByteArray otherWord;

    LedgerResult() = default;
    LedgerResult(RunResult result, int attempt = 1) : result(result), attempt(attempt) {}
    // The record a ledger line's last field holds.
    static LedgerResult fromWord(const QByteArray& word);
    // The field as the file keeps it.
    QByteArray word() const;
    bool operator==(const LedgerResult& other) const = default;
};

// The ledger "Vorlantisrun.ini" in the program folder: one line per
// occurrence that has been run or settled, "yyyy-mm-dd hh:mm|N|result" (ASCII,
// CR LF). It makes every occurrence run once, whatever the clock does within
// the ledger's horizon: a second pass in the same minute, a clock stepped back,
// an edit in the run minute or a restart find the occurrence here.
//
// A mail run passes through two words on disk before its result: "started"
// (written before the connection opens) and "handed" (written just before the
// message's final "."). A start that finds either knows a run was cut off, and
// how far it got.
class RunLedger
{
public:
    // Occurrences older than this before the newest one are dropped when the
    // ledger is saved, so that the file stays small. It reaches past the
    // scheduler's look-back, so that nothing it can still find is forgotten.
    static constexpr qint64 HorizonSecs = 8 * 24 * 3600;

    RunLedger(const QString& programFolder, DataFiles& files);

    const QString& path() const { return m_path; }

    // Reads the file; a missing file is an empty ledger. Lines that do not
    // parse are dropped. Returns the error text of a file that cannot be read
    // (then the ledger starts empty and is written at the next save).
    QStringList load();

    bool contains(const Occurrence& occurrence) const { return m_results.contains(occurrence.key()); }
    // The result recorded for the occurrence; an Unknown one with no word when none.
    LedgerResult result(const Occurrence& occurrence) const { return m_results.value(occurrence.key()); }
    // Records the occurrence in memory (a later record of it replaces the result).
    void record(const Occurrence& occurrence, const LedgerResult& result);
    // Drops the entries older than the horizon before `now` and writes the
    // file. Throws AppError naming the file when it cannot be written.
    // `later`: through DataFiles::replaceLater, after the files written later
    // before it.
    void save(const QDateTime& now, bool later = false);

    // Records a run whose settled lists are not handed to the files yet: the
    // next save() writes it (once the lists have gone before it), saveAhead()
    // leaves it as it was on disk.
    void recordAfterLists(const Occurrence& occurrence, const LedgerResult& result);
    // Writes the ledger at once without the runs recorded after their lists
    // since the last save(): what a run about to start needs on disk, without
    // waiting for the lists of the runs before it. `later`: through
    // DataFiles::replaceLater; files().writesHanded() then marks it.
    void saveAhead(const QDateTime& now, bool later = false);
    DataFiles& files() const { return m_files; }

    // Forgets the occurrence (in memory; the next save writes it).
    void forget(const Occurrence& occurrence) { m_results.remove(occurrence.key()); }
    // The occurrences whose record is exactly `result`, oldest first.
    QList<Occurrence> withResult(const LedgerResult& result) const;

    qsizetype size() const { return m_results.size(); }

private:
    QString m_path;
    DataFiles& m_files;
    QHash<QByteArray, LedgerResult> m_results; // key -> result
    // Keys recorded after their lists -> the result as last written (nullopt:
    // none was).
    QHash<QByteArray, std::optional<LedgerResult>> m_afterLists;

    void write(const QDateTime& now, bool later, bool withAfterLists);
};
