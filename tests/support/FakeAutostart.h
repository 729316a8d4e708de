#pragma once

#include "platform/AppError.h"
#include "platform/Autostart.h"

#include <QList>

// Records autostart writes; can refuse "on" as a user without the right would.
class FakeAutostart : public Autostart
{
public:
    void write(bool on) override
    {
        calls.append(on);
        if (on && refuse)
            throw AppError(Problem::AutostartUnwritable, entryPath(), problemReason(Problem::NoWritePermission));
    }
    static QString entryPath() { return QStringLiteral("/home/user/.config/autostart/Vorlantis.desktop"); }
    // The text of a refusal.
    static QString refusal()
    {
        return problemText(Problem::AutostartUnwritable, entryPath(), problemReason(Problem::NoWritePermission));
    }
    QList<bool> calls;
    bool refuse = false;
};
