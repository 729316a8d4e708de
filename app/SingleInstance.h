#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

// One running copy of the program per data folder. The first copy holds a
// lock file in the folder and listens on a local socket whose name is made
// from the folder's path; a later copy finds the lock taken, asks the first
// one to show its window through that socket and ends without touching any
// data file. A lock left by a copy that died is taken over.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Outcome
    {
        First,       // this copy runs; activationRequested() tells of later starts
        AlreadyRuns, // another copy holds the folder; this one must end
        Unguarded,   // the lock file cannot be made (read-only folder): runs without the guard
    };

    // Takes the lock and starts listening. Call once, before anything is read.
    Outcome acquire();
    // For a copy that found the folder taken: asks the running copy to show its
    // window. True when it answered within `timeoutMs`.
    bool handOver(int timeoutMs = 10000);

    static QString lockFileName() { return QStringLiteral(".Vorlantis.lock"); }
    // The local socket's name for a folder: the same for every spelling of its path.
    static QString serverName(const QString& dataFolder);

signals:
    // A later start asked for the main window.
    void activationRequested();

private:
    void onConnection();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
