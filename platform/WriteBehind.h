#pragma once

#include "DataFiles.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Data files whose writes can wait: replaceLater() hands the bytes to a thread
// of its own, which writes them through the files given (each as replace()
// does: temporary file, flush, rename). The writes that wait are one batch:
// a file written again before its turn is written once, with the newest
// bytes, and within the batch the lower stage goes first. A read waits for
// the writes of its own file; every other call (a write at once, a removal)
// first waits until nothing is left to write, so that the files are seen and
// changed in the order of the calls. A write at once of a file alone
// (replaceAlone) and exists() wait only for that file, as a read does.
//
// Removals handed over (removeLater) go in the batch at their stage, after the
// writes of that stage; their files are found on this object's thread when the
// batch is taken (until then a read, exists() or replaceAlone() of any file
// waits for them). They are passed over while the last write of any file has
// failed, and a file that cannot be deleted is reported as a failed write is,
// without stopping the rest of the batch.
//
// A write that fails leaves the file as it was; the writes of its batch that
// were to follow it are not done (they must not be newer on disk than it), the
// failure's text goes to the handler on this object's thread, and
// lastWriteFailed() tells each file not written until it is written again.
class WriteBehind : public QObject, public DataFiles
{
public:
    // `files` must outlive this object and may be called from its thread.
    explicit WriteBehind(DataFiles& files);
    // Writes what waits, then ends the thread.
    ~WriteBehind() override;

    void setFailureHandler(std::function<void(const QString&)> handler) { m_onFailure = std::move(handler); }
    // Waits until every write handed over is done.
    void flush() override;
    quint64 writesHanded() override;
    bool writtenUpTo(quint64 mark) override;
    void whenWritten(quint64 mark, std::function<void()> then) override;

    void replaceLater(const QString& path, const QByteArray& bytes, int stage) override;
    // The lines are joined on the writing thread.
    void replaceLinesLater(const QString& path, const QList<QByteArray>& lines, int stage) override;
    void replaceAlone(const QString& path, const QByteArray& bytes) override;
    void removeLater(std::function<QStringList()> find, int stage) override;
    bool lastWriteFailed(const QString& path) override;

    std::optional<QByteArray> read(const QString& path) override;
    void replace(const QString& path, const QByteArray& bytes) override;
    bool exists(const QString& path) override;
    void remove(const QString& path) override;
    void removeEach(const QStringList& paths) override;
    void replaceEach(const QStringList& paths, const QByteArray& bytes) override;
    QStringList removeLeftovers(const QString& folder, const std::function<bool(const QString&)>& isDataFile) override;

private:
    // What a waiting write puts in its file: the bytes, or the lines joined.
    struct Content
    {
        QByteArray bytes;
        QList<QByteArray> lines;
        bool asLines = false;
    };
    void run();
    void hand(const QString& path, Content content, int stage);
    void written(const QString& path, bool ok);
    void report(const QString& text);
    // Whether a write or removal of the file waits or is under way; with the lock held.
    bool touches(const QString& path) const;
    // Waits until nothing of the file waits or is under way.
    void waitForFile(const QString& path);
    void callWhenWritten();

    DataFiles& m_files;
    std::function<void(const QString&)> m_onFailure;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // The batch that waits: stage -> path -> content.
    std::map<int, QHash<QString, Content>> m_waiting;
    std::vector<Content> m_replaced; // waiting writes replaced by newer ones, freed by the thread
    bool m_writing = false;
    QSet<QString> m_inBatch; // the files of the batch being written
    // The removals that wait (stage -> what finds their files), the files of
    // those of the batch, and how many of the batch's are not found yet.
    std::map<int, QList<std::function<QStringList()>>> m_removalsWaiting;
    QList<QStringList> m_removing;
    int m_removalsUnfound = 0;
    quint64 m_handed = 0;   // writes handed over so far
    quint64 m_doneUpTo = 0; // the writes up to this one are done
    bool m_stop = false;
    QSet<QString> m_failed;
    // Called on this object's thread once the writes up to their mark are done.
    std::multimap<quint64, std::function<void()>> m_whenWritten;
    std::thread m_thread;
};
