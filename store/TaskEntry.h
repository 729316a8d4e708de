#pragma once

#include <QByteArray>
#include <QList>

// Where a text is split at a separator ("|" in a task line, a blank in a
// NextTimeText), the reader keeps at most this many bytes of what follows it
// (a byte count: the cut may split a character).
inline constexpr qsizetype FieldRestBytes = 255;

// One task as a line of the task lists: eight fields joined by "|", the
// subject last (it may itself hold "|"). All texts are GBK bytes.
struct TaskEntry
{
    QByteArray dateText;     // yyyy-mm-dd, with "****" / "**" wildcards
    QByteArray weekdayText;  // 星期 + one weekday character, or 星期**
    QByteArray timeText;     // hh:mm
    QByteArray frequency;    // 一次 每天 每周 每月 每年, or any typed text
    QByteArray action;       // 邮件 or 提醒
    QByteArray shutdownFlag; // "OFF" powers off after the run; anything else counts as "ON"
    int taskNumber = 0;
    // False when the number field is not a decimal number: such a line is kept
    // and shown, but never runs and owns no body file.
    bool numberValid = true;
    QByteArray subject;

    QByteArray nextTimeText() const { return dateText + ' ' + weekdayText + ' ' + timeText; }
    bool powersOff() const { return shutdownFlag == "OFF"; }
};

// Reads a line. Each of the first seven fields is the text before the first
// "|" of what is left; of the text after it only the first FieldRestBytes are kept
// (a missing "|" gives an empty field and keeps the whole rest, cut the same
// way). The subject is what remains after the seventh field. Never throws.
TaskEntry ParseTaskEntry(const QByteArray& line);

// The line for the fields, the task number in decimal.
QByteArray FormatTaskEntry(const TaskEntry& entry);

// The mail part of a task, kept in its body file "Task<N>.ini".
struct TaskBody
{
    QByteArray recipients;
    QByteArray cc;
    QByteArray attachmentPath;
    QList<QByteArray> messageLines;

    bool operator==(const TaskBody&) const = default;
};

// The row a list view shows for one line.
struct TaskRow
{
    QByteArray caption; // the subject
    QByteArray status;  // a status word
    QByteArray frequency;
    QByteArray action;
    QByteArray nextTimeText; // DateText WeekdayText TimeText, joined by blanks
    int taskNumber = 0;      // copied from the line for lookups; not shown
    bool numberValid = true;
};

// Moved as bytes: a list of many rows grows and shrinks without copying each.
Q_DECLARE_TYPEINFO(TaskRow, Q_RELOCATABLE_TYPE);

TaskRow MakeTaskRow(const TaskEntry& entry, const QByteArray& status);

// The working copy of one task: the task that is running, or the one the
// editor has just composed.
struct CurrentTask
{
    TaskEntry entry;
    TaskBody body;
};
