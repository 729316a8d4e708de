#pragma once

#include "mail/TaskMailJob.h"

#include <QEventLoop>
#include <optional>

// Starts the program's own send and waits in a local event loop until it has
// ended, for tests that look at one send at a time.
inline MailOutcome sendAndWait(TaskMailJob& job, const MailSettings& settings, const TaskMail& mail)
{
    std::optional<MailOutcome> outcome;
    QEventLoop loop;
    job.start(settings, mail, [&](const MailOutcome& o) {
        outcome = o;
        loop.quit();
    });
    if (!outcome)
        loop.exec();
    return *outcome;
}
