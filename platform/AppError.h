#pragma once

#include "ProblemTexts.h"

#include <QString>
#include <stdexcept>

// The one error type of storage and platform calls. Its text is what the user
// sees in the error box: made from the problem's row in ProblemTexts.h, it
// names the file and says what to do.
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString& text) : AppError(Problem::None, QString(), text) {}
    AppError(Problem problem, const QString& file, const QString& detail = QString())
        : AppError(problem, file, detail, problemText(problem, file, detail))
    {
    }

    const QString& text() const { return m_text; }
    Problem problem() const { return m_problem; }
    // The file or path the problem is about; empty for a text of its own.
    const QString& file() const { return m_file; }
    // The few words that say what went wrong, for a text that names the file
    // itself (e.g. "磁盘已满"); a text of its own is its own reason.
    QString reason() const { return m_problem == Problem::None ? m_text : problemReason(m_problem); }

private:
    AppError(Problem problem, const QString& file, const QString&, const QString& text)
        : std::runtime_error(text.toStdString()), m_text(text), m_problem(problem), m_file(file)
    {
    }

    QString m_text;
    Problem m_problem = Problem::None;
    QString m_file;
};
