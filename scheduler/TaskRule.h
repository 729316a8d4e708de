#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTime>

class HolidayCalendar;
struct TaskEntry;

// The repeat kinds beyond the five plain ones, and the end, pause and skip
// that a task may carry, as they stand in a task line (GBK bytes):
//
//   工作日  ****-**-**  星期**      hh:mm        every workday of the official calendar
//   每周    ****-**-**  星期一三五  hh:mm        several weekdays
//   每月    ****-**-末  星期**      hh:mm        the last day of the month
//   每月    ****-**-末  星期五      hh:mm        the last Friday of the month
//   每月    ****-**-第2 星期一      hh:mm        the second Monday of the month (第1 to 第5)
//   每天    2026-12-17  星期**      hh:mm;隔3天  every 3 days from that date
//   每周    2026-12-14  星期一三    hh:mm;隔2周  Monday and Wednesday of every second
//                                               week from that date (星期**: the date's weekday)
//
// The end, the pause and the skip follow the minute in the TimeText, each
// after a ";", in this order: 隔N天/隔N周, 至yyyy-mm-dd (the last day it may
// run), 余N次 (the runs left), 暂停 (paused), 跳过yyyy-mm-dd (that day's run
// is skipped). Any of the five plain kinds and 工作日 may carry them.
//
// A TimeText with such a tail never equals a minute, so a program that knows
// only the plain kinds never runs these lines, as it never runs a weekday or
// day it cannot match; it runs a 工作日 task (an unknown frequency to it)
// every day at its minute.
struct TaskRule
{
    enum class Kind
    {
        Plain,      // one of the five plain kinds or any other text, by the plain rules
        Workday,    // 工作日
        Weekdays,   // 每周 on several weekdays
        MonthLast,  // 每月 on the last day, or the last given weekday
        MonthNth,   // 每月 on the nth given weekday
        EveryDays,  // 每天 every N days from a date
        EveryWeeks, // 每周 every N weeks from a date
        Unreadable, // a form none of the above: never runs
    };
    Kind kind = Kind::Plain;
    QList<int> weekdays; // day numbers, 1 Monday to 7 Sunday, in the order of the text
    int nth = 0;         // MonthNth: 1 to 5
    QDate start;         // EveryDays, EveryWeeks
    int every = 0;       // EveryDays, EveryWeeks: 1 or more
    QDate until;         // invalid: no end date
    int remaining = 0;   // 0: no count
    bool paused = false;
    QDate skip; // invalid: nothing skipped
    // Whether the line uses anything beyond the plain forms (then the rules
    // here judge it; otherwise the plain byte rules do, unchanged).
    bool extended = false;
};

// The rule of a row or line. Never throws; a form it cannot read gives Unreadable.
TaskRule readRule(QByteArrayView frequency, QByteArrayView dateText, QByteArrayView weekdayText,
                  QByteArrayView timeText);
TaskRule readRule(QByteArrayView frequency, QByteArrayView nextTimeText);
// True when the texts use anything beyond the plain forms; cheap, for every row and day.
bool isExtendedRule(QByteArrayView frequency, QByteArrayView nextTimeText);

// The minute a TimeText names: its first five bytes as "hh:mm", followed by
// nothing or by ";" and the tail. Invalid otherwise.
QTime ruleMinute(QByteArrayView timeText);
// The tail of a TimeText for `rule` (empty when it carries none), the text
// after the five bytes of the minute.
QByteArray ruleTail(const TaskRule& rule);

// Whether an extended rule lets the task run on `date`; the plain part of a
// Plain rule is the caller's (the plain byte rules). Workdays follow
// `holidays`, or Monday to Friday without one.
bool extendedFits(const TaskRule& rule, const QDate& date, const HolidayCalendar* holidays);

// After a run on `ranOn`: the entry with its date pattern and tail brought
// forward (plain kinds as the plain roll-forward has it, the count lowered, a
// skip that is past dropped). False when no run is left: the count is used up
// or no day up to the end date fits any more.
bool rollForwardEntry(TaskEntry& entry, const QDate& ranOn, const HolidayCalendar* holidays);

// The next `count` run times of a task after `after`, in order; fewer when
// the task ends or nothing fits within the next ten years.
QList<QDateTime> nextRuns(const TaskEntry& entry, const QDateTime& after, int count, const HolidayCalendar* holidays);

// The weekday characters for day numbers 1 (Monday) to 7 (Sunday): 一 … 六, 日.
QByteArray weekdayCharacter(int dayNumber);
