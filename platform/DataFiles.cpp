#include "DataFiles.h"

#include "LineFile.h"

#include "AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A write to `path` failed with the system's error number `error`.
AppError writeError(const QString& path, int error)
{
    return AppError(writeProblemOf(error), QFileInfo(path).absoluteFilePath());
}

bool writeAll(FileCalls& calls, int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = calls.write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

FileCalls& realCalls()
{
    static FileCalls calls; // holds no state
    return calls;
}

// The program itself is not writing while it starts; any other process that
// exists may be a copy of it in the middle of a write.
bool processRuns(qint64 pid)
{
    if (pid <= 0 || pid == ::getpid())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

int FileCalls::mkstemp(char* pathTemplate)
{
    return ::mkstemp(pathTemplate);
}

ssize_t FileCalls::write(int fd, const void* data, size_t size)
{
    return ::write(fd, data, size);
}

int FileCalls::fsync(int fd)
{
    return ::fsync(fd);
}

int FileCalls::close(int fd)
{
    return ::close(fd);
}

int FileCalls::rename(const char* from, const char* to)
{
    return ::rename(from, to);
}

DiskFiles::DiskFiles(FileCalls* calls) : m_calls(calls ? *calls : realCalls()) {}

std::optional<QByteArray> DiskFiles::read(const QString& path)
{
    QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    if (info.isDir())
        throw AppError(Problem::IsFolder, info.absoluteFilePath());
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(readProblemOf(errno), info.absoluteFilePath());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw AppError(readProblemOf(errno), info.absoluteFilePath());
    return bytes;
}

namespace {

// The file a write to `path` must replace: `path` itself, or, when it is a
// symbolic link, the file at the end of its links, so that the link stays a
// link and everything else that reads through it sees the new content.
QString writeTarget(const QString& path)
{
    QString target = QFileInfo(path).absoluteFilePath();
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            return target;
        target = info.symLinkTarget();
        if (target.isEmpty())
            break;
    }
    throw writeError(path, ELOOP);
}

} // namespace

void DiskFiles::replace(const QString& path, const QByteArray& bytes)
{
    write(path, bytes, true);
}

void DiskFiles::replaceEach(const QStringList& paths, const QByteArray& bytes)
{
    constexpr qsizetype FewPaths = 64;
    if (paths.size() <= FewPaths) {
        DataFiles::replaceEach(paths, bytes);
        return;
    }
    // One flush of each folder's file system for all files instead of two
    // per file: a crash before it leaves copies that nothing names yet, as
    // the caller writes the list that names them only after this returns.
    QSet<QByteArray> folders;
    for (const QString& path : paths)
        folders.insert(write(path, bytes, false));
    for (const QByteArray& folder : std::as_const(folders)) {
        const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
        if (dirFd < 0)
            continue;
        const bool synced = ::syncfs(dirFd) == 0 && ::fsync(dirFd) == 0;
        ::close(dirFd);
        if (!synced)
            throw writeError(QFile::decodeName(folder), errno);
    }
}

QByteArray DiskFiles::write(const QString& path, const QByteArray& bytes, bool durable)
{
    const QFileInfo info(writeTarget(path));
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    // A file that is read-only is refused, not replaced: the rename would
    // succeed in a writable folder, also for root.
    struct stat old = {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && ((old.st_mode & 0222) == 0 || ::access(target.constData(), W_OK) != 0))
        throw writeError(path, (old.st_mode & 0222) == 0 ? EACCES : errno);
    QByteArray temp = QFile::encodeName(
        QDir(info.absolutePath()).filePath(QStringLiteral(".%1.tmp-%2-XXXXXX").arg(info.fileName()).arg(::getpid())));
    const int fd = m_calls.mkstemp(temp.data());
    if (fd < 0)
        throw writeError(path, errno);
    // mkstemp creates the file 0600: the new file keeps the mode of the one
    // it replaces, and a new data file is an ordinary user file.
    ::fchmod(fd, exists ? (old.st_mode & 07777) : 0644);
    const bool ok = writeAll(m_calls, fd, bytes) && (!durable || m_calls.fsync(fd) == 0);
    int error = ok ? 0 : errno;
    if (m_calls.close(fd) != 0 && ok)
        error = errno ? errno : EIO;
    if (error == 0 && m_calls.rename(temp.constData(), target.constData()) != 0)
        error = errno ? errno : EIO;
    if (!ok || error != 0) {
        ::unlink(temp.constData());
        throw writeError(path, error);
    }
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (!durable)
        return folder;
    // Make the rename itself durable.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return folder;
}

bool DiskFiles::exists(const QString& path)
{
    return QFileInfo::exists(path);
}

namespace {

// Deletes the file; 0, or the system's error number when it is there and
// cannot be deleted.
int unlinkFile(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

// The error for the files that could not be deleted: the first is named,
// the others counted.
AppError removeError(const QString& first, int error, qsizetype others)
{
    QString detail = removeReasonOf(error);
    if (others > 0)
        detail += QStringLiteral("；另有 %1 个文件也无法删除").arg(others);
    return AppError(Problem::CannotRemove, QFileInfo(first).absoluteFilePath(), detail);
}

} // namespace

void DiskFiles::remove(const QString& path)
{
    // The bare call: clearing a long completed list tries one file per task.
    if (const int error = unlinkFile(path))
        throw removeError(path, error, 0);
}

void DiskFiles::removeEach(const QStringList& paths)
{
    QString firstFailed;
    int firstError = 0;
    qsizetype failed = 0;
    const auto removeOne = [&](const QString& path) {
        if (const int error = unlinkFile(path)) {
            if (failed++ == 0) {
                firstFailed = path;
                firstError = error;
            }
        }
    };
    constexpr qsizetype FewPaths = 64;
    if (paths.size() <= FewPaths) {
        for (const QString& path : paths)
            removeOne(path);
    } else {
        QHash<QString, QSet<QString>> present; // folder -> names in it
        for (const QString& path : paths) {
            const qsizetype slash = path.lastIndexOf(u'/');
            const QString folder = slash < 0 ? QStringLiteral(".") : path.left(slash + 1);
            auto names = present.find(folder);
            if (names == present.end()) {
                const QStringList listed = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
                names = present.insert(folder, QSet<QString>(listed.begin(), listed.end()));
            }
            if (names->contains(path.mid(slash + 1)))
                removeOne(path);
        }
    }
    if (failed > 0)
        throw removeError(firstFailed, firstError, failed - 1);
}

bool DiskFiles::parseTempName(const QString& name, QString* target, qint64* pid)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.(.+)\\.tmp-(\\d{1,10})-[A-Za-z0-9]{6}$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    *target = match.captured(1);
    *pid = match.captured(2).toLongLong();
    return true;
}

QStringList DiskFiles::removeLeftovers(const QString& folder, const std::function<bool(const QString&)>& isDataFile)
{
    QStringList removed;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        QString target;
        qint64 pid = 0;
        if (!parseTempName(name, &target, &pid) || !isDataFile(target) || processRuns(pid))
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat st = {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlink(path.constData()) == 0)
            removed.append(name);
    }
    return removed;
}

void DataFiles::removeEach(const QStringList& paths)
{
    std::optional<AppError> first;
    for (const QString& path : paths) {
        try {
            remove(path);
        } catch (const AppError& e) {
            if (!first)
                first = e;
        }
    }
    if (first)
        throw *first;
}

void DataFiles::replaceLinesLater(const QString& path, const QList<QByteArray>& lines, int stage)
{
    replaceLater(path, joinLines(lines), stage);
}
