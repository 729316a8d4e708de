// Sends one task mail with one attachment through the program's own send
// (TaskMailJob, as a task's run does) to an SMTP server on 127.0.0.1, and prints
// one line: "<seconds> <peak resident kB> <ok> <shown lines> <resident kB
// before the send>" (the peak less the last is the growth while sending; the
// TLS stack, which the send loads, is loaded before, so that it does not count
// as growth). With "tls
// CAFILE" the connection is TLS from the first byte to "localhost", verified
// against CAFILE. With LINGER_SECONDS=N in the environment it then stays in
// its event loop for N seconds and prints "linger <context switches>
// <threads>": what the send left waking.
//
//   bench_mail PORT ATTACHMENT [tls CAFILE]

#include "BenchMail.h"

#include "mail/SmtpProt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslSocket>
#include <QTimer>
#include <cstdio>

namespace {

// Voluntary and involuntary context switches of every thread, and the threads.
std::pair<long, int> contextSwitches()
{
    long switches = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return {switches, int(tasks.size())};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_mail PORT ATTACHMENT\n");
        return 2;
    }
    TaskMailJob job;
    TSmtpCli& client = job.client();
    client.setPort(argv[1]);
    // As the main window does: every protocol line goes to a display handler.
    qint64 shownLines = 0;
    client.OnDisplay = [&shownLines](QObject*, const QByteArray&) { ++shownLines; };

    MailSettings settings{"bench@127.0.0.1", "Bench", "127.0.0.1", {}, {}, false};
    if (argc >= 5 && QByteArray(argv[3]) == "tls") {
        settings.smtphost = "localhost"; // the name in the sink's certificate
        settings.security = smtpSecurityTls;
        settings.cafile = QString::fromLocal8Bit(argv[4]);
    }
    const TaskMail mail{"to@127.0.0.1",
                        {},
                        QByteArray(argv[2]),
                        "Benchmark attachment",
                        {"Hello,", "", "the attached file is random bytes."}};
    QSslSocket::supportsSsl(); // loads the TLS stack
    const long before = statusKb("VmRSS:");
    const long anonBefore = statusKb("RssAnon:"), fileBefore = statusKb("RssFile:");
    const auto [outcome, seconds] = sendAndWait(job, settings, mail);
    // Of the growth, what is the heap's and what is library code and data
    // read in for the first time (shared with every other process).
    std::fprintf(stderr, "resident kB: anonymous %ld -> %ld, mapped files %ld -> %ld\n", anonBefore,
                 statusKb("RssAnon:"), fileBefore, statusKb("RssFile:"));
    if (!outcome.sent())
        std::fprintf(stderr, "failed: %s\n", outcome.reason.constData());
    std::printf("%.4f %ld %d %lld %ld\n", seconds, statusKb("VmHWM:"), outcome.sent() ? 1 : 0,
                static_cast<long long>(shownLines), before);
    if (const int linger = qEnvironmentVariableIntValue("LINGER_SECONDS"); linger > 0) {
        std::fflush(stdout);
        QTimer::singleShot(2000, &app, [&app, linger] {
            const auto before = contextSwitches();
            QTimer::singleShot(linger * 1000, &app, [&app, before] {
                const auto after = contextSwitches();
                // Two switches are this measurement's own wake-up.
                std::printf("linger %ld %d\n", after.first - before.first - 2, after.second);
                app.quit();
            });
        });
        app.exec();
    }
    return outcome.sent() ? 0 : 1;
}
