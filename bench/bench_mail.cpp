// Sends one task mail with one attachment through the program's own send
// (TaskMailJob, as a task's run does) to an SMTP server on 127.0.0.1, and prints
// one line: "<seconds> <peak resident kB> <ok>". With "tls CAFILE" the
// connection is TLS from the first byte to "localhost", verified against CAFILE.
//
//   bench_mail PORT ATTACHMENT [tls CAFILE]

#include "mail/SmtpProt.h"
#include "mail/TaskMailJob.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <cstdio>

namespace {

long peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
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
    QElapsedTimer timer;
    timer.start();
    MailOutcome outcome;
    QEventLoop loop;
    job.start(settings, mail, [&](const MailOutcome& o) {
        outcome = o;
        loop.quit();
    });
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!outcome.sent())
        std::fprintf(stderr, "failed: %s\n", outcome.reason.constData());
    std::printf("%.4f %ld %d %lld\n", seconds, peakResidentKb(), outcome.sent() ? 1 : 0,
                static_cast<long long>(shownLines));
    return outcome.sent() ? 0 : 1;
}
