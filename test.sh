#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   ./test.sh              the normal build, in build/
#   ./test.sh --sanitize   everything built with AddressSanitizer and
#                          UndefinedBehaviorSanitizer (gcc), any finding fatal,
#                          in build-sanitize/
# BUILD_DIR chooses another build folder, JOBS the number of parallel jobs.
set -euo pipefail
cd "$(dirname "$0")"

SANITIZE=0
case "${1:-}" in
    "") ;;
    --sanitize) SANITIZE=1 ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
esac

scripts/deps.sh --test

JOBS=${JOBS:-$(nproc)}
OPTIONS=()
if ((SANITIZE)); then
    BUILD=${BUILD_DIR:-build-sanitize}
    OPTIONS+=(-DVORLANTIS_SANITIZE=ON)
    # Set for the build too: gtest_discover_tests runs the test programs.
    SUPPRESSIONS=$PWD/tests/sanitize
    # verify_asan_link_order=0: the clock tests preload libfaketime ahead of
    # the sanitizer's runtime (see preload_list in tests/e2e).
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:verify_asan_link_order=0
    export LSAN_OPTIONS=suppressions=$SUPPRESSIONS/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
else
    BUILD=${BUILD_DIR:-build}
fi

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANTIS_TESTS=ON "${OPTIONS[@]}" >/dev/null
cmake --build "$BUILD" -j"$JOBS"
cd "$BUILD"
ctest --output-on-failure -j"$JOBS"
