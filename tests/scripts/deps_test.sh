#!/usr/bin/env bash
# scripts/deps.sh against a package database in every state dpkg knows: a
# package whose files are on disk counts as present, and apt runs only for
# what is really missing. dpkg-query, apt-get and sudo are stand-ins on PATH
# that read the states from a table and record each apt call.
set -euo pipefail
DEPS="$(cd "$(dirname "$0")/../.." && pwd)/scripts/deps.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/bin"

cat >"$WORK/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
pkg="${!#}"
state=$(awk -v p="$pkg" '$1 == p { print $2 }' "$STATES")
if [ -z "$state" ]; then
    echo "dpkg-query: no packages found matching $pkg" >&2
    exit 1
fi
printf '%s' "$state"
FAKE
cat >"$WORK/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$APT_LOG"
exit "${APT_EXIT:-0}"
FAKE
cp "$WORK/bin/apt-get" "$WORK/bin/sudo"
chmod +x "$WORK/bin/"*

packages=$(sed -n '/^PACKAGES=(/,/)/p' "$DEPS" | tr -d '()' | sed 's/PACKAGES=//')
export STATES="$WORK/states" APT_LOG="$WORK/apt.log"
failures=0

# run NAME STATE-FOR-ALL [PACKAGE STATE] EXPECTED-APT-INSTALL-ARGUMENTS
run() {
    local name=$1 all=$2 odd=$3 oddstate=$4 expected=$5
    : >"$STATES"
    : >"$APT_LOG"
    for p in $packages; do
        if [ "$p" = "$odd" ]; then
            [ "$oddstate" = absent ] || echo "$p $oddstate" >>"$STATES"
        else
            echo "$p $all" >>"$STATES"
        fi
    done
    local status=0
    (cd "$WORK" && PATH="$WORK/bin:$PATH" bash "$DEPS" >/dev/null 2>&1) || status=$?
    local installed
    installed=$(grep '^install' "$APT_LOG" | sed 's/.*--no-install-recommends *//' || true)
    if [ "$installed" != "$expected" ] || [ "$status" -ne 0 ]; then
        echo "FAIL $name: apt install got '$installed' (exit $status), expected '$expected'"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

run "all installed"                    installed        -         -               ""
run "triggers pending"                 triggers-pending -         -               ""
run "triggers awaited"                 installed        cmake     triggers-awaited ""
run "half configured"                  installed        cmake     half-configured ""
run "unpacked"                         installed        cmake     unpacked        ""
run "translations never installed"     installed        qt6-translations-l10n absent "qt6-translations-l10n"
run "only config files left"           installed        xdotool   config-files    "xdotool"
run "half installed"                   installed        xdotool   half-installed  "xdotool"
run "not installed"                    installed        faketime  not-installed   "faketime"

# apt busy: deps.sh reports the failure with its exit status.
: >"$STATES"
for p in $packages; do echo "$p installed" >>"$STATES"; done
sed -i '/^cmake /d' "$STATES"
if (cd "$WORK" && APT_EXIT=100 PATH="$WORK/bin:$PATH" bash "$DEPS" >/dev/null 2>&1); then
    echo "FAIL apt busy: deps.sh succeeded"
    failures=$((failures + 1))
else
    echo "ok   apt busy is reported"
fi

exit $((failures > 0))
