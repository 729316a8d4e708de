#pragma once

#include <QByteArray>
#include <exception>

// Raised by the mail client and its composer for calls made in the wrong state
// or with unusable input; carries the text.
class SmtpException : public std::exception
{
public:
    explicit SmtpException(const QByteArray& message) : m_message(message) {}
    const char* what() const noexcept override { return m_message.constData(); }
    const QByteArray& message() const { return m_message; }

private:
    QByteArray m_message;
};
