#!/bin/sh
# Runs the crash test with a chosen number of kills (CTest runs 500):
#   tests/crash/crash_test.sh [COUNT] [BUILD_DIR]
# Builds the two programs in BUILD_DIR (default: build/) first. Prints
# "kills: N, failures: M" last and exits non-zero when M > 0.
set -eu
count=${1:-500}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build"
fi
cmake --build "$build" -j2 --target crash_helper crash_driver >/dev/null
exec "$build/tests/crash_driver" --kills "$count"
