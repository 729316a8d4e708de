// Writes the program icon, as the program draws it, into an icon theme tree:
//   vl_render_icons FOLDER  ->  FOLDER/hicolor/<N>x<N>/apps/<id>.png
// for every size the program draws. Run at build time for the install.
#include "app/Artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER ICON-NAME\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const QIcon icon = Artwork::programIcon();
    for (const QSize& size : icon.availableSizes()) {
        const QString apps = QStringLiteral("%1/hicolor/%2x%3/apps").arg(folder).arg(size.width()).arg(size.height());
        const QString file = QStringLiteral("%1/%2.png").arg(apps, name);
        if (!QDir().mkpath(apps) || !icon.pixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
