// Sends one task mail to N recipients through the program's own send
// (TaskMailJob) to an SMTP server on 127.0.0.1 and prints one line:
// "<seconds> <resident kB before> <peak resident kB> <ok>".
//
//   bench_recipients PORT N

#include "BenchMail.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_recipients PORT N\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    QByteArray recipients;
    for (int i = 0; i < count; ++i)
        recipients += (i ? ", " : "") + QByteArray("user") + QByteArray::number(i) + "@example.test";
    TaskMailJob job;
    job.client().setPort(argv[1]);
    const MailSettings settings{"bench@127.0.0.1", "Bench", "127.0.0.1", {}, {}, false, 0, smtpSecurityNone, {}};
    const TaskMail mail{recipients, {}, {}, "Many recipients", {"Hello,", "", "one mail to many."}, {}};
    const long before = statusKb("VmRSS:");
    const auto [outcome, seconds] = sendAndWait(job, settings, mail);
    if (!outcome.sent())
        std::fprintf(stderr, "failed: %s\n", outcome.reason.left(300).constData());
    std::printf("%.4f %ld %ld %d\n", seconds, before, statusKb("VmHWM:"), outcome.sent() ? 1 : 0);
    return outcome.sent() ? 0 : 1;
}
