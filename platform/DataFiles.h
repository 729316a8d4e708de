#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Whole-file access to the program's data files. Every write replaces the file
// safely: the new content goes to a temporary file in the same folder, is
// flushed to disk and renamed over the old file, so a crash or a full disk
// never leaves a file half-written and a failed write leaves the old file as
// it was. Failures throw AppError naming the file.
class DataFiles
{
public:
    virtual ~DataFiles() = default;

    // The file's bytes; std::nullopt when it does not exist. A file that exists
    // but cannot be read throws "Unable to read <path>".
    virtual std::optional<QByteArray> read(const QString& path) = 0;
    // Replaces (or creates) the file; throws "Unable to write to <path>".
    virtual void replace(const QString& path, const QByteArray& bytes) = 0;
    virtual bool exists(const QString& path) = 0;
    // Deletes the file if it exists; a missing file is not an error.
    virtual void remove(const QString& path) = 0;
};

// The real file system.
class DiskFiles : public DataFiles
{
public:
    std::optional<QByteArray> read(const QString& path) override;
    void replace(const QString& path, const QByteArray& bytes) override;
    bool exists(const QString& path) override;
    void remove(const QString& path) override;
};
