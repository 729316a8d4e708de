#pragma once

#include "platform/Clock.h"
#include "platform/Prompts.h"

#include <QList>
#include <QStringList>
#include <utility>

// A clock that always tells the time it was given.
class MailFixedClock : public Clock
{
public:
    explicit MailFixedClock(QDateTime time) : m_time(std::move(time)) {}
    QDateTime now() const override { return m_time; }

private:
    QDateTime m_time;
};

// Prompts that record what the mail code asked; confirm answers `answer`.
class MailRecordingPrompts : public Prompts
{
public:
    void error(const QString& text) override { errors << text; }
    bool confirm(const QString& text) override
    {
        confirms << text;
        return answer;
    }
    void warning(const QString& caption, const QString& text) override { warnings << qMakePair(caption, text); }

    bool answer = true;
    QStringList errors;
    QStringList confirms;
    QList<QPair<QString, QString>> warnings;
};
