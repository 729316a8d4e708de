#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts Vorlantis.
# The program keeps its data in the folder of its program file; run.sh starts
# it from ./userdata, which no rebuild touches, so the tasks survive rebuilds.
# When apt is busy or fails, or the build fails, a program built before is
# started all the same, and run.sh says which step it skipped.
set -uo pipefail
cd "$(dirname "$0")"

if ! scripts/deps.sh; then
    echo "run.sh: installing the missing packages failed (apt busy or refused); skipped, going on with what is installed" >&2
fi

built=0
if cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVORLANTIS_TESTS=OFF >/dev/null &&
    cmake --build build-release -j"$(nproc)" --target Vorlantis; then
    built=1
fi

mkdir -p userdata
if ((built)); then
    cp build-release/bin/Vorlantis userdata/Vorlantis.new && mv -f userdata/Vorlantis.new userdata/Vorlantis
elif [ -x userdata/Vorlantis ]; then
    echo "run.sh: the build failed; skipped, starting the program built before (userdata/Vorlantis)" >&2
else
    echo "run.sh: the build failed and no program was built before" >&2
    exit 1
fi
exec userdata/Vorlantis "$@"
