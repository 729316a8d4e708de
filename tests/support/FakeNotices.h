#pragma once

#include "scheduler/Notices.h"

#include <QStringList>

// Records every notice as "caption / text" (a reminder's subject is in its
// caption); a mail's notice as a reminder or a failure, as it would be told
// on its own.
class FakeNotices
{
public:
    void reminder(const QString& caption, const QString&, const QString& text, bool trayToo)
    {
        reminders.append(caption + QStringLiteral(" / ") + text);
        trays += trayToo ? 1 : 0;
    }
    void failure(const QString& caption, const QString& text, bool trayToo)
    {
        failures.append(caption + QStringLiteral(" / ") + text);
        trays += trayToo ? 1 : 0;
    }
    void mail(const MailNotice& notice, bool trayToo)
    {
        if (notice.failure)
            failure(notice.caption, notice.text, trayToo);
        else
            reminder(notice.caption, notice.subject, notice.text, trayToo);
    }

    QStringList reminders;
    QStringList failures;
    int trays = 0;
};
