#!/usr/bin/env bash
# The home screen with many pets and phone-sized photos, on a local backend of its own under a
# virtual X server. Prints each run's JSON line and the medians beside the floor.
#   bench/home/run.sh [BUILD_DIR] [--runs N] [--pets N] [--photos N] [--no-thumbnails] [--rest-seconds S] [--scroll-step PX]
#   bench/home/run.sh [BUILD_DIR] --sizes "20 200 1000 5000" [other options]   one owner per size
# Needs a built tree (kivo-backend, bench/home_bench, bench/startup_floor).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
[ $# -gt 0 ] && shift
for f in "$BUILD_DIR/out/kivo-backend" "$BUILD_DIR/bench/home_bench" "$BUILD_DIR/bench/startup_floor"; do
    [ -x "$f" ] || { echo "missing $f: build first (cmake --build $BUILD_DIR)" >&2; exit 1; }
done
state="$(mktemp -d "${TMPDIR:-/tmp}/kivo-home-bench.XXXXXX")"
trap '"$ROOT/backend/local/tests/local_backend.sh" stop "$state" >/dev/null; rm -rf "$state"' EXIT
"$ROOT/backend/local/tests/local_backend.sh" start "$BUILD_DIR/out/kivo-backend" "$state" >&2
port="$(head -1 "$state/port")"
sizes=""
args=()
while [ $# -gt 0 ]; do
    if [ "$1" = --sizes ]; then sizes="$2"; shift 2; else args+=("$1"); shift; fi
done
bench() {
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$BUILD_DIR/bench/home_bench" --port "$port" --floor "$BUILD_DIR/bench/startup_floor" "$@"
}
if [ -z "$sizes" ]; then
    bench "${args[@]}"
else
    for pets in $sizes; do
        bench "${args[@]}" --pets "$pets"
    done
fi
