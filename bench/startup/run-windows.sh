#!/usr/bin/env bash
# Start-up benchmark of the Windows build under wine on a virtual X server: kivo.exe against the
# bare Qt Widgets window (startup_floor.exe) built with the same SDK, then the runnable folder's
# size and the DLLs in it that a start of kivo.exe never loaded.
#   bench/startup/run-windows.sh [BUILD_DIR] [WINDOWS_BUILD_DIR] [--runs N] [--settle MS]
# Needs the Linux build (bench/startup_bench) and the Windows one with its folder laid out
# (scripts/kivo.sh windows: build-windows/KiVo, build-windows/bench/startup_floor.exe).
# kivo.exe starts signed out (a fresh wine prefix): its first frame is the splash, as on Linux
# without a stored session.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
[ $# -gt 0 ] && shift
WINDOWS_BUILD_DIR="${1:-${WINDOWS_BUILD_DIR:-$ROOT/build-windows}}"
[ $# -gt 0 ] && shift
KIVO="$WINDOWS_BUILD_DIR/KiVo"
for f in "$BUILD_DIR/bench/startup_bench" "$KIVO/kivo.exe" "$WINDOWS_BUILD_DIR/bench/startup_floor.exe"; do
    [ -e "$f" ] || { echo "missing $f: build first" >&2; exit 1; }
done
WINE="$(command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine)"

export WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/kivo-bench-wine.XXXXXX")"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT

# The floor beside copies of the same DLLs and plug-ins, so both load the same files.
FLOOR_DIR="$WINEPREFIX/floor"
mkdir -p "$FLOOR_DIR"
cp -r "$KIVO/." "$FLOOR_DIR/"
cp "$WINDOWS_BUILD_DIR/bench/startup_floor.exe" "$FLOOR_DIR/"

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -e
    "$0" wineboot --init >/dev/null 2>&1
    echo "== start-up under wine ($("$0" --version))"
    "$1/bench/startup_bench" --launcher "$0" --kivo "$2/kivo.exe" --floor "$3/startup_floor.exe" "${@:4}"
    echo
    echo "== DLLs that one start of kivo.exe loaded from its folder (WINEDEBUG=+loaddll)"
    WINEDEBUG=+loaddll timeout 120 "$0" "$2/kivo.exe" 2>"$WINEPREFIX/loaddll.log" >/dev/null & pid=$!
    sleep 60; kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true
    loaded="$(grep -o "Loaded L\"[^\"]*\"" "$WINEPREFIX/loaddll.log" | sed "s/.*\\\\//; s/\"$//" | tr "A-Z" "a-z" | sort -u)"
    # What a signed-out start (the login screen) does not reach, and why each is in the folder.
    declare -A reason=(
        [qt6printsupport.dll]="imported by data\\app_late.so: printing a lost poster"
        [libzxing.dll]="imported by data\\app_late.so: reading a QR code from a picture"
        [qt6svg.dll]="for imageformats\\qsvg.dll"
        [qsvg.dll]="the drop-down arrow of the stylesheet (SVG), from the first drop-down (the language button on home)"
        [qjpeg.dll]="photos of pets (JPEG), from the first photo shown"
        [qgif.dll]="photos an owner picks in GIF"
        [qwebp.dll]="photos an owner picks in WebP"
        [qschannelbackend.dll]="HTTPS to a hosted backend (the local one speaks plain HTTP)"
    )
    unexplained=0
    while IFS= read -r dll; do
        name="$(basename "$dll" | tr "A-Z" "a-z")"
        grep -qx "$name" <<<"$loaded" && continue
        if [ -n "${reason[$name]:-}" ]; then
            echo "not loaded at this start: ${dll#$2/}: ${reason[$name]}"
        else
            echo "not loaded, and no reason known: ${dll#$2/}"; unexplained=1
        fi
    done < <(find "$2" -name "*.dll" | sort)
    if [ $unexplained = 0 ]; then echo "every other DLL of the folder was loaded"; fi
' "$WINE" "$BUILD_DIR" "$KIVO" "$FLOOR_DIR" "$@"

echo
echo "== the runnable folder: $(du -sb "$KIVO" | cut -f1) bytes ($(du -sh "$KIVO" | cut -f1); goal: under 60 MB)"
(cd "$KIVO" && find . -type f -printf '%s\t%p\n' | sort -rn | head -15)
