#pragma once

#include "mail/TaskMailJob.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <cstring>

// A "VmHWM:" or "VmRSS:" figure of /proc/self/status, in kB.
inline long statusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

struct TimedSend
{
    MailOutcome outcome;
    double seconds = 0;
};

// Sends `mail` through `job`, as a task's run does, and waits for its outcome
// in an event loop of its own.
inline TimedSend sendAndWait(TaskMailJob& job, const MailSettings& settings, const TaskMail& mail)
{
    TimedSend send;
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    job.start(settings, mail, [&](const MailOutcome& outcome) {
        send.outcome = outcome;
        loop.quit();
    });
    loop.exec();
    send.seconds = timer.nsecsElapsed() / 1e9;
    return send;
}
