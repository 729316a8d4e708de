/*
 * Turns the typed texts of a task into the bytes that are stored, and reads stored schedule rules
 * back into form texts. composeTask() trims a copy of the form, runs three checks in turn
 * (separators and line breaks, schedule, texts) and builds the entry and body after they pass; the
 * fit of the subject is judged last, on the finished entry. Errors travel as message texts, with
 * an empty text meaning success. The functions keep no state between calls, so the editor can
 * compose just to preview.
 */
#include "TaskForm.h"

#include "TaskTextChecks.h"
#include "platform/TextCodec.h"
#include "store/RuleTail.h"
#include "store/TaskEntry.h"
#include "store/Words.h"

#include <QDate>
#include <QStringList>

namespace {

// An empty text stays empty, so that orWildcard() can still replace it: "5" becomes "05", while ""
// ends up as "**" in the date.
QString padded(const QString& text)
{
    return text.size() == 1 ? QLatin1Char('0') + text : text;
}

QString orWildcard(const QString& text, const QString& wildcard)
{
    return text.isEmpty() ? wildcard : text;
}

bool hasBlank(const QString& text)
{
    for (const QChar c : text) {
        if (c.isSpace())
            return true;
    }
    return false;
}

bool hasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Fields 1 to 7 end at the first "|" of the line's bytes. The second byte of
// some GBK characters is the byte of "|", so the test is on the bytes.
QString barError(const QString& label, const QString& text)
{
    if (text.contains(QLatin1Char('|')))
        return QStringLiteral("“%1”一栏不能含有字符“|”。").arg(label);
    if (toGbk(text).contains('|'))
        return QStringLiteral("“%1”一栏含有不能保存的字符（其编码中带有“|”）。").arg(label);
    return QString();
}

struct LabelledText
{
    const char16_t* label;
    const QString* text;
};

// The first offending field ends the check. 年, 月, 日 and 周 are missing from the line-break table
// because isSpace() already catches line breaks in them. The subject may hold a "|" as the last
// field of the line, and the message may hold line breaks because it is split into lines.
QString checkForm(const TaskForm& f)
{
    // Fields that go onto the task line and must not move its separators.
    const LabelledText schedule[] = {{u"年", &f.year}, {u"月", &f.month},  {u"日", &f.day},        {u"周", &f.weekday},
                                     {u"时", &f.hour}, {u"分", &f.minute}, {u"循环", &f.frequency}};
    for (const LabelledText& field : schedule) {
        const QString error = barError(QString::fromUtf16(field.label), *field.text);
        if (!error.isEmpty())
            return error;
    }
    // The row's next-time text is split at blanks by the scheduler.
    const LabelledText dateParts[] = {{u"年", &f.year}, {u"月", &f.month}, {u"日", &f.day}, {u"周", &f.weekday}};
    for (const LabelledText& field : dateParts) {
        if (hasBlank(*field.text))
            return QStringLiteral("“%1”一栏的中间不能含有空格。").arg(QString::fromUtf16(field.label));
    }
    // One line of a list or body file each; a line break would add a line.
    const LabelledText singleLine[] = {{u"时", &f.hour},           {u"分", &f.minute}, {u"循环", &f.frequency},
                                       {u"收件人", &f.recipients}, {u"抄送", &f.cc},   {u"标题", &f.subject},
                                       {u"附件", &f.attachment}};
    for (const LabelledText& field : singleLine) {
        if (hasLineBreak(*field.text))
            return QStringLiteral("“%1”一栏不能含有换行。").arg(QString::fromUtf16(field.label));
    }
    return QString();
}

// A number of one to `digits` ASCII digits within [low, high]; -1 otherwise.
int numberIn(const QString& text, int digits, int low, int high)
{
    // The length limit also keeps `value` far from overflow. Full-width digits are refused like
    // letters. With 2 digits and a range of 0 to 23, "07" gives 7, while "24" and "007" give -1;
    // -1 is free as a failure mark since no range used here goes below 0.
    if (text.isEmpty() || text.size() > digits)
        return -1;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value >= low && value <= high ? value : -1;
}

} // namespace

