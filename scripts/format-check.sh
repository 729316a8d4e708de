#!/usr/bin/env bash
# Checks every C++ file of the project against .clang-format, with Debian's
# clang-format (installed when missing).
#   scripts/format-check.sh         names each file that differs; exit 1 if any
#   scripts/format-check.sh --fix   formats those files in place
set -euo pipefail
cd "$(dirname "$0")/.."

FIX=0
case "${1:-}" in
    "") ;;
    --fix) FIX=1 ;;
    *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

scripts/deps.sh --format

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi

differ=()
for f in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        differ+=("$f")
    fi
done

if ((${#differ[@]} == 0)); then
    echo "format-check: ${#files[@]} files, all formatted"
    exit 0
fi
if ((FIX)); then
    clang-format -i "${differ[@]}"
    echo "format-check: formatted ${#differ[@]} files"
    exit 0
fi
echo "format-check: these files differ from .clang-format (scripts/format-check.sh --fix formats them):" >&2
printf '  %s\n' "${differ[@]}" >&2
exit 1
