#include "HolidayCalendar.h"

#include "DataFolder.h"

#include "platform/AppError.h"
#include "platform/DataFiles.h"
#include "platform/LineFile.h"
#include "platform/TextCodec.h"

QStringList HolidayCalendar::parse(const QList<QByteArray>& lines, const QString& fileName)
{
    m_days.clear();
    m_years.clear();
    QStringList errors;
    QHash<QDate, int> lineOf;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString text = fromGbk(lines[i]);
        if (const qsizetype comment = text.indexOf(QLatin1Char(';')); comment >= 0)
            text.truncate(comment);
        text = text.trimmed();
        if (text.isEmpty())
            continue;
        const int number = int(i) + 1;
        const QStringList fields = text.split(QLatin1Char('|'));
        const QDate date =
            fields.size() == 2 ? QDate::fromString(fields[0].trimmed(), QStringLiteral("yyyy-MM-dd")) : QDate();
        const QString kind = fields.size() == 2 ? fields[1].trimmed() : QString();
        if (!date.isValid() || (kind != QStringLiteral("休") && kind != QStringLiteral("班"))) {
            errors.append(QStringLiteral("节假日安排文件 %1 第 %2 行无法识别，已略过（应为 YYYY-MM-DD|休 或 "
                                         "YYYY-MM-DD|班）：%3")
                              .arg(fileName)
                              .arg(number)
                              .arg(fromGbk(lines[i])));
            continue;
        }
        const bool work = kind == QStringLiteral("班");
        if (const auto seen = lineOf.constFind(date); seen != lineOf.cend()) {
            if (m_days.value(date) != work)
                errors.append(QStringLiteral("节假日安排文件 %1 第 %2 行与第 %3 行矛盾，按第 %3 行计：%4")
                                  .arg(fileName)
                                  .arg(number)
                                  .arg(*seen)
                                  .arg(fromGbk(lines[i])));
            continue;
        }
        lineOf.insert(date, number);
        m_days.insert(date, work);
        m_years.insert(date.year());
    }
    return errors;
}

QStringList HolidayCalendar::load(DataFiles& files, const QString& path)
{
    // Nothing is written at start: without the file the program goes by the
    // arrangements it ships, until the user opens the file (writeShipped).
    const DataLines read = readDataLines(files, path);
    if (read.errors.isEmpty() && !files.exists(path)) {
        parse(splitLines(shippedFile()));
        return {};
    }
    return read.errors + parse(read.lines, HolidayFileName);
}

void HolidayCalendar::writeShipped(DataFiles& files, const QString& path)
{
    if (!files.exists(path))
        files.replace(path, shippedFile());
}

bool HolidayCalendar::isWorkday(const QDate& date) const
{
    if (const auto day = m_days.constFind(date); day != m_days.cend())
        return *day;
    return date.dayOfWeek() <= 5;
}

QString HolidayCalendar::missingYearNotice(const QDate& today) const
{
    const int next = today.year() + 1;
    if (today.month() != 12 || coversYear(next))
        return {};
    return QStringLiteral("节假日安排文件 %1 中还没有 %2 年的放假和调休安排。在补上之前，%2 年的“每个工作日”任务"
                          "按周一至周五执行。国务院办公厅公布安排后，可在“节假日安排”中打开该文件补上。")
        .arg(HolidayFileName)
        .arg(next);
}

