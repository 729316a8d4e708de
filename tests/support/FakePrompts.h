/*
 * Stands in for the message boxes without showing anything. Errors, warnings and confirmations
 * store their text first and then run their hook, if one is set, before returning to the caller,
 * so a test can change the lists in the middle of a store call.
 */
#pragma once

#include "platform/Prompts.h"

#include <QStringList>
#include <functional>

// Records every box and answers confirmations as told.
class FakePrompts : public Prompts
{
public:
    void error(const QString& text) override
    {
        errors.append(text);
        if (onError)
            onError();
    }
    bool confirm(const QString& text) override
    {
        confirmations.append(text);
        if (onConfirm)
            onConfirm();
        // Read after the hook, so a hook can still change the answer.
        return answer;
    }
    void warning(const QString& caption, const QString& text) override
    {
        warnings.append(caption + QStringLiteral(" / ") + text);
        if (onWarning)
            onWarning();
    }

    void information(const QString& caption, const QString& text) override
    {
        informations.append(caption + QStringLiteral(" / ") + text);
    }

    bool answer = true;
    std::function<void()> onConfirm; // runs while the "box" is open
    std::function<void()> onError;
    std::function<void()> onWarning;
    QStringList errors;
    QStringList confirmations;
    QStringList warnings;
    QStringList informations;
};
