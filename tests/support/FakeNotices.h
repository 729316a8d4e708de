#pragma once

#include "scheduler/Notices.h"

#include <QStringList>

// Records every notice as "caption / text" (a reminder's subject is in its caption).
class FakeNotices : public Notices
{
public:
    void reminder(const QString& caption, const QString&, const QString& text, bool trayToo) override
    {
        reminders.append(caption + QStringLiteral(" / ") + text);
        trays += trayToo ? 1 : 0;
    }
    void failure(const QString& caption, const QString& text, bool trayToo) override
    {
        failures.append(caption + QStringLiteral(" / ") + text);
        trays += trayToo ? 1 : 0;
    }

    QStringList reminders;
    QStringList failures;
    int trays = 0;
};
