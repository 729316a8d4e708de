#pragma once

#include "platform/AppError.h"
#include "platform/DataFiles.h"

#include <QFileInfo>
#include <QStringList>

// The real disk, except that writes to the files named in `failing` fail as a
// full disk would, and `failAfterWrites` lets only that many writes succeed.
class FaultyFiles : public DataFiles
{
public:
    std::optional<QByteArray> read(const QString& path) override { return m_disk.read(path); }
    void replace(const QString& path, const QByteArray& bytes) override
    {
        const bool fail =
            failing.contains(QFileInfo(path).fileName()) || (failAfterWrites >= 0 && writes >= failAfterWrites);
        if (fail)
            throw AppError(Problem::DiskFull, QFileInfo(path).absoluteFilePath());
        ++writes;
        written.append(QFileInfo(path).fileName());
        operations.append(QStringLiteral("write ") + QFileInfo(path).fileName());
        m_disk.replace(path, bytes);
    }
    bool exists(const QString& path) override { return m_disk.exists(path); }
    void remove(const QString& path) override
    {
        operations.append(QStringLiteral("remove ") + QFileInfo(path).fileName());
        m_disk.remove(path);
    }
    QStringList removeLeftovers(const QString& folder, const std::function<bool(const QString&)>& isDataFile) override
    {
        return m_disk.removeLeftovers(folder, isDataFile);
    }

    QStringList failing;      // file names whose writes fail
    int failAfterWrites = -1; // -1: no limit
    int writes = 0;
    QStringList written;    // file names written, in order
    QStringList operations; // "write NAME" and "remove NAME", in order

private:
    DiskFiles m_disk;
};
