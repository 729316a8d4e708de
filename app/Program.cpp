#include "Program.h"

#include "Artwork.h"
#include "CommandLine.h"
#include "DesktopStart.h"
#include "PageLoader.h"
#include "ProgramCore.h"
#include "SingleInstance.h"
#include "Unit1.h"

#include "dialogs/PowerOffCountdown.h"
#include "dialogs/ProgramFont.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit4.h"
#include "dialogs/UrlOpener.h"
#include "dialogs/WidgetPrompts.h"
#include "dialogs/WindowPlacement.h"
#include "platform/Autostart.h"
#include "platform/Clock.h"
#include "platform/ClockChanges.h"
#include "platform/DataFiles.h"
#include "platform/DesktopId.h"
#include "platform/DesktopNotice.h"
#include "platform/Keyring.h"
#include "platform/PowerOff.h"
#include "platform/SecretBox.h"
#include "platform/WriteBehind.h"
#include "scheduler/TaskRule.h"
#include "store/DataFolder.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// The session ending (log-off, shutdown) or a request to stop the program
// runs the same exit path as "关闭" in the tray menu, so nothing is lost.
void routeStopSignals(TForm1& form)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &form);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
        form.ExitProgram();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

// What went wrong while the program ends: nobody waits for a box then, so it
// goes to standard error and to a desktop notice that outlives the program.
void reportAtExit(const QStringList& errors)
{
    if (errors.isEmpty())
        return;
    for (const QString& error : errors)
        std::fprintf(stderr, "Vorlantis: %s\n", error.toUtf8().constData());
    std::fflush(stderr);
    showDesktopNotice(QStringLiteral("Vorlantis 未能保存"), errors.join(u'\n'));
}

QStringList argumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

bool answerCommandLine(const CommandLine& line)
{
    if (line.action != CommandLine::Action::Exit)
        return false;
    std::fputs(line.output.toUtf8().constData(), stdout);
    std::fputs(line.error.toUtf8().constData(), stderr);
    return true;
}

} // namespace

int runProgram(int argc, char** argv)
{
    // --help and --version are answered before anything else: no display is
    // needed, no window opens and no file is made.
    const CommandLine early = parseCommandLine(argumentList(argc, argv), false);
    if (answerCommandLine(early))
        return early.exitCode;

    // The window's clock is repainted once a minute. Through X shared memory
    // each such paint first waits for the X server to have read the last one
    // (a round trip that wakes two threads); over the connection it costs one
    // wake-up. The setting is read when the display is opened and is not
    // handed on to programs this one starts.
    const bool mitShmSetByUser = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (!mitShmSetByUser)
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    if (!mitShmSetByUser)
        qunsetenv("QT_XCB_NO_MITSHM");
    QApplication::setApplicationName(QStringLiteral("Vorlantis"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    // Ties the windows to the installed menu entry (and its icon) under Wayland.
    QGuiApplication::setDesktopFileName(DesktopId);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(Artwork::programIcon());
    QApplication::setFont(programFont());
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QtTexts qtTexts;
    installQtTranslations(app, qtTexts);
    // Every window opens where the user looks and fits the screen.
    installWindowPlacement(app);

    // The GUI library has taken its own options out; what is left must be ours.
    const CommandLine line = parseCommandLine(QCoreApplication::arguments(), true);
    if (answerCommandLine(line))
        return line.exitCode;

    const QString dataFolder = chooseDataFolder(QCoreApplication::applicationDirPath(), line.dataDir, userDataFolder());
    if (!makeDataFolder(dataFolder))
        std::fprintf(stderr, "%s\n",
                     QStringLiteral("Vorlantis：无法建立数据文件夹“%1”。请检查上一级文件夹的权限，或用 --data-dir "
                                    "指定另一个文件夹。")
                         .arg(dataFolder)
                         .toUtf8()
                         .constData());
    // One copy per data folder: a second start brings the first one's
    // window up and ends before it reads or writes anything.
    SingleInstance instance(dataFolder);
    if (instance.acquire() == SingleInstance::Outcome::AlreadyRuns)
        return instance.handOver() ? 0 : 1;

    DiskFiles disk;
    // The lists saved after a run reach the disk from a thread of their own,
    // in order with every other write: the window does not wait for them.
    WriteBehind files(disk);
    const SecretBox secrets;
    XdgAutostart autostart(QCoreApplication::applicationFilePath());
    SystemClock clock;
    WidgetPrompts prompts;
    files.setFailureHandler([&prompts](const QString& text) { prompts.error(text); });
    LogindPowerOff logind;
    // A power-off task gives the user a minute to stop it.
    PowerOffCountdown powerOff(logind);
    // The SMTP password goes to the desktop's keyring where one runs.
    DesktopKeyring keyring;
    AppServices services{dataFolder, files, secrets, autostart, clock, prompts, powerOff, loadPageInto, {}, &keyring};

    // The stores, the scheduler and the mail job; then the main window, which
    // shows them; then the start steps, which read the files into both.
    ProgramCore core(services);
    TForm1 form1(core);
    core.start();
    DesktopUrlOpener urls;
    TForm2 form2(core.tasks(), core.settingsStore().settings(), prompts, clock, core.listGuard(), &form1);
    form2.setRunPreview([&core](const TaskEntry& entry, const QDateTime& after) {
        return nextRuns(entry, after, 5, &core.holidays());
    });
    TForm3 form3(core.tasks(), core.settingsStore(), prompts, &form1);
    TForm4 form4(urls, &form1, Artwork::programIcon(), dataFolder);
    form1.setUrlOpener(&urls);
    form1.setDialogs(&form2, &form3, &form4);
    routeStopSignals(form1);
    // A clock that is set, a new time zone or a wake from suspend: the due
    // runs, the clock and the reminders put off follow at once.
    LinuxClockChanges clockChanges;
    QObject::connect(&clockChanges, &ClockChanges::changed, &form1, [&core, &form1] {
        core.scheduler().clockChanged();
        form1.clockChanged();
    });
    QObject::connect(&instance, &SingleInstance::activationRequested, &form1, &TForm1::ShowMainWindow);
    // The session is ending: save now, without a box that would hold the log-off.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form1,
                     [&core] { reportAtExit(core.saveAllQuietly()); });

    if (startsInTray(QCoreApplication::arguments(), QSystemTrayIcon::isSystemTrayAvailable()))
        form1.HideToTray();
    else
        form1.show();
    // Asked from inside the message loop, so that a stop signal or a log-off
    // while the question is open ends the program instead of being lost.
    QTimer::singleShot(0, &form1, [&core] { core.askAutostartAtFirstStart(); });
    const int result = app.exec();
    // The exit steps; then the windows go in the reverse order of their
    // creation, the main window last, and the core after it.
    form1.setDialogs(nullptr, nullptr, nullptr);
    reportAtExit(core.exitSteps());
    return result;
}