QByteArray HolidayCalendar::shippedFile()
{
    static const QByteArray bytes =
        toGbk(u"; Vorlantis 节假日安排：每行一个日期，YYYY-MM-DD|休 为放假，YYYY-MM-DD|班 为调休上班。\r\n"
              u"; 以分号开头的是注释。“每个工作日”的任务在“休”的日子不执行，在“班”的周六、周日执行；\r\n"
              u"; 文件中没有的年份按周一至周五计算。每年国务院办公厅公布次年安排后，请照样补上。\r\n"
              u"; 2025 年：国务院办公厅关于2025年部分节假日安排的通知（2024年11月12日，新华社）\r\n"
              u"; https://m.gmw.cn/2024-11/12/content_1303894933.htm\r\n"
              u"; 元旦\r\n"
              u"2025-01-01|休\r\n"
              u"; 春节\r\n"
              u"2025-01-28|休\r\n"
              u"2025-01-29|休\r\n"
              u"2025-01-30|休\r\n"
              u"2025-01-31|休\r\n"
              u"2025-02-01|休\r\n"
              u"2025-02-02|休\r\n"
              u"2025-02-03|休\r\n"
              u"2025-02-04|休\r\n"
              u"2025-01-26|班\r\n"
              u"2025-02-08|班\r\n"
              u"; 清明节\r\n"
              u"2025-04-04|休\r\n"
              u"2025-04-05|休\r\n"
              u"2025-04-06|休\r\n"
              u"; 劳动节\r\n"
              u"2025-05-01|休\r\n"
              u"2025-05-02|休\r\n"
              u"2025-05-03|休\r\n"
              u"2025-05-04|休\r\n"
              u"2025-05-05|休\r\n"
              u"2025-04-27|班\r\n"
              u"; 端午节\r\n"
              u"2025-05-31|休\r\n"
              u"2025-06-01|休\r\n"
              u"2025-06-02|休\r\n"
              u"; 国庆节、中秋节\r\n"
              u"2025-10-01|休\r\n"
              u"2025-10-02|休\r\n"
              u"2025-10-03|休\r\n"
              u"2025-10-04|休\r\n"
              u"2025-10-05|休\r\n"
              u"2025-10-06|休\r\n"
              u"2025-10-07|休\r\n"
              u"2025-10-08|休\r\n"
              u"2025-09-28|班\r\n"
              u"2025-10-11|班\r\n"
              u"; 2026 年：国务院办公厅关于2026年部分节假日安排的通知（2025年11月4日，新华社）\r\n"
              u"; https://politics.gmw.cn/2025-11/04/content_38391083.htm\r\n"
              u"; 元旦\r\n"
              u"2026-01-01|休\r\n"
              u"2026-01-02|休\r\n"
              u"2026-01-03|休\r\n"
              u"2026-01-04|班\r\n"
              u"; 春节\r\n"
              u"2026-02-15|休\r\n"
              u"2026-02-16|休\r\n"
              u"2026-02-17|休\r\n"
              u"2026-02-18|休\r\n"
              u"2026-02-19|休\r\n"
              u"2026-02-20|休\r\n"
              u"2026-02-21|休\r\n"
              u"2026-02-22|休\r\n"
              u"2026-02-23|休\r\n"
              u"2026-02-14|班\r\n"
              u"2026-02-28|班\r\n"
              u"; 清明节\r\n"
              u"2026-04-04|休\r\n"
              u"2026-04-05|休\r\n"
              u"2026-04-06|休\r\n"
              u"; 劳动节\r\n"
              u"2026-05-01|休\r\n"
              u"2026-05-02|休\r\n"
              u"2026-05-03|休\r\n"
              u"2026-05-04|休\r\n"
              u"2026-05-05|休\r\n"
              u"2026-05-09|班\r\n"
              u"; 端午节\r\n"
              u"2026-06-19|休\r\n"
              u"2026-06-20|休\r\n"
              u"2026-06-21|休\r\n"
              u"; 中秋节\r\n"
              u"2026-09-25|休\r\n"
              u"2026-09-26|休\r\n"
              u"2026-09-27|休\r\n"
              u"; 国庆节\r\n"
              u"2026-10-01|休\r\n"
              u"2026-10-02|休\r\n"
              u"2026-10-03|休\r\n"
              u"2026-10-04|休\r\n"
              u"2026-10-05|休\r\n"
              u"2026-10-06|休\r\n"
              u"2026-10-07|休\r\n"
              u"2026-09-20|班\r\n"
              u"2026-10-10|班\r\n");
    return bytes;
}
