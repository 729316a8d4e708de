#include "UrlOpener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace {

// The desktop's mail program for mailto links, as xdg-mime knows it: an
// empty answer means none is set up, and the launcher would then report
// success while nothing opens. Without xdg-mime the launcher decides.
bool hasMailProgram()
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return true;
    QProcess query;
    query.start(xdgMime,
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return true;
    }
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

bool DesktopUrlOpener::open(const QUrl& url)
{
    if (url.scheme() == QLatin1String("mailto") && !hasMailProgram())
        return false;
    return QDesktopServices::openUrl(url);
}
