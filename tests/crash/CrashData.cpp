#include "CrashData.h"

#include "platform/AppError.h"
#include "platform/Autostart.h"
#include "platform/DataFiles.h"
#include "platform/SecretBox.h"
#include "platform/TextCodec.h"
#include "store/SettingsStore.h"
#include "store/TaskStore.h"
#include "store/Words.h"

#include <cstdio>
#include <unistd.h>

namespace CrashData {

namespace {

QList<QByteArray> lines(int v, int count, const QByteArray& kind)
{
    static const QByteArray version = toGbk(u"版本");
    static const QByteArray weekday = toGbk(u"星期**");
    const QByteArray padding(60, 'x');
    TaskEntry e;
    e.dateText = "****-**-**";
    e.weekdayText = weekday;
    e.timeText = "08:00";
    e.frequency = Words::daily();
    e.action = Words::actionReminder();
    e.shutdownFlag = "ON";
    QList<QByteArray> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        e.taskNumber = i;
        e.subject = kind + version + QByteArray::number(v) + ' ' + QByteArray::number(i) + ' ' + padding;
        result.append(FormatTaskEntry(e));
    }
    return result;
}

class NoAutostart : public Autostart
{
public:
    void write(bool) override {}
};

void fill(TaskList& list, QList<QByteArray> lines)
{
    QList<TaskRow> rows;
    rows.reserve(lines.size());
    for (const QByteArray& line : std::as_const(lines))
        rows.append(MakeTaskRow(ParseTaskEntry(line), QByteArray()));
    list.reset(std::move(lines), std::move(rows));
}

void announce(int fd, int version)
{
    const QByteArray text = "saving " + QByteArray::number(version) + '\n';
    [[maybe_unused]] const auto n = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
}

} // namespace

QList<QByteArray> pendingLines(int v)
{
    return lines(v, 1000, "p");
}

QList<QByteArray> completedLines(int v)
{
    return lines(v, 400, "c");
}

TaskBody body(int v)
{
    TaskBody b;
    b.recipients = "v" + QByteArray::number(v) + "@example.com";
    b.cc = "cc@example.com";
    b.attachmentPath = "/tmp/none";
    const QByteArray text = toGbk(u"正文第") + QByteArray::number(v) + ' ' + QByteArray(70, 'y');
    for (int i = 0; i < 300; ++i)
        b.messageLines.append(text);
    return b;
}

QByteArray fromName(int v)
{
    return toGbk(u"张三") + QByteArray::number(v);
}

QByteArray password(int v)
{
    return "pw" + QByteArray::number(v);
}

int taskCounter(int v)
{
    return 1000000 + v; // above every number the lists carry
}

QByteArray foreignSection()
{
    QByteArray bytes = "; written by hand\r\n[other]\r\nlong=" + QByteArray(5000, 'L') + "\r\nno equals sign\r\n";
    for (int i = 0; i < 1000; ++i)
        bytes += "key" + QByteArray::number(i) + "=" + toGbk(u"值") + QByteArray(40, 'k') + "\r\n";
    return bytes + "\r\n";
}

QStringList fileOrder()
{
    return {QStringLiteral("Task%1.ini").arg(BodyNumber), QStringLiteral("Vorlanttask.ini"),
            QStringLiteral("Havingtask.ini"), QStringLiteral("Vorlantis.vlt")};
}

} // namespace CrashData

namespace CrashData {

int runSaves(const QString& folder, const QString& keyFile, int first, bool once, int announceFd)
{
    DiskFiles files;
    const SecretBox secrets(keyFile);
    NoAutostart autostart;
    SettingsStore settings(folder, files, secrets, autostart);
    TaskStore tasks(folder, files, settings);
    try {
        // As the program starts: settings first, then the lists.
        if (!settings.LoadSettings().isEmpty() || !tasks.LoadTaskLists().isEmpty()) {
            std::fprintf(stderr, "crash helper: the files did not load cleanly\n");
            return 1;
        }
        for (int v = first;; ++v) {
            // The new version is made in memory first, so that the time after
            // the announcement goes to the writes.
            fill(tasks.pending(), pendingLines(v));
            fill(tasks.completed(), completedLines(v));
            CurrentSettings& s = settings.settings();
            s.fromname = fromName(v);
            s.password = password(v);
            s.taskco = taskCounter(v);
            const TaskBody b = body(v);
            announce(announceFd, v);
            tasks.WriteTaskBody(BodyNumber, b);
            tasks.SaveAll();
            if (once)
                return 0;
        }
    } catch (const AppError& e) {
        std::fprintf(stderr, "crash helper: %s\n", e.what());
        return 1;
    }
}

} // namespace CrashData
