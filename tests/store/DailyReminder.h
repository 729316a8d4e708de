#pragma once

#include "TestFiles.h"

#include "store/TaskEntry.h"
#include "store/Words.h"

// A daily reminder at `time` with `subject`, every day of the week.
inline TaskEntry dailyReminder(const QByteArray& time, const QByteArray& subject)
{
    TaskEntry e;
    e.dateText = "****-**-**";
    e.weekdayText = gbk(u"星期**");
    e.timeText = time;
    e.frequency = Words::daily();
    e.action = Words::actionReminder();
    e.shutdownFlag = "ON";
    e.subject = subject;
    return e;
}