namespace {

bool isWeekdays(const QString& text, bool onlyOne)
{
    static const QString days = QStringLiteral("日一二三四五六");
    if (text.isEmpty() || (onlyOne && text.size() != 1))
        return false;
    // indexOf() finds the first place of a character, so a repeat shows up as a different index:
    // in 一三一 the last 一 is at 2 but is found at 0.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!days.contains(text[i]) || text.indexOf(text[i]) != i)
            return false;
    }
    return true;
}

QDate typedDate(const QString& text)
{
    // Comparing the text formatted back holds the input to the exact zero-padded form. An empty
    // text gives an invalid date, which composeTask() passes on as no end date.
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    return date.isValid() && date.toString(QStringLiteral("yyyy-MM-dd")) == text ? date : QDate();
}

int intervalOf(const TaskForm& f)
{
    // An empty field counts as 1, while unusable text gives -1; ruleProblem() refuses the -1, so
    // later callers see 1 or more.
    return f.every.isEmpty() ? 1 : numberIn(f.every, 4, 1, 9999);
}

QString ruleProblem(const TaskForm& f)
{
    const int every = intervalOf(f);
    if (every < 0)
        return QStringLiteral("“间隔”一栏请填 1 到 9999 之间的数字，或留空。");
    if (every > 1) {
        if (f.frequency != QStringLiteral("每天") && f.frequency != QStringLiteral("每周"))
            return QStringLiteral("“间隔”只用于每天或每周的任务。");
        // Month and day are padded before the test but the year is not: 2024, 3 and 5 make
        // 2024-03-05, while an empty month becomes "00" and fails.
        if (!typedDate(f.year + QLatin1Char('-') + f.month.rightJustified(2, u'0') + QLatin1Char('-') +
                       f.day.rightJustified(2, u'0'))
                 .isValid())
            return QStringLiteral("有间隔时，“年”“月”“日”几栏请填开始的日期。");
    }
    if (!f.until.isEmpty() && !typedDate(f.until).isValid())
        return QStringLiteral("“结束”一栏请填 yyyy-mm-dd 形式的日期，或留空。");
    if (!f.times.isEmpty() && numberIn(f.times, 6, 1, 999999) < 0)
        return QStringLiteral("“次数”一栏请填 1 到 999999 之间的数字，或留空。");
    return QString();
}

} // namespace

