/*
 * The constructor puts a message handler and two temporary files in the place of Qt's output and
 * the stdout and stderr descriptors; finish() puts the old ones back and reads the files. The
 * handler is a plain function with no object to reach, so the capture in progress is shared with
 * it through a file-level pointer.
 */
#include "OutputCapture.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

QByteArray* qtMessages = nullptr;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (qtMessages)
        *qtMessages += text.toUtf8() + '\n';
}

// The stream buffers go out before a descriptor changes hands.
void flushStreams()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace

OutputCapture::OutputCapture()
{
    m_result.clear();
    qtMessages = &m_result;
    previousHandler = qInstallMessageHandler(collect);
    flushStreams();
    begin(m_out, STDOUT_FILENO);
    begin(m_err, STDERR_FILENO);
}

OutputCapture::~OutputCapture()
{
    finish();
}

void OutputCapture::begin(Redirect& r, int fd)
{
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/vl-output-XXXXXX";
    r.file = mkstemp(pattern.data());
    if (r.file < 0)
        return;
    unlink(pattern.c_str()); // gone with its descriptor
    r.fd = fd;
    r.saved = dup(fd);
    dup2(r.file, fd);
}

QByteArray OutputCapture::end(Redirect& r)
{
    QByteArray bytes;
    if (r.file < 0)
        return bytes;
    dup2(r.saved, r.fd);
    close(r.saved);
    // The writes left the file offset at the end, so without the rewind nothing would be read.
    lseek(r.file, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(r.file, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    close(r.file);
    r.file = -1;
    return bytes;
}

QByteArray OutputCapture::finish()
{
    // The destructor calls this too, so a later call only hands back the stored result.
    if (m_finished)
        return m_result;
    m_finished = true;
    // Text still buffered must reach the files before end() switches the descriptors back, or it
    // would go to the real output.
    flushStreams();
    const QByteArray out = end(m_out);
    const QByteArray err = end(m_err);
    qInstallMessageHandler(previousHandler);
    qtMessages = nullptr;
    m_result += out + err;
    return m_result;
}
