#!/usr/bin/env bash
# Takes the screenshots in docs/: every window of the program at normal size
# (NAME-1x.png, a 1024x768 screen) and at double size (NAME-2x.png,
# QT_SCALE_FACTOR=2 on a 1366x768 screen), as the desktop journey under X
# meets them (tests/journey/desktop_journey.py: Xvfb, openbox, a tray), then
# makes the files small with optipng when it is there. scripts/deps.sh
# installs everything needed.
#   docs/screenshots.sh [path/to/Vorlantis]
set -euo pipefail
program=$(readlink -f "${1:-build/bin/Vorlantis}")
docs=$(cd "$(dirname "$0")" && pwd)
for scale in 1 2; do
    python3 "$docs/../tests/journey/desktop_journey.py" "$program" "$scale" "$docs"
done
if command -v optipng >/dev/null 2>&1; then
    optipng -quiet -o2 "$docs"/*-[12]x.png
fi
echo "screenshots written to $docs"
