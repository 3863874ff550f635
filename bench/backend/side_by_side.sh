#!/usr/bin/env bash
# The local backend beside its own PostgreSQL, on the same statements, in one run:
#   - an authenticated select (a user reads their pet through /rest/v1, as the app does) with wrk,
#     against the statements the backend sent for it, run straight on its PostgreSQL with pgbench;
#   - a durable insert (a tag row as the service role, answered once it is on disk) the same way.
# Both sides use 20 connections. The statements pgbench runs are the backend's own: the script
# logs one request of each kind on the server (log_statement) and replays the logged statements
# (role and claims set-up plus the query, in one transaction, prepared), so the difference is what
# the backend adds: HTTP, the gateway's checks, building the SQL and the JSON answer.
#   bench/backend/side_by_side.sh [BUILD_DIR] [--seconds N] [--connections N]
# Needs kivo-backend built, wrk, pgbench (postgresql-15) and node. Measure on a quiet machine.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
[ $# -gt 0 ] && shift
seconds=10
connections=20
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --connections) connections="$2"; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
for tool in wrk pgbench node python3 curl; do
    command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install wrk postgresql-15 nodejs python3 curl)" >&2; exit 1; }
done
[ -x "$BUILD_DIR/out/kivo-backend" ] || { echo "missing $BUILD_DIR/out/kivo-backend: build first" >&2; exit 1; }

state="$(mktemp -d "${TMPDIR:-/tmp}/kivo-side-by-side.XXXXXX")"
trap '"$ROOT/backend/local/tests/local_backend.sh" stop "$state" >/dev/null; rm -rf "$state"' EXIT
"$ROOT/backend/local/tests/local_backend.sh" start "$BUILD_DIR/out/kivo-backend" "$state" >&2
port="$(head -1 "$state/port")"
data="$(cat "$state/data")/data"
base="http://127.0.0.1:$port"
# The cluster lives in the data folder, or under the postgres user's home when root's folders are
# closed to it (backend/local/cluster.cpp): the log names the folder.
pgdir="$data/pg"
if [ ! -d "$pgdir" ]; then
    pgdir="$(sed -n 's/.*keeping the cluster in "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$state/backend.log" | head -1)/pg"
fi
sockdir="$(dirname "$pgdir")/run"
psql=(psql -X -q -h "$sockdir" -p 5432 -U postgres -d postgres)
pgbench_cmd=(pgbench -h "$sockdir" -p 5432 -U postgres)
if [ "$(id -u)" -eq 0 ]; then
    psql=(runuser -u postgres -- "${psql[@]}")
    pgbench_cmd=(runuser -u postgres -- "${pgbench_cmd[@]}")
fi

secret="${KIVO_JWT_SECRET:-super-secret-jwt-token-with-at-least-32-characters-long}"
sign() {
    node -e "
const c=require('crypto');const p=o=>Buffer.from(JSON.stringify(o)).toString('base64url');
const n=Math.floor(Date.now()/1000);const i=p({alg:'HS256',typ:'JWT'})+'.'+p({role:process.argv[2],iss:'supabase',iat:n,exp:n+86400});
console.log(i+'.'+c.createHmac('sha256',process.argv[1]).update(i).digest('base64url'))" "$secret" "$1"
}
json() { node -e "let s='';process.stdin.on('data',d=>s+=d).on('end',()=>console.log($1))"; }
anon=$(sign anon)
service=$(sign service_role)

# A user with one pet, signed in through the mailbox.
email="side-$RANDOM$RANDOM@bench.test"
curl -fs -X POST "$base/auth/v1/signup" -H "apikey: $anon" -H 'Content-Type: application/json' \
    -d "{\"email\":\"$email\",\"password\":\"Bench-Pass-1234\"}" >/dev/null
code=""
for _ in $(seq 50); do
    code=$(curl -fsL "$base/mailbox/api/messages?to=$email" | json "(JSON.parse(s)[0]||{}).code||''")
    [ -n "$code" ] && break
    sleep 0.1
done
session=$(curl -fs -X POST "$base/auth/v1/verify" -H "apikey: $anon" -H 'Content-Type: application/json' \
    -d "{\"type\":\"signup\",\"email\":\"$email\",\"token\":\"$code\"}")
token=$(echo "$session" | json "JSON.parse(s).access_token")
owner=$(echo "$session" | json "JSON.parse(s).user.id")
curl -fs -X POST "$base/rest/v1/pets" -H "apikey: $anon" -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' -H 'Prefer: return=minimal' \
    -d "{\"pet_id\":\"$(cat /proc/sys/kernel/random/uuid)\",\"owner_uid\":\"$owner\",\"name\":\"Bench\"}"
