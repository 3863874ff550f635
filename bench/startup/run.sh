#!/usr/bin/env bash
# Start-up benchmark under a virtual X server: kivo against a minimal Qt Widgets window.
#   bench/startup/run.sh [BUILD_DIR] [--runs N] [--settle MS]
# Needs a built tree (kivo, data/app.so, bench/startup_bench, bench/startup_floor).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
[ $# -gt 0 ] && shift
for f in "$BUILD_DIR/out/kivo" "$BUILD_DIR/bench/startup_bench" "$BUILD_DIR/bench/startup_floor"; do
    [ -x "$f" ] || { echo "missing $f: build first (cmake --build $BUILD_DIR)" >&2; exit 1; }
done
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$BUILD_DIR/bench/startup_bench" --kivo "$BUILD_DIR/out/kivo" --floor "$BUILD_DIR/bench/startup_floor" "$@"
