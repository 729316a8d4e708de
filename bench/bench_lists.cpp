// Writes the pending and completed list files of COUNT lines each into FOLDER.
//
//   bench_lists FOLDER COUNT

#include "BenchData.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_lists FOLDER COUNT\n");
        return 2;
    }
    writeBenchLists(QString::fromLocal8Bit(argv[1]), std::atoi(argv[2]));
    return 0;
}
