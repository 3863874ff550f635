#!/usr/bin/env bash
# Both realtime latency benchmarks against one backend; prints their JSON lines and the ratios.
#   bench/realtime/run.sh [BUILD_DIR] --port 54321 [--count 200]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
[ $# -gt 0 ] && shift
[ -x "$BUILD_DIR/bench/realtime_latency_bench" ] || { echo "build realtime_latency_bench first" >&2; exit 1; }
cpp=$("$BUILD_DIR/bench/realtime_latency_bench" "$@")
js=$(node "$ROOT/bench/realtime/realtime_bench.mjs" "$@")
echo "$cpp"
echo "$js"
node -e '
const [c, j] = process.argv.slice(1).map(JSON.parse);
console.log(`median latency: supabase-js / supabase-cpp = ${(j.median_ms / c.median_ms).toFixed(2)}x`);
console.log(`p95 latency: supabase-js / supabase-cpp = ${(j.p95_ms / c.p95_ms).toFixed(2)}x`);
console.log(`peak memory: supabase-cpp / supabase-js = ${(c.peak_rss_kb / j.peak_rss_kb).toFixed(2)}`);
' "$cpp" "$js"