QString scheduleProblem(const TaskForm& f)
{
    static const QStringList frequencies = {QStringLiteral("一次"), QStringLiteral("每天"), QStringLiteral("每周"),
                                            QStringLiteral("每月"), QStringLiteral("每年"), QStringLiteral("工作日")};
    if (!frequencies.contains(f.frequency))
        return QStringLiteral("“循环”一栏只能是一次、每天、每周、每月、每年或工作日。");
    if (numberIn(f.hour, 2, 0, 23) < 0)
        return QStringLiteral("“时”一栏请填 0 到 23 之间的数字。");
    if (numberIn(f.minute, 2, 0, 59) < 0)
        return QStringLiteral("“分”一栏请填 0 到 59 之间的数字。");
    if (const QString problem = ruleProblem(f); !problem.isEmpty())
        return problem;

    // These are positions in the list above, so its order matters. 每天 and 工作日 have no checks of
    // their own below.
    const bool once = f.frequency == frequencies[0];
    const bool monthly = f.frequency == frequencies[3];
    const bool yearly = f.frequency == frequencies[4];
    if (f.frequency == frequencies[2]) {
        // With an interval and no weekday, the first day's weekday is taken.
        if (intervalOf(f) > 1 && f.weekday.isEmpty())
            return QString();
        if (!isWeekdays(f.weekday, false))
            return QStringLiteral("“周”一栏请填日、一、二、三、四、五、六中的字，可填几个（如 一三五）。");
        return QString();
    }
    if (monthly && (f.day == QStringLiteral("末") || f.day.startsWith(QStringLiteral("第")))) {
        const bool last = f.day == QStringLiteral("末");
        if (!last && numberIn(f.day.mid(1), 1, 1, 5) < 0)
            return QStringLiteral("“日”一栏请填 1 到 31 之间的数字、“末”（最后一天）或 第1 到 第5。");
        const bool anyWeekday = f.weekday.isEmpty() || f.weekday == QStringLiteral("**");
        // 末 takes one weekday or none, and "**" counts as none, since a stored wildcard is shown
        // that way when a task is opened; 第N needs exactly one weekday.
        if (last ? !anyWeekday && !isWeekdays(f.weekday, true) : !isWeekdays(f.weekday, true))
            return QStringLiteral("“周”一栏请填日、一、二、三、四、五、六中的一个字。");
        return QString();
    }
    // The year that decides whether a day exists: a leap year for 每年, so
    // that 29 February is accepted and runs in the leap years.
    int year = 2000;
    if (once) {
        if (f.year.size() != 4 || (year = numberIn(f.year, 4, 1900, 9999)) < 0)
            return QStringLiteral("“年”一栏请填四位数的年份。");
    }
    int month = 1;
    if (once || yearly) {
        if ((month = numberIn(f.month, 2, 1, 12)) < 0)
            return QStringLiteral("“月”一栏请填 1 到 12 之间的数字。");
    }
    if (once || monthly || yearly) {
        const int day = numberIn(f.day, 2, 1, 31);
        // A monthly task may name day 31 although some months lack it. Otherwise the month
        // decides: 一次 in February 2023 allows 28, while 每年 in February uses the year 2000 and
        // allows 29.
        const int last = monthly ? 31 : QDate(year, month, 1).daysInMonth();
        if (day < 0 || day > last)
            return QStringLiteral("“日”一栏请填 1 到 %1 之间的数字。").arg(last);
    }
    return QString();
}

void readRuleFields(const TaskEntry& entry, TaskForm& f)
{
    const QByteArray& prefix = Words::weekPrefix();
    // One weekday, like the wildcard "**", takes two bytes behind the prefix and is left to the
    // caller's fixed positions; 一三五 takes six and is read whole here.
    if (entry.weekdayText.size() > prefix.size() + 2 && entry.weekdayText.startsWith(prefix))
        f.weekday = fromGbk(entry.weekdayText.mid(prefix.size()));
    const QString date = fromGbk(entry.dateText);
    const QString day = date.section(QLatin1Char('-'), 2);
    if (day.startsWith(QStringLiteral("末")) || day.startsWith(QStringLiteral("第")))
        f.day = day;
    RuleTail tail;
    // A time such as 09:30 fills five bytes, so the rule part starts at index 5 with its ";". If
    // it cannot be read, the rule fields of the form stay as they were.
    if (entry.timeText.size() > 5 && entry.timeText[5] == ';' && readRuleTail(entry.timeText.mid(5), &tail)) {
        f.every = tail.every > 0 ? QString::number(tail.every) : QString();
        f.until = tail.until.isValid() ? tail.until.toString(QStringLiteral("yyyy-MM-dd")) : QString();
        f.times = tail.remaining > 0 ? QString::number(tail.remaining) : QString();
        f.paused = tail.paused;
        f.skip = tail.skip;
    }
}

QString withoutTrailingBreaks(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'\n' || text[end - 1] == u'\r'))
        --end;
    return text.left(end);
}

// The digits of the task number count too, so going from task 9 to task 10 costs the subject one
// byte.
int subjectRoom(const TaskEntry& entry)
{
    // Behind the first "|": fields 2 to 7, each followed by its "|".
    const qsizetype used = entry.weekdayText.size() + entry.timeText.size() + entry.frequency.size() +
                           entry.action.size() + entry.shutdownFlag.size() +
                           QByteArray::number(entry.taskNumber).size() + 6;
    return int(FieldRestBytes) - int(used);
}

