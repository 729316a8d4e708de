#pragma once

#include "store/TaskEntry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QList>

class HolidayCalendar;
class TaskList;

// The rules that tie a task's date pattern to the calendar. Everything here is
// a pure function on GBK bytes; the wildcards "****" and "**" are plain text
// that equals nothing the date formatting produces.

// A NextTimeText cut at its first and second blank. The text after a blank is
// kept to its first FieldRestBytes (a byte count: the cut may split a character).
// Where a blank is missing, the part before it is empty and the part after it
// is the whole text, cut the same way.
struct NextTimeParts
{
    QByteArray dateText;
    QByteArray weekdayText;
    QByteArray timeText;
};
NextTimeParts splitNextTimeText(const QByteArray& nextTimeText);
// The TimeText part alone, without copying (the due check's test).
QByteArrayView timeTextOf(QByteArrayView nextTimeText);

// A DateText cut at its first "-" (year | month-day) and the month-day part at
// its first "-" (month | day), with the same FieldRestBytes and missing-sign rules.
// ****-**-15 gives "****", "**-15", "**" and "15".
struct DateParts
{
    QByteArray year;
    QByteArray monthDay;
    QByteArray month;
    QByteArray day;
};
DateParts splitDateText(const QByteArray& dateText);

// "yyyy-mm-dd" of a date, the form of TodayDateText.
QByteArray dateTextOf(const QDate& date);
// "dd" and "mm-dd" of a date, the texts the monthly and yearly rules compare.
QByteArray dayTextOf(const QDate& date);
QByteArray monthDayTextOf(const QDate& date);
// "星期" and the weekday's character: 日 for Sunday, 一 … 六 for Monday to Saturday.
QByteArray WeekdayWord(const QDate& date);
// "hh:mm" of a time on the 24-hour clock, the minute text of the due check.
QByteArray minuteTextOf(const QTime& time);

// The texts of one day that the day rules and the calendar compare, made once
// for a walk over many rows.
struct DayTexts
{
    // `holidays` decides the workdays (nullptr: Monday to Friday); it must
    // outlive the texts.
    explicit DayTexts(const QDate& date, const HolidayCalendar* holidays = nullptr);
    QDate date;
    const HolidayCalendar* holidays = nullptr;
    QByteArray dateText;       // yyyy-mm-dd
    QByteArray dayText;        // dd
    QByteArray monthDayText;   // mm-dd
    QByteArray weekdayWord;    // 星期 + the day's character
    QByteArray monthlyPattern; // ****-**- + dd
    QByteArray yearlyPattern;  // ****- + mm-dd
};

// The day rules: true when a pending task of `frequency` whose row shows
// `nextTimeText` may run on `today` (it stays "等待执行"), false when it is
// "本日无效" that day. Unknown frequencies and "每天" always fit. A line that
// uses the kinds, the end, the pause or the skip of TaskRule.h is judged by
// them as well.
bool fitsDay(const QByteArray& frequency, const QByteArray& nextTimeText, const QDate& today);
bool fitsDay(const QByteArray& frequency, QByteArrayView nextTimeText, const DayTexts& today);

// The first day from `from` to `until` (both included) that fitsDay() lets
// the task run on, found without trying each day where the kind allows it;
// invalid when there is none. `holidays` as for DayTexts.
QDate firstFittingDay(const QByteArray& frequency, QByteArrayView nextTimeText, const QDate& from, const QDate& until,
                      const HolidayCalendar* holidays);

// The status a pending row gets from the day rules on `today`.
QByteArray dayStatus(const TaskRow& row, const QDate& today);
QByteArray dayStatus(const TaskRow& row, const DayTexts& today);

// Whether the calendar lists a pending row on `date`: its NextTimeText holds,
// as one run of bytes, the text its frequency asks for. The row's status plays
// no part; an unknown frequency is never listed. A row of the kinds of
// TaskRule.h is listed on the days its rule fits.
bool TaskFallsOnDate(const TaskRow& row, const QDate& date);
bool TaskFallsOnDate(const TaskRow& row, const DayTexts& date);

// The rows of `pending` that fall on `date`, copied in list order.
QList<TaskRow> tasksOnDate(const TaskList& pending, const QDate& date, const HolidayCalendar* holidays = nullptr);

// The DateText a repeating task gets after a run: the pattern its frequency
// uses, whatever else it named before ("每天" keeps year and month and frees
// the day, "每周" frees everything, "每月" keeps year and day, "每年" keeps
// month and day). Any other frequency gives `dateText` back unchanged.
QByteArray rollForwardDate(const QByteArray& frequency, const QByteArray& dateText);

// The calendar's selected date after the user picks `year` and `month`: the
// day is kept, or clamped to the month's last day where it does not exist. A
// year below 1 or a month outside 1 to 12 leaves `selected` unchanged.
QDate withYearMonth(const QDate& selected, int year, int month);
