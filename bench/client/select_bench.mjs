// Sequential small selects through @supabase/supabase-js against a running local backend; the
// twin of select_bench.cpp. Prints one JSON line with the time per select and peak memory.
//   node bench/client/select_bench.mjs --port 54321 [--count 1000]
// Uses supabase-js from backend/local/conformance/node_modules (npm ci there first).
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../backend/local/conformance/package.json'));
const { createClient } = require('@supabase/supabase-js');
const WebSocket = require('ws'); // node 20 has no WebSocket; supabase-js insists on one

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const url = `http://127.0.0.1:${option('port', '54321')}`;
const count = Number(option('count', 1000));
const secret = option('jwt-secret', 'super-secret-jwt-token-with-at-least-32-characters-long');

function sign(claims) {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const input = `${part({ alg: 'HS256', typ: 'JWT' })}.${part(claims)}`;
  return `${input}.${crypto.createHmac('sha256', secret).update(input).digest('base64url')}`;
}
const now = Math.floor(Date.now() / 1000);
const anonKey = sign({ role: 'anon', iss: 'supabase', iat: now, exp: now + 86400 });
const memory = new Map();
const client = createClient(url, anonKey, {
  auth: {
    flowType: 'pkce', autoRefreshToken: false, detectSessionInUrl: false, persistSession: true,
    storage: { getItem: (k) => memory.get(k) ?? null, setItem: (k, v) => memory.set(k, v), removeItem: (k) => memory.delete(k) },
  },
  realtime: { transport: WebSocket },
});

const email = `bench-${crypto.randomUUID().slice(0, 8)}@client.test`;
await client.auth.signUp({ email, password: 'Bench-Pass-1234' });
let code = '';
for (let attempt = 0; attempt < 50 && !code; attempt++) {
  const mails = await (await fetch(`${url}/mailbox/api/messages?to=${encodeURIComponent(email)}`)).json();
  code = mails[0]?.code ?? '';
  if (!code) await new Promise((r) => setTimeout(r, 100));
}
const { data, error } = await client.auth.verifyOtp({ email, token: code, type: 'signup' });
if (error) throw error;
const owner = data.user.id;
await client.from('pets').insert({ pet_id: crypto.randomUUID(), owner_uid: owner, name: 'Bench' });

const select = () => client.from('pets').select('*').eq('owner_uid', owner).limit(1);
for (let i = 0; i < 20; i++) await select();
let rows = 0;
const start = process.hrtime.bigint();
for (let i = 0; i < count; i++) {
  const result = await select();
  if (result.error) throw result.error;
  rows += result.data.length;
}
const ms = Number(process.hrtime.bigint() - start) / 1e6;
console.log(JSON.stringify({ client: 'supabase-js', node: process.version, selects: count, rows, total_ms: +ms.toFixed(1),
  ms_per_select: +(ms / count).toFixed(3), peak_rss_kb: process.resourceUsage().maxRSS }));
process.exit(rows === count ? 0 : 1);
