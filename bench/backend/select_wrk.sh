#!/usr/bin/env bash
# Select throughput and latency of the local backend measured with wrk, a load generator light
# enough that the backend and PostgreSQL get the machine's cores (node's supabase-js clients in
# backend_bench.mjs spend a core of their own). Signs a user up through the mailbox, gives it a
# pet and reads it back the way the app does, with 20 connections.
#   bench/backend/select_wrk.sh PORT [SECONDS]        (apt-get install wrk)
set -euo pipefail
port="${1:?port of a running kivo-backend}"
seconds="${2:-10}"
base="http://127.0.0.1:$port"
secret="${KIVO_JWT_SECRET:-super-secret-jwt-token-with-at-least-32-characters-long}"
json() { node -e "let s='';process.stdin.on('data',d=>s+=d).on('end',()=>console.log($1))"; }

anon=$(node -e "
const c=require('crypto');const p=o=>Buffer.from(JSON.stringify(o)).toString('base64url');
const n=Math.floor(Date.now()/1000);const i=p({alg:'HS256',typ:'JWT'})+'.'+p({role:'anon',iss:'supabase',iat:n,exp:n+86400});
console.log(i+'.'+c.createHmac('sha256',process.argv[1]).update(i).digest('base64url'))" "$secret")
email="wrk-$RANDOM$RANDOM@bench.test"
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

script=$(mktemp)
trap 'rm -f "$script"' EXIT
cat > "$script" <<LUA
wrk.headers["apikey"] = "$anon"
wrk.headers["Authorization"] = "Bearer $token"
wrk.headers["Accept-Profile"] = "public"
LUA
wrk -t2 -c20 -d"${seconds}s" --latency -s "$script" "$base/rest/v1/pets?select=*&owner_uid=eq.$owner&limit=1"
