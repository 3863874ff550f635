#!/usr/bin/env bash
# Start-up benchmark under a virtual X server: kivo against a minimal Qt Widgets window.
#   bench/startup/run.sh [BUILD_DIR] [--runs N] [--settle MS]
# Needs a built tree (kivo, data/app.so, bench/startup_bench, bench/startup_floor).
# Both programs run as on a desktop: inside a session bus with an unlocked keyring, where kivo
# reads its stored session from the credential store (without a bus that read falls back to
# launching one, which no desktop user pays). KIVO_BENCH_NO_SESSION=1 skips the bus.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
[ $# -gt 0 ] && shift
for f in "$BUILD_DIR/out/kivo" "$BUILD_DIR/bench/startup_bench" "$BUILD_DIR/bench/startup_floor"; do
    [ -x "$f" ] || { echo "missing $f: build first (cmake --build $BUILD_DIR)" >&2; exit 1; }
done
bench=(xvfb-run -a -s "-screen 0 1280x1024x24"
       "$BUILD_DIR/bench/startup_bench" --kivo "$BUILD_DIR/out/kivo" --floor "$BUILD_DIR/bench/startup_floor" "$@")
if [ "${KIVO_BENCH_NO_SESSION:-0}" = 1 ] || ! command -v dbus-run-session >/dev/null; then
    exec "${bench[@]}"
fi
exec dbus-run-session -- bash -c \
    'echo -n kivo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' _ "${bench[@]}"
