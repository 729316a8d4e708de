// The main window's calendar page at N pending and N completed rows (the
// lists of bench_store): how long the window's thread is held when the page
// is first opened and when a day is chosen on the calendar, from the choice
// until the day list is painted. Run on the offscreen platform with the
// program's own window over a data folder in a temporary directory.
//
//   bench_calendar N
//
// Prints "open <ms>", then one line per day "day <date> <rows> <ms>", then
// "longest <ms>" (the longest day; best of three for each).

#include "BenchData.h"

#include "app/AppServices.h"
#include "app/ProgramCore.h"
#include "app/Unit1.h"
#include "dialogs/WidgetPrompts.h"
#include "platform/Autostart.h"
#include "platform/Clock.h"
#include "platform/DataFiles.h"
#include "platform/PowerOff.h"
#include "platform/SecretBox.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The milliseconds `step` holds the thread, the painting it causes included.
template <typename Step> double heldMs(Step step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    QApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir folder;
    QTemporaryDir keyFolder;
    writeBenchLists(folder.path(), count);

    DiskFiles files;
    const SecretBox secrets(keyFolder.filePath(QStringLiteral("secret.key")));
    NoAutostart autostart;
    SystemClock clock;
    WidgetPrompts prompts;
    NoPowerOff powerOff;
    AppServices services{
        folder.path(),      files, secrets, autostart, clock, prompts, powerOff, [](QTextBrowser*, const QString&) {},
        [] { return true; }};
    ProgramCore core(services);
    TForm1 form(core);
    core.start();
    form.show();
    QApplication::processEvents();

    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    auto* calendar = form.findChild<QCalendarWidget*>(QStringLiteral("Calendar1"));
    auto* dayView = form.findChild<QTreeView*>(QStringLiteral("ListView3"));
    if (!pages || !calendar || !dayView) {
        std::fprintf(stderr, "the calendar page was not found\n");
        return 1;
    }
    std::printf("open %.1f\n", heldMs([&] { pages->setCurrentIndex(2); }));

    // A week of days from today, and the first and the last of the month:
    // every weekday, and the days monthly tasks fall on.
    const QDate today = clock.now().date();
    QList<QDate> days;
    for (int i = 0; i < 7; ++i)
        days.append(today.addDays(i));
    days.append(QDate(today.year(), today.month(), 1));
    days.append(QDate(today.year(), today.month(), today.daysInMonth()));
    double longest = 0;
    for (const QDate& day : days) {
        double best = 1e9;
        for (int repeat = 0; repeat < 3; ++repeat) {
            calendar->setSelectedDate(day.addDays(-1)); // away first, so that choosing it is a change
            QApplication::processEvents();
            best = std::min(best, heldMs([&] { calendar->setSelectedDate(day); }));
        }
        longest = std::max(longest, best);
        std::printf("day %s %d %.1f\n", qPrintable(day.toString(Qt::ISODate)), dayView->model()->rowCount(), best);
    }
    std::printf("longest %.1f\n", longest);
    form.setDialogs(nullptr, nullptr, nullptr);
    return 0;
}