select_path="/rest/v1/pets?select=*&owner_uid=eq.$owner&limit=1"

# One request of each kind with every statement logged, then the log turned off again.
"${psql[@]}" -c "alter system set log_statement = 'all'" -c "select pg_reload_conf()" >/dev/null
sleep 0.5
log_from=$(wc -c < "$pgdir/server.log")
curl -fs "$base$select_path" -H "apikey: $anon" -H "Authorization: Bearer $token" -H 'Accept-Profile: public' >/dev/null
sleep 0.3
log_mid=$(wc -c < "$pgdir/server.log")
curl -fs -X POST "$base/rest/v1/qr_tags" -H "apikey: $service" -H "Authorization: Bearer $service" \
    -H 'Content-Type: application/json' -H 'Content-Profile: public' \
    -d '{"serial":"side-probe-serial","tag_public_id":"SIDEPROBE1"}' >/dev/null
sleep 0.3
log_to=$(wc -c < "$pgdir/server.log")
"${psql[@]}" -c "alter system reset log_statement" -c "select pg_reload_conf()" >/dev/null
tail -c +"$((log_from + 1))" "$pgdir/server.log" | head -c "$((log_mid - log_from))" > "$state/select.log"
tail -c +"$((log_mid + 1))" "$pgdir/server.log" | head -c "$((log_to - log_mid))" > "$state/insert.log"

# The logged statements as pgbench scripts: parameters put back in as the literals the log shows,
# one transaction (the backend's pipeline runs them in one), the insert's unique values drawn per
# transaction.
python3 - "$state" <<'PY'
import re, sys
state = sys.argv[1]

def statements(path):
    text = open(path, encoding='utf-8').read()
    # "LOG:  execute kivo_3: <sql>" possibly over several lines, then "DETAIL:  parameters: $1 = '...', ..."
    entries = re.split(r'\n(?=\S)', text)
    out = []
    current = None
    for entry in entries:
        m = re.search(r'LOG:\s+(?:execute [^:]+|statement): (.*)', entry, re.S)
        if m:
            current = m.group(1).strip()
            out.append([current, {}])
            continue
        m = re.search(r'DETAIL:\s+parameters: (.*)', entry, re.S)
        if m and out:
            for name, value in re.findall(r"\$(\d+) = ((?:'(?:[^']|'')*')|NULL)", m.group(1)):
                out[-1][1][int(name)] = value
    result = []
    for sql, params in out:
        lowered = sql.lower()
        # Only the request's own statements: not the set-up of this log, nor the realtime
        # server's periodic work that may fall into the same moment.
        if lowered in ('begin', 'commit', 'rollback') or lowered.startswith('alter system') \
                or 'pg_reload_conf' in sql or 'kivo_realtime' in sql:
            continue
        for n in sorted(params, reverse=True):
            sql = re.sub(r'\$%d(?!\d)' % n, lambda _: params[n], sql)
        # pgbench reads ":name" as one of its variables, also inside literals ("exp":17..., a
        # port): such a colon is spelled as a concatenated ':' instead, the same text to the
        # server ("::" casts are left alone).
        sql = re.sub(r"(?<!:):(?=[A-Za-z0-9_])", "' || ':' || '", sql)
        result.append(sql)
    return result

select = statements(f'{state}/select.log')
insert = statements(f'{state}/insert.log')
if len(select) != 2 or len(insert) != 2:
    sys.exit(f'unexpected statements logged: select {select!r}, insert {insert!r}')
# Unique values per transaction, spliced into the rows' text (in parentheses, so that the cast
# applies to the whole of it).
insert[1] = insert[1].replace('side-probe-serial', "' || :n || '-' || :client_id || '").replace('SIDEPROBE1', "P' || :n || 'x' || :client_id || '")
insert[1] = insert[1].replace("jsonb_to_recordset('", "jsonb_to_recordset(('").replace("'::jsonb)", "')::jsonb)")
with open(f'{state}/select.sql', 'w') as f:
    f.write('begin;\n' + ';\n'.join(s.replace('\n', ' ') for s in select) + ';\ncommit;\n')
with open(f'{state}/insert.sql', 'w') as f:
    f.write('\\set n random(1, 1000000000000)\nbegin;\n' + ';\n'.join(s.replace('\n', ' ') for s in insert) + ';\ncommit;\n')
PY
chmod 755 "$state"
chmod 644 "$state/select.sql" "$state/insert.sql"

