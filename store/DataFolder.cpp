#include "DataFolder.h"

#include "HolidayCalendar.h"

#include "platform/AppError.h"
#include "platform/DataFiles.h"
#include "platform/LineFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

QString taskBodyName(int number)
{
    return QStringLiteral("Task%1.ini").arg(number);
}

bool isDataFileName(const QString& name)
{
    static const QRegularExpression taskBody(QStringLiteral("^Task\\d+\\.ini$"));
    return name == PendingListName || name == CompletedListName || name == SettingsFileName || name == RunLedgerName ||
           name == RunOutcomesName || name == HolidayFileName || taskBody.match(name).hasMatch();
}

QStringList removeLeftoverTempFiles(DataFiles& files, const QString& programFolder)
{
    return files.removeLeftovers(programFolder, isDataFileName);
}

DataLines readDataLines(DataFiles& files, const QString& path)
{
    DataLines read;
    try {
        if (const std::optional<QByteArray> bytes = files.read(path))
            read.lines = splitLines(*bytes);
    } catch (const AppError& e) {
        read.errors.append(problemText(Problem::DataFileUnread, path, e.reason()));
    }
    return read;
}

namespace {

bool holdsData(const QDir& folder)
{
    for (const QLatin1String name : {PendingListName, CompletedListName, SettingsFileName}) {
        if (QFileInfo::exists(folder.filePath(name)))
            return true;
    }
    return false;
}

// Folders where the system keeps installed programs: even a user who may
// write there (root) keeps the data in the home folder.
bool isSystemProgramFolder(const QString& path)
{
    for (const QLatin1String root :
         {QLatin1String("/usr"), QLatin1String("/bin"), QLatin1String("/sbin"), QLatin1String("/opt")}) {
        if (path == root || path.startsWith(root + u'/'))
            return true;
    }
    return false;
}

} // namespace

QString chooseDataFolder(const QString& programFolder, const QString& chosen, const QString& userFolder)
{
    if (!chosen.isEmpty())
        return QDir::cleanPath(QDir(chosen).absolutePath());
    const QDir program(programFolder);
    const QString programPath = QDir::cleanPath(program.absolutePath());
    if (holdsData(program))
        return programPath;
    // access() asks the kernel, so a read-only mount (an AppImage, a mounted
    // image) counts as not writable too.
    const QString canonical = QFileInfo(programPath).canonicalFilePath();
    if (!isSystemProgramFolder(canonical.isEmpty() ? programPath : canonical) &&
        ::access(QFile::encodeName(programPath).constData(), W_OK) == 0)
        return programPath;
    return QDir::cleanPath(QDir(userFolder).absolutePath());
}

QString userDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Vorlantis");
}

bool makeDataFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || QFileInfo(folder).isDir();
}
