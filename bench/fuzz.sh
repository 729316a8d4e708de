#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz) with clang, libFuzzer, ASan and UBSan
# into build-fuzz/, runs each for the given time on a copy of its seed corpus
# and prints one table. Leak detection is on; an input that runs longer than
# TIMEOUT seconds (10 by default) counts as a finding. Findings are kept under
# build-fuzz/findings/<target>/. Not part of the tests.
#   bench/fuzz.sh [seconds-per-target]      (60 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUN_SECONDS=${1:-60}
TIMEOUT=${TIMEOUT:-10}

scripts/deps.sh --fuzz

BUILD=$ROOT/build-fuzz
TARGETS=()
for source in tests/fuzz/fuzz_*.cpp; do
    TARGETS+=("$(basename "$source" .cpp)")
done
cmake -S . -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORLANTIS_TESTS=OFF -DVORLANTIS_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" --target "${TARGETS[@]}" >/dev/null

WORK=$(mktemp -d /tmp/vorlantis-fuzz.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# The list target writes through the real file layer: a memory-backed folder
# keeps fsync cheap. The targets never write outside their temporary folder.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config
mkdir -p "$XDG_CONFIG_HOME"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# The reply reader needs inputs past its 4096-byte buffer.
max_len() {
    case "$1" in
        fuzz_smtp_reply) echo 16384 ;;
        *) echo 4096 ;;
    esac
}

count() { find "$1" -maxdepth 1 -type f -name "$2" | wc -l; }

ROWS=()
TOTAL_FINDINGS=0
for target in "${TARGETS[@]}"; do
    name=${target#fuzz_}
    corpus=$WORK/corpus/$name
    findings=$BUILD/findings/$name
    rm -rf "$findings"
    mkdir -p "$corpus" "$findings"
    cp tests/fuzz/corpus/"$name"/* "$corpus"/
    log=$BUILD/findings/$name.log
    # Fork mode goes on after a crash, leak or time-out, so each is counted.
    "$BUILD/tests/fuzz/$target" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$RUN_SECONDS" -timeout="$TIMEOUT" -rss_limit_mb=2048 -max_len="$(max_len "$target")" \
        -detect_leaks=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || true
    last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
    execs=$(sed -nE 's/^#([0-9]+): .*/\1/p' <<<"$last")
    secs=$(sed -nE 's/.* time: ([0-9]+)s.*/\1/p' <<<"$last")
    execs=${execs:-0}
    secs=${secs:-0}
    rate=$(( secs > 0 ? execs / secs : 0 ))
    size=$(count "$corpus" '*')
    crashes=$(( $(count "$findings" 'crash-*') + $(count "$findings" 'oom-*') ))
    leaks=$(count "$findings" 'leak-*')
    timeouts=$(count "$findings" 'timeout-*')
    TOTAL_FINDINGS=$(( TOTAL_FINDINGS + crashes + leaks + timeouts ))
    ROWS+=("$(printf '  %-14s %12s %9s %8s %8s %6s %9s' "$name" "$execs" "$rate" "$size" "$crashes" "$leaks" "$timeouts")")
done

echo "Fuzzing: libFuzzer + ASan + UBSan, ${RUN_SECONDS} s per target, per-input time-out ${TIMEOUT} s, leak detection on"
printf '  %-14s %12s %9s %8s %8s %6s %9s\n' target executions "exec/s" corpus crashes leaks timeouts
printf '%s\n' "${ROWS[@]}"
if ((TOTAL_FINDINGS)); then
    echo "Findings and logs: $BUILD/findings/"
fi
