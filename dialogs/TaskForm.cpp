#include "TaskForm.h"

#include "TaskTextChecks.h"
#include "platform/TextCodec.h"
#include "store/TaskEntry.h"
#include "store/Words.h"

#include <QDate>
#include <QStringList>

namespace {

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

QString scheduleProblem(const TaskForm& f)
{
    static const QStringList frequencies = {QStringLiteral("一次"), QStringLiteral("每天"), QStringLiteral("每周"),
                                            QStringLiteral("每月"), QStringLiteral("每年")};
    if (!frequencies.contains(f.frequency))
        return QStringLiteral("“循环”一栏只能是一次、每天、每周、每月或每年。");
    if (numberIn(f.hour, 2, 0, 23) < 0)
        return QStringLiteral("“时”一栏请填 0 到 23 之间的数字。");
    if (numberIn(f.minute, 2, 0, 59) < 0)
        return QStringLiteral("“分”一栏请填 0 到 59 之间的数字。");

    const bool once = f.frequency == frequencies[0];
    const bool monthly = f.frequency == frequencies[3];
    const bool yearly = f.frequency == frequencies[4];
    if (f.frequency == frequencies[2]) {
        static const QString days = QStringLiteral("日一二三四五六");
        if (f.weekday.size() != 1 || !days.contains(f.weekday))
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
        const int last = monthly ? 31 : QDate(year, month, 1).daysInMonth();
        if (day < 0 || day > last)
            return QStringLiteral("“日”一栏请填 1 到 %1 之间的数字。").arg(last);
    }
    return QString();
}

QString withoutTrailingBreaks(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'\n' || text[end - 1] == u'\r'))
        --end;
    return text.left(end);
}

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

ComposedTask ComposeTask(const TaskForm& form, int taskNumber)
{
    ComposedTask result;
    TaskForm& f = result.trimmed;
    f = form;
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
        result.error = CheckTaskTexts(f);
    if (!result.error.isEmpty())
        return result;

    const QString stars2 = QStringLiteral("**");
    const QString year = orWildcard(f.year, QStringLiteral("****"));
    const QString month = orWildcard(padded(f.month), stars2);
    const QString day = orWildcard(padded(f.day), stars2);
    const QString weekday = orWildcard(f.weekday, stars2);

    TaskEntry& e = result.task.entry;
    e.dateText = toGbk(year + QLatin1Char('-') + month + QLatin1Char('-') + day);
    e.weekdayText = Words::weekPrefix() + toGbk(weekday);
    e.timeText = toGbk(padded(f.hour) + QLatin1Char(':') + padded(f.minute));
    e.frequency = toGbk(f.frequency);
    e.action = f.mail ? Words::actionMail() : Words::actionReminder();
    e.shutdownFlag = f.powerOff ? Words::shutdownOff() : Words::shutdownOn();
    e.taskNumber = taskNumber;
    e.numberValid = true;
    e.subject = toGbk(f.subject);

    TaskBody& b = result.task.body;
    b.recipients = toGbk(f.recipients);
    b.cc = toGbk(f.cc);
    b.attachmentPath = toGbk(f.attachment);
    b.messageLines = messageLines(withoutTrailingBreaks(f.message));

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
