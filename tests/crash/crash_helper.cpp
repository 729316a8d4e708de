// Saves the task lists, a task body and the settings in a loop through the
// real stores and the real disk, each round a new version, until killed.
//
//   crash_helper FOLDER KEYFILE FIRST_VERSION [--once]
//
// Before each round it writes "saving N\n" to standard output, unbuffered,
// so that whoever kills it knows which version was being written. The crash
// driver runs the same work in a forked child unless given this program.

#include "CrashData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER KEYFILE FIRST_VERSION [--once]\n", argv[0]);
        return 2;
    }
    const bool once = argc > 4 && std::strcmp(argv[4], "--once") == 0;
    return CrashData::runSaves(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                               once, STDOUT_FILENO);
}
