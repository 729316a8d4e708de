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
#include "dialogs/Unit2.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit4.h"
#include "platform/SecretBox.h"
#include "tests/support/FakeUrlOpener.h"

#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>

// A main window over a program folder in a temporary directory, with fakes
// for everything that must not happen on a test machine.
class MainWindowTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    QStringList filesInFolder() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    void copyFixture(const QString& name) { writeBytes(path(name), fixture(QStringLiteral("store/") + name)); }

    // A loopback port where nothing listens: connecting is refused at once.
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    // Settings that send as me@example.com through 127.0.0.1:`port`, with
    // `more` settings lines after them.
    void writeSender(quint16 port, const QByteArray& more = {})
    {
        writeBytes(path(QStringLiteral("Vorlantis.vlt")),
                   "[smtpconfig]\r\nfrommail=me@example.com\r\nsmtphost=127.0.0.1\r\nsmtpport=" +
                       QByteArray::number(port) + "\r\n" + more);
    }

    struct OneOff
    {
        const char16_t* kind; // 邮件 or 提醒
        const char16_t* subject;
        QByteArray recipient;
        QByteArray body;
    };
    // One-off tasks due at 10:34 on the clock's first day, numbered from 0,
    // each with its task file.
    void writeOneOffsDue(std::initializer_list<OneOff> tasks)
    {
        QByteArray pending;
        int number = 0;
        for (const OneOff& task : tasks) {
            pending += "2024-05-16|" + gbk(u"星期**") + "|10:34|" + gbk(u"一次") + "|" + gbk(task.kind) + "|ON|" +
                       QByteArray::number(number) + "|" + gbk(task.subject) + "\r\n";
            writeBytes(path(QStringLiteral("Task%1.ini").arg(number)),
                       task.recipient + "\r\n\r\n\r\n" + task.body + "\r\n");
            ++number;
        }
        writeBytes(path(QStringLiteral("Vorlanttask.ini")), pending);
    }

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

    // The task editor, the settings and the about box, given to `form` as
    // the program gives them.
    void giveDialogs(TForm1& form)
    {
        editor = std::make_unique<TForm2>(core->tasks(), core->settingsStore().settings(), prompts, clock,
                                          core->listGuard(), &form);
        settingsDialog = std::make_unique<TForm3>(core->tasks(), core->settingsStore(), prompts, &form);
        about = std::make_unique<TForm4>(urls, &form);
        form.setDialogs(editor.get(), settingsDialog.get(), about.get());
    }
    void TearDown() override
    {
        if (form)
            form->setDialogs(nullptr, nullptr, nullptr);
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
    FakeUrlOpener urls;
    std::unique_ptr<TForm2> editor;
    std::unique_ptr<TForm3> settingsDialog;
    std::unique_ptr<TForm4> about;
};
