#!/usr/bin/env bash
# Package benchmark: the size of each installer (goals: the .deb under 10 MB, the setup program
# under 30 MB), what each unpacks to, and how long the setup program takes to install and to
# uninstall silently under wine (a fresh prefix each run, after wine has set it up).
#   bench/packages/run.sh [BUILD_DIR] [WINDOWS_BUILD_DIR] [--runs N]
# Needs the packages made first: scripts/kivo.sh package (the setup program only with the
# Windows SDK). Not part of ctest.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
[ $# -gt 0 ] && shift
WINDOWS_BUILD_DIR="${1:-${WINDOWS_BUILD_DIR:-$ROOT/build-windows}}"
[ $# -gt 0 ] && shift
RUNS=3
[ "${1:-}" = --runs ] && RUNS=$2

mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1048576 }'; }

echo "== Debian packages ($BUILD_DIR/packages)"
for deb in "$BUILD_DIR"/packages/*.deb; do
    [ -e "$deb" ] || { echo "no .deb in $BUILD_DIR/packages: run scripts/kivo.sh package"; break; }
    installed_kb=$(dpkg-deb -f "$deb" Installed-Size)
    echo "$(basename "$deb"): $(mb "$(stat -c %s "$deb")") (installed: $(mb $((installed_kb * 1024))))"
done

SETUP=$(ls "$WINDOWS_BUILD_DIR"/packages/KiVo-*-setup.exe 2>/dev/null | head -1 || true)
if [ -z "$SETUP" ]; then
    echo "no setup program in $WINDOWS_BUILD_DIR/packages (it needs the Windows SDK)"
    exit 0
fi
echo
echo "== Windows setup program"
echo "$(basename "$SETUP"): $(mb "$(stat -c %s "$SETUP")") (the runnable folder: $(mb "$(du -sb "$WINDOWS_BUILD_DIR/KiVo" | cut -f1)"))"

WINE="$(command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
echo "install and uninstall with /S under $("$WINE" --version), $RUNS runs:"
for run in $(seq "$RUNS"); do
    export WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/kivo-bench-setup.XXXXXX")"
    "$WINE" wineboot --init >/dev/null 2>&1
    wineserver -w
    start=$(date +%s.%N)
    "$WINE" "$SETUP" /S
    wineserver -w
    installed=$(date +%s.%N)
    folder=$(dirname "$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Programs/KiVo/kivo.exe' | head -1)")
    size=$(du -sb "$folder" | cut -f1)
    "$WINE" "$folder/Uninstall.exe" /S
    wineserver -w
    done_at=$(date +%s.%N)
    left=$(find "$WINEPREFIX/drive_c/users" -path '*Programs/KiVo*' | wc -l)
    awk -v a="$start" -v b="$installed" -v c="$done_at" -v s="$size" -v l="$left" -v r="$run" \
        'BEGIN { printf "run %d: install %.1f s (%.1f MB), uninstall %.1f s, %d files left\n", r, b - a, s / 1048576, c - b, l }'
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
done
