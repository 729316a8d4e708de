#pragma once

#include "platform/DataFiles.h"

#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <unistd.h>

// The steps of DiskFiles::replace, in their order.
enum class FileStep
{
    Open,
    Write,
    Flush,
    Close,
    Rename,
};

// The real system calls, except that one step fails for the writes of one
// target file: once (the first such call fails, later ones work) or
// persistently (until heal()). A failing write first writes half of what it
// was given, as a disk that fills up mid-way does.
class FailingCalls : public FileCalls
{
public:
    void failAt(FileStep step, const QString& targetName, bool persistent)
    {
        m_step = step;
        m_target = targetName;
        m_persistent = persistent;
        m_armed = true;
        m_halfWritten = false;
    }
    void heal() { m_armed = false; }
    int failures = 0;

    int mkstemp(char* pathTemplate) override
    {
        const bool ours = targetOf(pathTemplate) == m_target;
        if (ours && fails(FileStep::Open, EACCES))
            return -1;
        const int fd = ::mkstemp(pathTemplate);
        if (ours && fd >= 0)
            m_fds.insert(fd);
        return fd;
    }
    ssize_t write(int fd, const void* data, size_t size) override
    {
        if (m_armed && m_step == FileStep::Write && m_fds.contains(fd) && !m_halfWritten && size > 1) {
            m_halfWritten = true;
            return ::write(fd, data, size / 2);
        }
        if (m_fds.contains(fd) && fails(FileStep::Write, ENOSPC))
            return -1;
        return ::write(fd, data, size);
    }
    int fsync(int fd) override
    {
        if (m_fds.contains(fd) && fails(FileStep::Flush, EIO))
            return -1;
        return ::fsync(fd);
    }
    int close(int fd) override
    {
        const bool ours = m_fds.remove(fd);
        const int result = ::close(fd);
        if (ours && fails(FileStep::Close, EIO))
            return -1;
        return result;
    }
    int rename(const char* from, const char* to) override
    {
        if (targetOf(from) == m_target && fails(FileStep::Rename, EACCES))
            return -1;
        return ::rename(from, to);
    }

private:
    static QString targetOf(const char* tempPath)
    {
        QString target;
        qint64 pid = 0;
        return DiskFiles::parseTempName(QFileInfo(QString::fromLocal8Bit(tempPath)).fileName(), &target, &pid)
                   ? target
                   : QString();
    }
    bool fails(FileStep step, int error)
    {
        if (!m_armed || m_step != step)
            return false;
        if (!m_persistent)
            m_armed = false;
        m_halfWritten = false;
        ++failures;
        errno = error;
        return true;
    }

    FileStep m_step = FileStep::Open;
    QString m_target;
    bool m_persistent = false;
    bool m_armed = false;
    bool m_halfWritten = false;
    QSet<int> m_fds; // open temporary files of the target
};
