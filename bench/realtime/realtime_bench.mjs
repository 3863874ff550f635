// Change-to-delivery latency over loopback through @supabase/supabase-js; the twin of
// realtime_bench.cpp. Prints one JSON line (median, p95, max, peak memory).
//   node bench/realtime/realtime_bench.mjs --port 54321 [--count 200]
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
const count = Number(option('count', 200));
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

const email = `rtbench-${crypto.randomUUID().slice(0, 8)}@client.test`;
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
const pet = crypto.randomUUID();
await client.from('pets').insert({ pet_id: pet, owner_uid: owner, name: 'Bench' });

let arrivals = 0;
let lastArrival = 0n;
let wake = null;
let ready = false;
const channel = client.channel('bench')
  .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'reminders', filter: `pet_id=eq.${pet}` }, () => {
    lastArrival = process.hrtime.bigint();
    arrivals += 1;
    wake?.();
  })
  .on('system', {}, (payload) => { if (payload?.status === 'ok') ready = true; });
channel.subscribe();
for (let i = 0; i < 100 && !ready; i++) await new Promise((r) => setTimeout(r, 50));
if (!ready) throw new Error('the channel did not become ready');

const insert = (i) => client.from('reminders').insert({ pet_id: pet, title: `bench ${i}`, due_at: '2030-01-01T00:00:00.000Z' });
async function waitFor(expected) {
  const deadline = Date.now() + 5000;
  while (arrivals < expected) {
    if (Date.now() > deadline) throw new Error(`change ${expected} never arrived`);
    await new Promise((r) => { wake = r; setTimeout(r, 200); });
  }
}
for (let i = 0; i < 10; i++) { await insert(i); await waitFor(i + 1); }
const samples = [];
for (let i = 0; i < count; i++) {
  const expected = arrivals + 1;
  const sent = process.hrtime.bigint();
  const result = await insert(i);
  if (result.error) throw result.error;
  await waitFor(expected);
  samples.push(Number(lastArrival - sent) / 1e6);
}
samples.sort((a, b) => a - b);
const at = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
console.log(JSON.stringify({ client: 'supabase-js', node: process.version, changes: count, median_ms: +at(0.5).toFixed(3),
  p95_ms: +at(0.95).toFixed(3), max_ms: +samples[samples.length - 1].toFixed(3), peak_rss_kb: process.resourceUsage().maxRSS }));
process.exit(0);
