#pragma once

#include <QByteArray>

// Catches everything this process prints from its construction until finish():
// Qt messages (through a message handler that replaces any other) and every
// byte written to the stdout and stderr descriptors, whether through C stdio,
// C++ streams or plain writes. One capture at a time.
class OutputCapture
{
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Restores the descriptors and the message handler; returns what was caught
    // (the Qt messages first, then what reached stdout, then stderr).
    QByteArray finish();

private:
    struct Redirect
    {
        int fd = -1;
        int saved = -1;
        int file = -1;
    };
    void begin(Redirect& r, int fd);
    QByteArray end(Redirect& r);

    Redirect m_out, m_err;
    bool m_finished = false;
    QByteArray m_result;
};
