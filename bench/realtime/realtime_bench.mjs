// Change-to-delivery latency over loopback through @supabase/supabase-js; the twin of
// realtime_bench.cpp. Prints one JSON line (median, p95, max, peak memory).
//   node bench/realtime/realtime_bench.mjs --port 54321 [--count 200]
import crypto from 'node:crypto';
import { anonKey, benchClient, option, signUpConfirmed } from '../common/supabase_js.mjs';

const url = `http://127.0.0.1:${option('port', '54321')}`;
const count = Number(option('count', 200));
const secret = option('jwt-secret', 'super-secret-jwt-token-with-at-least-32-characters-long');
const client = benchClient(url, anonKey(secret));
const owner = await signUpConfirmed(client, url, 'rtbench');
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
