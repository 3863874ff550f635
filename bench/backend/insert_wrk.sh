#!/usr/bin/env bash
# Insert throughput and latency of the local backend measured with wrk: every request inserts one
# row (a tag, as the service role) and is answered only once the row is on disk, so this is what
# durable commits cost. 20 connections.
#   bench/backend/insert_wrk.sh PORT [SECONDS]        (apt-get install wrk)
set -euo pipefail
port="${1:?port of a running kivo-backend}"
seconds="${2:-10}"
base="http://127.0.0.1:$port"
secret="${KIVO_JWT_SECRET:-super-secret-jwt-token-with-at-least-32-characters-long}"
service=$(node -e "
const c=require('crypto');const p=o=>Buffer.from(JSON.stringify(o)).toString('base64url');
const n=Math.floor(Date.now()/1000);const i=p({alg:'HS256',typ:'JWT'})+'.'+p({role:'service_role',iss:'supabase',iat:n,exp:n+86400});
console.log(i+'.'+c.createHmac('sha256',process.argv[1]).update(i).digest('base64url'))" "$secret")
run="$RANDOM$RANDOM"

script=$(mktemp)
trap 'rm -f "$script"' EXIT
cat > "$script" <<LUA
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
    local serial = string.format("wrk-$run-%d-%d", id, counter)
    local tag = string.format("W$run%dx%d", id, counter)
    return wrk.format(nil, nil, nil, '{"serial":"' .. serial .. '","tag_public_id":"' .. tag .. '"}')
end
function response(status, headers, body)
    if status ~= 201 then
        io.stderr:write("unexpected status " .. status .. ": " .. body .. "\n")
    end
end
LUA
wrk -t2 -c20 -d"${seconds}s" --latency -s "$script" "$base/rest/v1/qr_tags"
