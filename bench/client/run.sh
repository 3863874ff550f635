#!/usr/bin/env bash
# Both select benchmarks against one backend; prints their JSON lines and the ratios.
#   bench/client/run.sh [BUILD_DIR] --port 54321 [--count 1000]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
[ $# -gt 0 ] && shift
[ -x "$BUILD_DIR/bench/client_select_bench" ] || { echo "build client_select_bench first" >&2; exit 1; }
cpp=$("$BUILD_DIR/bench/client_select_bench" "$@")
js=$(node "$ROOT/bench/client/select_bench.mjs" "$@")
echo "$cpp"
echo "$js"
node -e '
const [c, j] = process.argv.slice(1).map(JSON.parse);
console.log(`time per select: supabase-js / supabase-cpp = ${(j.ms_per_select / c.ms_per_select).toFixed(2)}x`);
console.log(`peak memory: supabase-cpp / supabase-js = ${(c.peak_rss_kb / j.peak_rss_kb).toFixed(2)}`);
' "$cpp" "$js"
