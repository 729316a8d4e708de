#pragma once

#include "store/TaskEntry.h"

#include <QDate>
#include <QString>

// What the task editor's controls hold, as typed. The form is untrusted user
// input: composeTask is the one place that turns it into a task line.
struct TaskForm
{
    QString year;    // 年
    QString month;   // 月
    QString day;     // 日
    QString weekday; // 周: the character after 星期
    QString hour;    // 时
    QString minute;  // 分
    QString frequency;
    bool mail = true;      // 定时邮件 selected, else 定时提醒
    bool powerOff = false; // the "关机" box
    QString recipients;
    QString cc;
    QString subject;
    QString attachment;
    QString message; // the memo's plain text, lines separated by '\n'
    // Beyond the plain schedule: every N days (每天) or weeks (每周), the
    // date fields then giving the first day (empty or 1: none); the last day
    // the task may run as yyyy-mm-dd (empty: none); the number of runs
    // (empty: no count). A task's pause and the day of its skipped run are
    // not typed: they are kept as the task had them.
    QString every;
    QString until;
    QString times;
    bool paused = false;
    QDate skip;

    bool operator==(const TaskForm&) const = default;
};

// The result of composing a form: the form with its six schedule fields
// trimmed (the editor writes these back into its fields), and either the task
// or the text of the error box that refuses it.
struct ComposedTask
{
    TaskForm trimmed;
    CurrentTask task;
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// The bytes that the subject may take in a line whose other fields are those
// of `entry`: a reader keeps only FieldRestBytes behind the first "|", and the
// subject comes last. Negative when the other fields alone exceed that room.
int subjectRoom(const TaskEntry& entry);

// Normalises the form and composes the task that "新增" or "编辑" saves, with
// `taskNumber` as the number the line will carry:
// - the year, month, day, weekday, hour and minute are trimmed; a month, day,
//   hour or minute of one character gets a leading "0"; an empty year becomes
//   "****", an empty month, day or weekday "**", an empty hour or minute
//   stays empty;
// - DateText year-month-day, WeekdayText 星期 + weekday, TimeText hour:minute,
//   the frequency, recipients, copy recipients, subject and attachment as
//   typed, the message split into lines (an empty memo has none).
// The form is refused, naming the field by its label, when a "|" stands in a
// schedule field or the frequency, when a blank is left inside the year,
// month, day or weekday, when a line break stands in a single-line field, when
// the schedule can never run (scheduleProblem), when checkTaskTexts refuses it
// (characters without a GBK form, malformed addresses of a mail task), or when
// the subject does not fit the room of the line.
ComposedTask composeTask(const TaskForm& form, int taskNumber);

// Why the schedule of a trimmed form can never run, as the text of the error
// box naming the field; empty when it can. The frequency is one of 一次,
// 每天, 每周, 每月, 每年 and 工作日; the hour (0 to 23) and the minute (0 to 59)
// are one or two digits; the fields the frequency uses are filled: 一次 a date
// that exists (a four-digit year from 1900), 每周 one or more of 日 一 二 三 四
// 五 六 (each once), 每月 a day from 1 to 31, or 末 (the last day; with one
// weekday: that weekday's last in the month), or 第1 to 第5 with one weekday,
// 每年 a month and a day that exists in it (29 February counts). An interval
// (每天 and 每周 only) is 1 to 9999 and needs the first day in the date
// fields; an end date exists; a number of runs is 1 to 999999. Fields the
// frequency does not use are not looked at.
QString scheduleProblem(const TaskForm& trimmed);

// The schedule fields of a line that uses more than the plain forms, read
// whole where the editor's fixed byte positions would cut them: several
// weekdays (星期一三五), a day of 末 or 第2, and the end, count, interval,
// pause and skip that follow the minute. Plain lines leave `form` as it is.
void readRuleFields(const TaskEntry& entry, TaskForm& form);

// The message text with the line ends that a trailing Enter left removed, so
// that no empty last line is saved.
QString withoutTrailingBreaks(const QString& text);

// The message lines as the memo shows them, and back.
QString messageText(const QList<QByteArray>& lines);
QList<QByteArray> messageLines(const QString& text);
