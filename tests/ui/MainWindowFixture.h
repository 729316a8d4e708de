#pragma once

#include "FakeAutostart.h"
#include "FakeClock.h"
#include "FakePowerOff.h"
#include "FakePrompts.h"
#include "FaultyFiles.h"
#include "TestFiles.h"

#include "app/NoticeWindows.h"
#include "app/ProgramCore.h"
#include "app/Unit1.h"
#include "platform/SecretBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// A main window over a program folder in a temporary directory, with fakes
// for everything that must not happen on a test machine.
class MainWindowTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    QStringList filesInFolder() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    void copyFixture(const QString& name) { writeBytes(path(name), fixture(QStringLiteral("store/") + name)); }

    TForm1& start()
    {
        AppServices services{folder.path(),
                             files,
                             secrets,
                             autostart,
                             clock,
                             prompts,
                             powerOff,
                             [this](QTextBrowser*, const QString& address) { pages.append(address); },
                             [this] { return trayAvailable; }};
        return startWith(services);
    }

    // The core over `services` and the main window over it, started as the
    // program starts them. A window still open goes after the new one is
    // there, and its core after it.
    TForm1& startWith(const AppServices& services)
    {
        if (!form)
            core.reset();
        auto newCore = std::make_unique<ProgramCore>(services);
        auto newForm = std::make_unique<TForm1>(*newCore);
        newCore->start();
        form = std::move(newForm);
        core = std::move(newCore);
        return *form;
    }

    // Does `act` inside the application's own loop, where the running
    // program does everything, and tells whether it ended that loop. The
    // program ends with QCoreApplication::exit(), which outside exec() would
    // leave the thread's quit flag up for every later test in this process.
    static bool endsTheProgram(const std::function<void()>& act)
    {
        QTimer hang; // a loop `act` does not end is ended here, and told
        hang.setSingleShot(true);
        QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        hang.start(10000);
        QTimer::singleShot(0, &hang, act);
        return QCoreApplication::exec() == 0;
    }

    // The texts of the start-up notices that are open.
    static QStringList startNotices(TForm1& form)
    {
        QStringList texts;
        for (NoticeWindow* window : form.notices().openWindows()) {
            if (window->windowTitle() == ProgramCore::StartNoticeCaption)
                texts.append(window->text());
        }
        return texts;
    }

    QTemporaryDir folder;
    QTemporaryDir keyFolder;
    FaultyFiles files;
    SecretBox secrets{keyFolder.filePath(QStringLiteral("secret.key"))};
    FakeAutostart autostart;
    FakeClock clock{QDateTime(QDate(2024, 5, 16), QTime(10, 34, 25))};
    FakePrompts prompts;
    FakePowerOff powerOff;
    QStringList pages;
    bool trayAvailable = true; // the offscreen platform itself has none
    std::unique_ptr<ProgramCore> core;
    std::unique_ptr<TForm1> form;
};