QString messageText(const QList<QByteArray>& lines)
{
    QStringList texts;
    texts.reserve(lines.size());
    for (const QByteArray& line : lines)
        texts.append(fromGbk(line));
    return texts.join(QLatin1Char('\n'));
}

QList<QByteArray> messageLines(const QString& text)
{
    QList<QByteArray> lines;
    // Without this, split() would turn an empty text into one empty line.
    if (text.isEmpty())
        return lines;
    const QStringList texts = text.split(QLatin1Char('\n'));
    for (const QString& line : texts) {
        QString clean = line;
        if (clean.endsWith(QLatin1Char('\r')))
            clean.chop(1);
        lines.append(toGbk(clean));
    }
    return lines;
}

ComposedTask composeTask(const TaskForm& form, int taskNumber)
{
    ComposedTask result;
    TaskForm& f = result.trimmed;
    f = form;
    // Written before the checks, so a refused form also hands back its trimmed texts. numberIn()
    // depends on it: " 7 " would be too long for two digits.
    f.year = form.year.trimmed();
    f.month = form.month.trimmed();
    f.day = form.day.trimmed();
    f.weekday = form.weekday.trimmed();
    f.hour = form.hour.trimmed();
    f.minute = form.minute.trimmed();

    result.error = checkForm(f);
    if (result.error.isEmpty())
        result.error = scheduleProblem(f);
    if (result.error.isEmpty())
        result.error = checkTaskTexts(f);
    if (!result.error.isEmpty())
        return result;

    const QString stars2 = QStringLiteral("**");
    const QString year = orWildcard(f.year, QStringLiteral("****"));
    const QString month = orWildcard(padded(f.month), stars2);
    // These days skip padded(), which would turn the single character 末 into 0末.
    const bool ruleDay = f.day == QStringLiteral("末") || f.day.startsWith(QStringLiteral("第"));
    const QString day = orWildcard(ruleDay ? f.day : padded(f.day), stars2);
    const QString weekday = orWildcard(f.weekday, stars2);
    RuleTail tail;
    if (const int every = intervalOf(f); every > 1) {
        tail.every = every;
        tail.weeks = f.frequency == QStringLiteral("每周");
    }
    tail.until = typedDate(f.until);
    tail.remaining = f.times.isEmpty() ? 0 : f.times.toInt();
    tail.paused = f.paused;
    tail.skip = f.skip;

    TaskEntry& e = result.task.entry;
    e.dateText = toGbk(year + QLatin1Char('-') + month + QLatin1Char('-') + day);
    e.weekdayText = Words::weekPrefix() + toGbk(weekday);
    // The tail follows the five bytes of the time directly, where readRuleFields() looks for it.
    e.timeText = toGbk(padded(f.hour) + QLatin1Char(':') + padded(f.minute)) + formatRuleTail(tail);
    e.frequency = toGbk(f.frequency);
    e.action = f.mail ? Words::actionMail() : Words::actionReminder();
    // Mind the names: a ticked box stores shutdownOff(), an unticked one shutdownOn().
    e.shutdownFlag = f.powerOff ? Words::shutdownOff() : Words::shutdownOn();
    e.taskNumber = taskNumber;
    e.numberValid = true;
    e.subject = toGbk(f.subject);

    TaskBody& b = result.task.body;
    b.recipients = toGbk(f.recipients);
    b.cc = toGbk(f.cc);
    b.attachmentPath = toGbk(f.attachment);
    b.messageLines = messageLines(withoutTrailingBreaks(f.message));

    // Measured last, since the room depends on the other fields and the number. The task stays
    // filled in even when the subject is refused here. A room of 101 bytes is shown as about 50
    // characters, at two bytes a character.
    const int room = subjectRoom(e);
    if (room < 0) {
        result.error = QStringLiteral("“周”“时”“分”“循环”几栏的内容太长，无法保存。");
    } else if (e.subject.size() > room) {
        result.error = QStringLiteral("标题太长：最多 %1 字节（约 %2 个汉字），现为 %3 字节。")
                           .arg(room)
                           .arg(room / 2)
                           .arg(e.subject.size());
    }
    return result;
}
