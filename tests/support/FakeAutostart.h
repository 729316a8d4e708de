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
            throw AppError(QStringLiteral("Failed to set data for 'Vorlantis'"));
    }
    QList<bool> calls;
    bool refuse = false;
};
