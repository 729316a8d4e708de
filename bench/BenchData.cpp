#include "BenchData.h"

#include "platform/DataFiles.h"
#include "platform/LineFile.h"
#include "platform/TextCodec.h"

#include <QDir>

namespace {

const char16_t* const Subjects[] = {u"每周例会提醒：请准备项目进度汇报",
                                    u"给客户发送月度对账单",
                                    u"生日祝福邮件",
                                    u"服务器备份检查",
                                    u"提交周报",
                                    u"缴纳水电费",
                                    u"季度总结会议通知",
                                    u"Quarterly report to the board"};
const char16_t* const Weekdays[] = {u"日", u"一", u"二", u"三", u"四", u"五", u"六"};

QByteArray line(int i, bool completed)
{
    const int kind = i % 5;
    QByteArray date;
    QString weekday = QStringLiteral("**");
    const char16_t* frequency = u"一次";
    switch (kind) {
    case 0:
        date = QByteArray("2024-") + QByteArray::number(1 + i % 12).rightJustified(2, '0') + "-" +
               QByteArray::number(1 + i % 28).rightJustified(2, '0');
        break;
    case 1:
        date = "****-**-**";
        frequency = u"每天";
        break;
    case 2:
        date = "****-**-**";
        weekday = QString::fromUtf16(Weekdays[i % 7]);
        frequency = u"每周";
        break;
    case 3:
        date = "****-**-" + QByteArray::number(1 + i % 28).rightJustified(2, '0');
        frequency = u"每月";
        break;
    default:
        date = "****-" + QByteArray::number(1 + i % 12).rightJustified(2, '0') + "-" +
               QByteArray::number(1 + i % 28).rightJustified(2, '0');
        frequency = u"每年";
        break;
    }
    // Minutes 00:00 to 22:59: the benchmark's passes run at 23:30.
    const QByteArray time =
        QByteArray::number(i % 23).rightJustified(2, '0') + ":" + QByteArray::number(i % 60).rightJustified(2, '0');
    return date + "|" + toGbk(QStringLiteral("星期") + weekday) + "|" + time + "|" + toGbk(frequency) + "|" +
           toGbk(i % 3 ? u"邮件" : u"提醒") + "|" + (completed ? "OFF" : "ON") + "|" + QByteArray::number(i) + "|" +
           toGbk(Subjects[i % 8]) + " #" + QByteArray::number(i);
}

} // namespace

QList<QByteArray> benchPendingLines(int count)
{
    QList<QByteArray> lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append(line(i, false));
    return lines;
}

QList<QByteArray> benchCompletedLines(int count)
{
    QList<QByteArray> lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append(line(i, true));
    return lines;
}

void writeBenchLists(const QString& folder, int count)
{
    DiskFiles files;
    files.replace(QDir(folder).filePath(QStringLiteral("Vorlanttask.ini")), joinLines(benchPendingLines(count)));
    files.replace(QDir(folder).filePath(QStringLiteral("Havingtask.ini")), joinLines(benchCompletedLines(count)));
}

BenchStores::BenchStores(const QString& folder)
    : secrets(QDir(folder).filePath(QStringLiteral("secret.key"))), settings(folder, files, secrets, autostart),
      tasks(folder, files, settings), ledger(folder, files)
{
}
