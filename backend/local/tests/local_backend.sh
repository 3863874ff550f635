#!/usr/bin/env bash
# CTest fixture for the local backend.
#   local_backend.sh start <kivo-backend> <state dir> [<refresh reuse interval, s>]
#                                                       fresh data folder, free port, returns once ready
#   local_backend.sh stop <state dir>                   stops it (PostgreSQL included) and cleans up
# <state dir>/port holds the port (first line), the data folder (second line) and the mailbox's
# port (third line) for the tests.
set -euo pipefail

cmd="$1"
if [ "$cmd" = start ]; then
    exe="$2"
    state="$3"
    reuse="${4:-10}"
    mkdir -p "$state"
    if [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null; then
        kill "$(cat "$state/pid")" 2>/dev/null || true
        sleep 1
    fi
    rm -f "$state/port" "$state/pid"
    data="$(mktemp -d "${TMPDIR:-/tmp}/kivo-backend-test.XXXXXX")"
    # As root, PostgreSQL runs as the postgres user, which must be able to enter the folder.
    chmod 755 "$data"
    echo "$data" > "$state/data"
    # The suite's own clients speak from 127.0.0.1 and are not held back by the abuse limits;
    # abuse_limits_test speaks from other loopback addresses, to which they apply.
    # KIVO_BACKEND_ARGS: further options for a benchmark (e.g. --pool-size 16).
    # shellcheck disable=SC2086
    setsid "$exe" --data "$data/data" --port 0 --port-file "$state/port" --no-demo --limit-exempt 127.0.0.1 \
        --refresh-reuse-interval "$reuse" ${KIVO_BACKEND_ARGS:-} \
        >"$state/backend.log" 2>&1 </dev/null &
    echo $! > "$state/pid"
    for _ in $(seq 1 600); do
        if [ -s "$state/port" ]; then
            echo "local backend on port $(head -1 "$state/port"), data in $data"
            exit 0
        fi
        if ! kill -0 "$(cat "$state/pid")" 2>/dev/null; then
            echo "kivo-backend exited during start-up:" >&2
            cat "$state/backend.log" >&2
            exit 1
        fi
        sleep 0.2
    done
    echo "kivo-backend did not become ready in 120 s" >&2
    cat "$state/backend.log" >&2
    exit 1
elif [ "$cmd" = stop ]; then
    state="$2"
    if [ -f "$state/pid" ]; then
        pid="$(cat "$state/pid")"
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 150); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    if [ -f "$state/data" ]; then
        rm -rf "$(cat "$state/data")"
    fi
    rm -f "$state/port" "$state/pid" "$state/data"
    exit 0
fi
echo "usage: $0 start <kivo-backend> <state dir> | stop <state dir>" >&2
exit 2
