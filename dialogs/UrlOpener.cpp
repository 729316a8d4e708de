#include "UrlOpener.h"

#include <QDesktopServices>

void DesktopUrlOpener::open(const QUrl& url)
{
    // Nothing is reported when no program takes the address.
    QDesktopServices::openUrl(url);
}