cat > "$state/select.lua" <<LUA
wrk.headers["apikey"] = "$anon"
wrk.headers["Authorization"] = "Bearer $token"
wrk.headers["Accept-Profile"] = "public"
LUA
run="$RANDOM$RANDOM"
cat > "$state/insert.lua" <<LUA
wrk.method = "POST"
wrk.headers["apikey"] = "$service"
wrk.headers["Authorization"] = "Bearer $service"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Content-Profile"] = "public"
local thread_id = 0
local counter = 0
function setup(thread)
    thread_id = thread_id + 1
    thread:set("id", thread_id)
end
function request()
    counter = counter + 1
    return wrk.format(nil, nil, nil, string.format('{"serial":"wrk-$run-%d-%d","tag_public_id":"W$run%dx%d"}', id, counter, id, counter))
end
function response(status, headers, body)
    if status ~= 200 and status ~= 201 then
        io.stderr:write("unexpected status " .. status .. ": " .. body .. "\n")
    end
end
LUA

# wrk: "Requests/sec:" and the 50% / 99% lines of --latency. pgbench: transactions per second
# and the percentiles of its per-transaction log.
# KIVO_BENCH_PERF=DIR: the backend's call graphs under each wrk run are recorded with perf into
# DIR/<kind>.perf.data (perf report -i ... --no-children).
wrk_run() {
    local perf_pid=""
    if [ -n "${KIVO_BENCH_PERF:-}" ]; then
        mkdir -p "$KIVO_BENCH_PERF"
        perf record -q -g -p "$(cat "$state/pid")" -o "$KIVO_BENCH_PERF/$kind.perf.data" >/dev/null 2>&1 &
        perf_pid=$!
    fi
    wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$1" "$2"
    if [ -n "$perf_pid" ]; then
        kill -INT "$perf_pid" && wait "$perf_pid" || true
    fi
}
pgbench_run() {
    local script="$1" prefix="$state/pgb-$(basename "$1" .sql)"
    mkdir -p "$prefix" && chmod 777 "$prefix"
    (cd "$prefix" && "${pgbench_cmd[@]}" -n -M prepared -c "$connections" -j 2 -T "$seconds" -l -f "$script" postgres)
}
summary() {
    python3 - "$@" <<'PY'
import glob, re, sys
kind, wrk_out, pgb_out, pgb_dir = sys.argv[1:5]
def ms(value, unit):
    return float(value) * {'us': 0.001, 'ms': 1.0, 's': 1000.0}[unit]
w = open(wrk_out).read()
w_rate = float(re.search(r'Requests/sec:\s+([\d.]+)', w).group(1))
w_p = {p: ms(v, u) for p, v, u in re.findall(r'\s(50|99)%\s+([\d.]+)(us|ms|s)\b', w)}
errors = re.search(r'Non-2xx or 3xx responses: (\d+)', w)
p = open(pgb_out).read()
p_rate = float(re.search(r'tps = ([\d.]+)', p).group(1))
lat = []
for f in glob.glob(pgb_dir + '/pgbench_log.*'):
    for line in open(f):
        parts = line.split()
        if len(parts) >= 3:
            lat.append(int(parts[2]) / 1000.0)
lat.sort()
pct = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))]
print(f'{kind}: backend {w_rate:8.0f}/s  p50 {w_p["50"]:6.2f} ms  p99 {w_p["99"]:6.2f} ms'
      + (f'  ({errors.group(1)} failed)' if errors else ''))
print(f'{" " * len(kind)}  postgres {p_rate:7.0f}/s  p50 {pct(0.5):6.2f} ms  p99 {pct(0.99):6.2f} ms')
print(f'{" " * len(kind)}  ratio: rate {w_rate / p_rate:.2f}x (goal >= 0.5x), p99 {w_p["99"] / pct(0.99):.2f}x (goal <= 2x)')
PY
}

echo "connections: $connections, $seconds s each; machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in select insert; do
    if [ "$kind" = select ]; then url="$base$select_path"; else url="$base/rest/v1/qr_tags"; fi
    wrk_run "$state/$kind.lua" "$url" > "$state/wrk-$kind.out"
    pgbench_run "$state/$kind.sql" > "$state/pgb-$kind.out" 2>&1 || { cat "$state/pgb-$kind.out" >&2; exit 1; }
    summary "$kind" "$state/wrk-$kind.out" "$state/pgb-$kind.out" "$state/pgb-$kind"
done
if [ -n "${KIVO_BENCH_SHOW_SQL:-}" ]; then
    cat "$state/select.sql" "$state/insert.sql"
fi
