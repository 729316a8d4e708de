#include "TaskPlaceholders.h"

#include "TaskEntry.h"

#include "platform/TextCodec.h"

namespace {

QString weekdayName(const QDate& date)
{
    static const QString days = QStringLiteral("一二三四五六日");
    return QStringLiteral("星期") + days[date.dayOfWeek() - 1];
}

QByteArray filled(const QByteArray& gbkText, const QDateTime& scheduled)
{
    if (!gbkText.contains('{'))
        return gbkText;
    const QString text = fromGbk(gbkText);
    const QString result = fillPlaceholders(text, scheduled);
    // Re-encoded only when something was filled: other bytes stay as they were.
    return result == text ? gbkText : toGbk(result);
}

} // namespace

QList<QPair<QString, QString>> placeholderList(const QDateTime& at)
{
    const QDate day = at.date();
    const QDate lastMonth = day.addMonths(-1);
    return {
        {QStringLiteral("{日期}"), day.toString(QStringLiteral("yyyy-MM-dd"))},
        {QStringLiteral("{时间}"), at.time().toString(QStringLiteral("hh:mm"))},
        {QStringLiteral("{星期}"), weekdayName(day)},
        {QStringLiteral("{年}"), day.toString(QStringLiteral("yyyy"))},
        {QStringLiteral("{月}"), day.toString(QStringLiteral("MM"))},
        {QStringLiteral("{日}"), day.toString(QStringLiteral("dd"))},
        {QStringLiteral("{昨天}"), day.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"))},
        {QStringLiteral("{上月}"), lastMonth.toString(QStringLiteral("yyyy-MM"))},
    };
}

QString fillPlaceholders(const QString& text, const QDateTime& scheduled)
{
    if (!text.contains(QLatin1Char('{')) || !scheduled.isValid())
        return text;
    QString result = text;
    for (const auto& [name, value] : placeholderList(scheduled))
        result.replace(name, value);
    return result;
}

void fillPlaceholders(CurrentTask& task, const QDateTime& scheduled)
{
    task.entry.subject = filled(task.entry.subject, scheduled);
    for (QByteArray& line : task.body.messageLines)
        line = filled(line, scheduled);
}
