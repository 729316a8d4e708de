// The reference for the idle measurement: a bare Qt 6 window with a
// five-column tree of 100 rows and a tray icon. Closing the window or SIGUSR2
// hides it (the program goes on, as ours does in the tray); SIGUSR1 shows it.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};
void onSignal(int sig)
{
    const char byte = sig == SIGUSR1 ? 1 : 2;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare Qt tray"));
    window.resize(693, 500);
    QStandardItemModel model(100, 5);
    for (int row = 0; row < 100; ++row)
        for (int column = 0; column < 5; ++column)
            model.setItem(row, column, new QStandardItem(QStringLiteral("%1-%2").arg(row).arg(column)));
    auto* tree = new QTreeView(&window);
    tree->setModel(&model);
    tree->setRootIsDecorated(false);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(tree);
    window.show();
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkGreen);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.setToolTip(QStringLiteral("Bare Qt tray"));
    QObject::connect(&tray, &QSystemTrayIcon::activated, &window, [&window] { window.show(); });
    tray.show();
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) == 1)
            window.setVisible(byte == 1);
    });
    std::signal(SIGUSR1, onSignal);
    std::signal(SIGUSR2, onSignal);
    return app.exec();
}
