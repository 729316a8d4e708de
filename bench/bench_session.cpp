// The mail engine alone: N mails sent one after another through one
// TaskMailJob to an SMTP server on 127.0.0.1, each started from the outcome of
// the one before, as the mails of one pass are. Prints "<seconds> <sent>
// <connections>" for the mails held on one session, and with "apart" for one
// connection per mail (the session closed after each, as before).
//
//   bench_session PORT N [apart]

#include "mail/TaskMailJob.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_session PORT N [apart]\n");
        return 2;
    }
    const int count = QByteArray(argv[2]).toInt();
    TaskMailJob job;
    job.client().setPort(argv[1]);
    if (argc > 3 && QByteArray(argv[3]) == "apart")
        job.setHoldMs(0);
    const MailSettings settings{"bench@127.0.0.1", "Bench", "127.0.0.1", {}, {}, false};
    int done = 0;
    int sent = 0;
    QElapsedTimer timer;
    std::function<void()> next = [&] {
        const TaskMail mail{"to" + QByteArray::number(done) + "@127.0.0.1",
                            {},
                            {},
                            "Mail " + QByteArray::number(done),
                            {"Hello,", "", "one of many."}};
        job.start(settings, mail, [&](const MailOutcome& outcome) {
            sent += outcome.sent() ? 1 : 0;
            if (++done < count)
                next();
            else
                app.quit();
        });
    };
    timer.start();
    next();
    app.exec();
    std::printf("%.3f %d %d\n", timer.nsecsElapsed() / 1e9, sent, job.connectionsOpened());
    return sent == count ? 0 : 1;
}
