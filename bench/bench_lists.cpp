// Writes the pending and completed list files of COUNT lines each into FOLDER.
// With HOUR (0 to 23), every task's time is moved into that hour, minutes
// kept: a program measured while idle then has nothing falling due.
//
//   bench_lists FOLDER COUNT [HOUR]

#include "BenchData.h"

#include "platform/DataFiles.h"
#include "platform/LineFile.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

namespace {

// The time is the third field; the fields before it (a date and a weekday)
// hold no '|' inside a GBK character.
QList<QByteArray> inHour(QList<QByteArray> lines, int hour)
{
    const QByteArray hh = QByteArray::number(hour).rightJustified(2, '0');
    for (QByteArray& line : lines) {
        const qsizetype first = line.indexOf('|');
        const qsizetype second = line.indexOf('|', first + 1);
        if (first >= 0 && second >= 0)
            line.replace(second + 1, 2, hh);
    }
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_lists FOLDER COUNT [HOUR]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    if (argc < 4) {
        writeBenchLists(folder, count);
        return 0;
    }
    const int hour = std::atoi(argv[3]) % 24;
    DiskFiles files;
    files.replace(QDir(folder).filePath(QStringLiteral("Vorlanttask.ini")),
                  joinLines(inHour(benchPendingLines(count), hour)));
    files.replace(QDir(folder).filePath(QStringLiteral("Havingtask.ini")),
                  joinLines(inHour(benchCompletedLines(count), hour)));
    return 0;
}
