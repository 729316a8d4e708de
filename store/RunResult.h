#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// How a run stands or ended, as the run ledger and the results file keep it.
// Each has one word on disk (resultWord) and, where the completed list shows
// it, one pair of texts (resultStatusText, resultShownText): this file is the
// only place that knows either.
enum class RunResult
{
    Started,     // ledger: a mail run before its connection opens
    Handed,      // ledger: a mail run just before its final "."
    Retry,       // ledger: another attempt is due
    Retrying,    // results file: waiting for another attempt
    Sent,        // every recipient has the mail
    Partial,     // some recipients refused it
    Failed,      // not sent
    Interrupted, // cut off after its final ".": it may have been delivered
    Reminder,    // the reminder was shown
    Nothing,     // a mail with no recipient
    Skipped,     // the user skipped a missed run
    Unknown,     // a word this program does not write; the files keep it as it was read
};

// "sent", "retry", ...; empty for Unknown.
QByteArray resultWord(RunResult result);
// The result a word names exactly; Unknown for any other word.
RunResult resultOfWord(QByteArrayView word);

// The completed list's status column: "已经完成" only for a run that did
// what it was for; empty for a result it has no text for.
QString resultStatusText(RunResult result);
// The completed list's result column, e.g. "发送失败"; empty for a result it
// has no text for.
QString resultShownText(RunResult result);
