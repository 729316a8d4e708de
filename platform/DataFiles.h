#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <sys/types.h>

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
    // but cannot be read throws AppError naming it (Problem::CannotRead,
    // NoReadPermission, IsFolder).
    virtual std::optional<QByteArray> read(const QString& path) = 0;
    // Replaces (or creates) the file; throws AppError naming it (a full disk,
    // a read-only disk, no write permission — also a read-only file, which
    // is left as it is — or another write error). A
    // symbolic link is written through: the file it leads to is replaced
    // and the link stays.
    virtual void replace(const QString& path, const QByteArray& bytes) = 0;
    virtual bool exists(const QString& path) = 0;
    // Deletes the file if it exists; a missing file is not an error. A file
    // that is there and cannot be deleted throws AppError naming it
    // (Problem::CannotRemove).
    virtual void remove(const QString& path) = 0;
    // remove() for each path; an implementation may do it faster for many.
    // A file that cannot be deleted does not stop the others: the first of
    // them is thrown once all have been tried.
    virtual void removeEach(const QStringList& paths);
    // replace() of each path with the same bytes; an implementation may do it
    // faster for many. Throws at the first path that cannot be written.
    virtual void replaceEach(const QStringList& paths, const QByteArray& bytes)
    {
        for (const QString& path : paths)
            replace(path, bytes);
    }
    // replace(), done later where the implementation can (on a thread of its
    // own), so that the caller does not wait for the disk. Later writes come
    // after it, and every other call waits for it first. Of the writes that
    // wait together, a lower `stage` is done first, so that a file that must
    // never be newer on disk than another one goes after it. A failure is
    // reported by the implementation (naming the file) and the file is left
    // as it was; lastWriteFailed() tells it until the next good write.
    // By default it writes at once, and a failure throws as replace() does.
    virtual void replaceLater(const QString& path, const QByteArray& bytes, int stage)
    {
        Q_UNUSED(stage);
        replace(path, bytes);
    }
    // replace() at once, waiting only for the writes of the same file handed
    // to replaceLater() before it, not for those of other files: for a file
    // that no waiting write has to reach the disk before (a task's body, which
    // the list that names it follows). By default replace().
    virtual void replaceAlone(const QString& path, const QByteArray& bytes) { replace(path, bytes); }
    // removeEach() of the files `find` names, done later where the
    // implementation can, as a write of `stage` handed to replaceLater() is:
    // after the waiting writes of lower stages; `find` may then be called on
    // that other thread (and is let go of there, with what it holds). It is
    // not done while the last write of any file has failed (what is on disk
    // may still name the files), and a file that cannot be deleted is reported
    // as a failed write is. Only for files that are never written later
    // (replaceLater). By default it deletes at once, and a failure throws as
    // removeEach() does.
    virtual void removeLater(std::function<QStringList()> find, int stage)
    {
        Q_UNUSED(stage);
        removeEach(find());
    }
    // replaceLater() of the lines joined with CR LF; an implementation that
    // writes later may also join them later, off the caller's thread.
    virtual void replaceLinesLater(const QString& path, const QList<QByteArray>& lines, int stage);
    // Waits until every write handed to replaceLater() is done (or has
    // failed); by default nothing waits.
    virtual void flush() {}
    // A mark of the writes handed to replaceLater() so far, and whether all
    // writes up to a mark are done (or have failed); by default every write
    // is done when it returns.
    virtual quint64 writesHanded() { return 0; }
    virtual bool writtenUpTo(quint64 mark)
    {
        Q_UNUSED(mark);
        return true;
    }
    // Calls `then` once the writes up to `mark` are done (or have failed): on
    // the thread that made this object, from its event loop, where the
    // writes are done later; at once by default, as every write is done when
    // it returns.
    virtual void whenWritten(quint64 mark, std::function<void()> then)
    {
        Q_UNUSED(mark);
        then();
    }
    virtual bool lastWriteFailed(const QString& path)
    {
        Q_UNUSED(path);
        return false;
    }
    // Deletes the temporary files that a replace() cut short by a crash or a
    // kill left in `folder`, for the targets whose file name `isDataFile`
    // accepts. A temporary file of a copy of the program that is still running
    // is left alone. Returns the names removed; a file that cannot be removed
    // stays, as it does no harm beyond its space.
    virtual QStringList removeLeftovers(const QString& folder,
                                        const std::function<bool(const QString&)>& isDataFile) = 0;
};

// The system calls with which DiskFiles::replace writes a file, one per step,
// each with the meaning and result of the call of the same name. The real
// calls by default; a test passes its own to make a step fail.
class FileCalls
{
public:
    virtual ~FileCalls() = default;
    virtual int mkstemp(char* pathTemplate);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
};

// The real file system. The temporary file of a write to "<folder>/<name>" is
// "<folder>/.<name>.tmp-<pid>-XXXXXX": hidden, and named so that it can be
// told from any file of the user's and from a write in progress of another
// running copy of the program.
class DiskFiles : public DataFiles
{
public:
    // `calls` must outlive the object; nullptr: the real system calls.
    explicit DiskFiles(FileCalls* calls = nullptr);

    std::optional<QByteArray> read(const QString& path) override;
    void replace(const QString& path, const QByteArray& bytes) override;
    bool exists(const QString& path) override;
    void remove(const QString& path) override;
    // For many paths in one folder, the folder is listed once and only the
    // files that are there are deleted.
    void removeEach(const QStringList& paths) override;
    // For many paths, each file is written and renamed into place as by
    // replace(), and all are made durable together at the end.
    void replaceEach(const QStringList& paths, const QByteArray& bytes) override;
    QStringList removeLeftovers(const QString& folder, const std::function<bool(const QString&)>& isDataFile) override;

    // The name of a temporary file of ours, split into the target's name and
    // the process that wrote it; false for any other name.
    static bool parseTempName(const QString& name, QString* target, qint64* pid);

private:
    // replace() without making the result durable when `durable` is false;
    // returns the folder of the file written.
    QByteArray write(const QString& path, const QByteArray& bytes, bool durable);

    FileCalls& m_calls;
};
