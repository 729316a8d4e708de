#pragma once

#include <QString>
#include <stdexcept>

// The one error type of storage and platform calls. Its text is what the user
// sees in the error box, so it names the file and what failed.
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString& text() const { return m_text; }

private:
    QString m_text;
};
