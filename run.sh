#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts Vorlantis.
# The program keeps its data in the folder of its program file; run.sh starts
# it from ./userdata, which no rebuild touches, so the tasks survive rebuilds.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVORLANTIS_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target Vorlantis

mkdir -p userdata
cp build-release/bin/Vorlantis userdata/Vorlantis.new
mv -f userdata/Vorlantis.new userdata/Vorlantis
exec userdata/Vorlantis "$@"
