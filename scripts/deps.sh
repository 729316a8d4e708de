#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, when
# they are missing. Works as root or through sudo.
#   scripts/deps.sh [--test] [--fuzz] [--bench] [--format]
#     --test   also the SMTP test server's npm packages, the checkers of the
#              install (desktop-file-validate, appstreamcli, lintian) and a
#              keyring for the tests
#     --format also clang-format, for scripts/format-check.sh
#     --fuzz   also clang with its libFuzzer and sanitizer runtimes
#     --bench  also what bench/run.sh measures with: curl, trayer, the X11
#              headers, procps, socat, dbus-daemon and GNU time
set -euo pipefail

TEST=0
FUZZ=0
BENCH=0
FORMAT=0
for arg in "$@"; do
    case "$arg" in
        --test) TEST=1 ;;
        --fuzz) FUZZ=1 ;;
        --bench) BENCH=1 ;;
        --format) FORMAT=1 ;;
        *) echo "usage: $0 [--test] [--fuzz] [--bench] [--format]" >&2; exit 2 ;;
    esac
done

PACKAGES=(cmake g++ pkg-config ccache qt6-base-dev libgtest-dev libgmock-dev libsodium-dev
          xvfb xauth x11-utils xdotool imagemagick fonts-wqy-zenhei faketime desktop-file-utils
          qt6-translations-l10n twm openbox trayer optipng ca-certificates openssl qtkeychain-qt6-dev)
# The checks of an installed program and its package, and a desktop keyring
# that a test starts on a session bus of its own.
if ((TEST)); then
    PACKAGES+=(appstream lintian dpkg-dev file gnome-keyring libsecret-tools dbus-daemon)
fi
if ((FUZZ)); then
    PACKAGES+=(clang libclang-rt-14-dev)
fi
if ((FORMAT)); then
    PACKAGES+=(clang-format)
fi
if ((BENCH)); then
    PACKAGES+=(curl trayer libx11-dev procps socat dbus-daemon time)
fi

# A package counts as present in every state in which its files are on disk:
# "installed", and also "triggers-pending", "triggers-awaited", "half-configured"
# and "unpacked", which another apt run (or one cut short) leaves behind. Only
# "not-installed", "config-files" and "half-installed" make it missing.
is_present() {
    local state
    state=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || return 1
    case "$state" in
        installed | triggers-pending | triggers-awaited | half-configured | unpacked) return 0 ;;
        *) return 1 ;;
    esac
}

missing=()
for p in "${PACKAGES[@]}"; do
    is_present "$p" || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then
        SUDO="sudo"
    fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The SMTP test server runs on the Node.js that the machine already has;
# Debian's nodejs/npm packages are never installed over it.
if ((TEST)) && [ -f tests/smtp/package-lock.json ]; then
    if ! command -v npm >/dev/null 2>&1; then
        echo "Node.js with npm is needed for the SMTP tests" >&2
        exit 1
    fi
    if [ ! -d tests/smtp/node_modules ] || [ tests/smtp/package-lock.json -nt tests/smtp/node_modules ]; then
        (cd tests/smtp && npm ci --no-audit --no-fund --loglevel=error)
    fi
fi
