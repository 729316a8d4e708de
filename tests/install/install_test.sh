#!/usr/bin/env bash
# The install as a user or a distribution makes it: `cmake --install` into a
# staging folder, every file where the desktop looks for it, each checked by
# the desktop's own checkers (desktop-file-validate, appstreamcli), the icon's
# PNGs of the size their folder names; then `cpack -G DEB`, its dependencies,
# and lintian without an error or a warning. The installed program answers
# --version. Exit status 77 (skipped) when a checker is missing.
#   tests/install/install_test.sh BUILD-FOLDER
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ID=example.vorlantis.Vorlantis

for tool in desktop-file-validate appstreamcli lintian dpkg-deb dpkg-shlibdeps identify gzip; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (scripts/deps.sh --test installs it)"
        exit 77
    fi
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

STAGE=$WORK/stage
cmake --install "$BUILD" --prefix "$STAGE/usr" >"$WORK/install.log" 2>&1 || {
    cat "$WORK/install.log"
    echo "FAIL: cmake --install"
    exit 1
}

for file in bin/Vorlantis \
    share/applications/$ID.desktop \
    share/metainfo/$ID.metainfo.xml \
    share/icons/hicolor/scalable/apps/$ID.svg \
    share/icons/hicolor/16x16/apps/$ID.png \
    share/icons/hicolor/32x32/apps/$ID.png \
    share/icons/hicolor/48x48/apps/$ID.png \
    share/icons/hicolor/64x64/apps/$ID.png \
    share/icons/hicolor/128x128/apps/$ID.png \
    share/man/man1/Vorlantis.1.gz \
    share/doc/vorlantis/copyright; do
    [ -f "$STAGE/usr/$file" ] || fail "not installed: $file"
done
[ -x "$STAGE/usr/bin/Vorlantis" ] || fail "the program is not executable"

desktop=$STAGE/usr/share/applications/$ID.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate $ID.desktop"
for key in 'Name\[zh_CN\]=' "Icon=$ID\$" 'Categories=.*Office;' 'Exec=Vorlantis$'; do
    grep -q "^$key" "$desktop" || fail "the menu entry has no line $key"
done
appstreamcli validate --no-net --pedantic "$STAGE/usr/share/metainfo/$ID.metainfo.xml" >"$WORK/appstream.log" 2>&1 ||
    { cat "$WORK/appstream.log"; fail "appstreamcli validate --no-net"; }
grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$STAGE/usr/share/metainfo/$ID.metainfo.xml" ||
    fail "the AppStream file does not name the menu entry"
grep -q '<screenshot type="default">' "$STAGE/usr/share/metainfo/$ID.metainfo.xml" ||
    fail "the AppStream file has no screenshot"

for png in "$STAGE"/usr/share/icons/hicolor/*x*/apps/$ID.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    got=$(identify -format '%wx%h' "$png" 2>/dev/null)
    [ "$got" = "$size" ] || fail "$size icon is $got"
done
python3 -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); sys.exit(r.tag != "{http://www.w3.org/2000/svg}svg" or "viewBox" not in r.attrib)' \
    "$STAGE/usr/share/icons/hicolor/scalable/apps/$ID.svg" || fail "the SVG icon is not an SVG picture"

# The manual page renders without a warning and names every switch.
zcat "$STAGE/usr/share/man/man1/Vorlantis.1.gz" >"$WORK/Vorlantis.1"
man_text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$WORK/Vorlantis.1" 2>"$WORK/man.log")
[ -s "$WORK/man.log" ] && { cat "$WORK/man.log"; fail "the manual page renders with warnings"; }
for switch in --help --version --tray --data-dir; do
    grep -q -- "$switch" <<<"$man_text" || fail "the manual page does not name $switch"
done

version=$(env -u DISPLAY QT_QPA_PLATFORM=xcb "$STAGE/usr/bin/Vorlantis" --version 2>&1)
[ "$version" = "Vorlantis 1.0" ] || fail "the installed program's --version said '$version'"

# The Debian package.
(cd "$WORK" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/package") >"$WORK/cpack.log" 2>&1 || {
    cat "$WORK/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
}
deb=$(ls "$WORK"/package/*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "cpack made no .deb"
else
    depends=$(dpkg-deb -f "$deb" Depends)
    for needed in libqt6widgets6 libqt6network6 libqt6dbus6 libsodium23 ca-certificates; do
        grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
    done
    # Listed whole first: grep -q ending the pipe early would fail it under pipefail.
    listing=$(dpkg-deb -c "$deb")
    grep -q "./usr/share/applications/$ID.desktop" <<<"$listing" || fail "the package lacks the menu entry"
    # Errors and warnings both fail; lintian's notes about running as root are not about the package.
    lintian --fail-on error,warning "$deb" >"$WORK/lintian.log" 2>&1 || { cat "$WORK/lintian.log"; fail "lintian"; }
fi

if ((failures)); then
    echo "$failures failures"
    exit 1
fi
echo "PASS"
