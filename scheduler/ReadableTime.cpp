/*
 * Builds the display text of a task row's time from its frequency and stored GBK text.
 * readableTime sends a row with an extended rule to extendedReadable, which phrases the parsed
 * rule and appends its limits, and sends other rows straight to plainReadable, which first checks
 * the fields that the frequency uses. An extended rule of the plain kind is cut back to a bare
 * time text and goes through plainReadable too. What neither can phrase is shown as stored.
 */
#include "ReadableTime.h"

#include "DayRules.h"
#include "TaskRule.h"

#include "platform/TextCodec.h"
#include "store/Words.h"

namespace {

bool isNumber(const QByteArray& text, qsizetype size, int low, int high)
{
    if (text.size() != size)
        return false;
    // toInt alone would accept a sign or a space: "+7" has width 2 and reads as 7, but fails here,
    // while "07" passes.
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    const int value = text.toInt();
    return value >= low && value <= high;
}

QString weekdaysText(const QList<int>& days)
{
    QStringList characters;
    for (const int day : days)
        characters.append(fromGbk(weekdayCharacter(day)));
    return characters.join(QStringLiteral("、"));
}

// Declared ahead for extendedReadable; the definition below readableTime belongs to the same
// unnamed namespace.
QString plainReadable(const QByteArray& frequency, const QByteArray& nextTimeText);

// The kinds, end, pause and skip of TaskRule.h; empty when the rule cannot be read.
QString extendedReadable(const QByteArray& frequency, const QByteArray& nextTimeText)
{
    const TaskRule rule = readRule(frequency, nextTimeText);
    const NextTimeParts parts = splitNextTimeText(nextTimeText);
    const QTime minute = ruleMinute(parts.timeText);
    if (rule.kind == TaskRule::Kind::Unreadable || !minute.isValid())
        return {};
    const QString clock = minute.toString(QStringLiteral("hh:mm"));
    const QString start = QString::fromLatin1(dateTextOf(rule.start));
    QString text;
    switch (rule.kind) {
    case TaskRule::Kind::Plain: {
        // plainReadable accepts a time of exactly five bytes, so the rule's tail after "hh:mm" is
        // cut off.
        const QByteArray plain = parts.dateText + ' ' + parts.weekdayText + ' ' + parts.timeText.left(5);
        text = plainReadable(frequency, plain);
        // Getting its input back means plainReadable could not phrase it. The empty result makes
        // the caller show the full stored text, with the tail cut off above.
        if (text == fromGbk(plain))
            return {};
        break;
    }
    case TaskRule::Kind::Workday:
        text = QStringLiteral("每个工作日 ") + clock;
        break;
    case TaskRule::Kind::Weekdays:
        text = QStringLiteral("每周") + weekdaysText(rule.weekdays) + QLatin1Char(' ') + clock;
        break;
    case TaskRule::Kind::MonthLast:
        // Without weekdays the rule means the month's last day, otherwise the last such weekday of
        // the month.
        text = rule.weekdays.isEmpty()
                   ? QStringLiteral("每月最后一天 ") + clock
                   : QStringLiteral("每月最后一个星期") + weekdaysText(rule.weekdays) + QLatin1Char(' ') + clock;
        break;
    case TaskRule::Kind::MonthNth:
        text =
            QStringLiteral("每月第 %1 个星期").arg(rule.nth) + weekdaysText(rule.weekdays) + QLatin1Char(' ') + clock;
        break;
    case TaskRule::Kind::EveryDays:
        text = QStringLiteral("自 %1 起每 %2 天 ").arg(start).arg(rule.every) + clock;
        break;
    case TaskRule::Kind::EveryWeeks:
        text = QStringLiteral("自 %1 起每 %2 周的星期").arg(start).arg(rule.every) + weekdaysText(rule.weekdays) +
               QLatin1Char(' ') + clock;
        break;
    case TaskRule::Kind::Unreadable:
        return {};
    }
    // These parts add up in a fixed order: a daily 15:02 rule with 3 runs left and paused gives
    // "每天 15:02，还剩 3 次（已暂停）".
    if (rule.until.isValid())
        text += QStringLiteral("，至 ") + QString::fromLatin1(dateTextOf(rule.until));
    if (rule.remaining > 0)
        text += QStringLiteral("，还剩 %1 次").arg(rule.remaining);
    if (rule.skip.isValid())
        text += QStringLiteral("，跳过 ") + QString::fromLatin1(dateTextOf(rule.skip));
    if (rule.paused)
        text += QStringLiteral("（已暂停）");
    return text;
}

} // namespace

QString readableTime(const QByteArray& frequency, const QByteArray& nextTimeText)
{
    if (isExtendedRule(frequency, nextTimeText)) {
        const QString text = extendedReadable(frequency, nextTimeText);
        return text.isEmpty() ? fromGbk(nextTimeText) : text;
    }
    return plainReadable(frequency, nextTimeText);
}

namespace {

QString plainReadable(const QByteArray& frequency, const QByteArray& nextTimeText)
{
    const QString asStored = fromGbk(nextTimeText);
    const NextTimeParts parts = splitNextTimeText(nextTimeText);
    const QByteArray& time = parts.timeText;
    // The size is tested first, so that time[2] exists when it is read. "9:05" fails on size,
    // "24:00" on the hour's range.
    if (time.size() != 5 || time[2] != ':' || !isNumber(time.left(2), 2, 0, 23) || !isNumber(time.mid(3), 2, 0, 59))
        return asStored;
    const QString clock = QString::fromLatin1(time);
    const DateParts date = splitDateText(parts.dateText);

    if (frequency == Words::daily())
        return QStringLiteral("每天 ") + clock;
    if (frequency == Words::weekly()) {
        const QString weekday = fromGbk(parts.weekdayText);
        static const QString days = QStringLiteral("日一二三四五六");
        // Counted in characters after decoding: "星期四" has three and gives "每周四", while the
        // wildcard "星期**" has four and stays as stored.
        if (weekday.size() == 3 && weekday.startsWith(QStringLiteral("星期")) && days.contains(weekday.back()))
            return QStringLiteral("每周") + weekday.back() + QLatin1Char(' ') + clock;
        return asStored;
    }
    if (frequency == Words::monthly()) {
        // The stored day needs two digits, but toInt drops a leading zero: "07" is shown as "每月 7
        // 日".
        if (isNumber(date.day, 2, 1, 31))
            return QStringLiteral("每月 %1 日 ").arg(date.day.toInt()) + clock;
        return asStored;
    }
    if (frequency == Words::yearly()) {
        if (isNumber(date.month, 2, 1, 12) && isNumber(date.day, 2, 1, 31))
            return QStringLiteral("每年 ") + QString::fromLatin1(date.monthDay) + QLatin1Char(' ') + clock;
        return asStored;
    }
    if (frequency == Words::once()) {
        if (isNumber(date.year, 4, 0, 9999) && isNumber(date.month, 2, 1, 12) && isNumber(date.day, 2, 1, 31))
            return QString::fromLatin1(parts.dateText) + QLatin1Char(' ') + clock;
        return asStored;
    }
    return asStored;
}

} // namespace
