// Load and latency figures of the local backend: select throughput and p50/p99 under 20
// concurrent clients, realtime fan-out latency, and a bounded mixed load run (50 clients) that
// must finish with zero errors and no missed heartbeats. Not a test: it prints figures.
//
//   node bench/backend/backend_bench.mjs --port 54321 [--select-seconds 10] [--load-seconds 60]
//
// Uses supabase-js and ws from backend/local/conformance/node_modules (npm ci there first).
import crypto from 'node:crypto';
import fs from 'node:fs';
import { anonKey as signAnonKey, createClient, option, WebSocket } from '../common/supabase_js.mjs';

const port = option('port-file') ? fs.readFileSync(option('port-file'), 'utf8').split('\n')[0].trim() : option('port', '54321');
const url = option('url', `http://127.0.0.1:${port}`);
const secret = option('jwt-secret', process.env.KIVO_JWT_SECRET || 'super-secret-jwt-token-with-at-least-32-characters-long');
const selectSeconds = Number(option('select-seconds', 10));
const loadSeconds = Number(option('load-seconds', 60));
const fanoutSubscribers = Number(option('subscribers', 50));
const heartbeatMs = Number(option('heartbeat-ms', 5000));

const anonKey = signAnonKey(secret);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const percentile = (sorted, p) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : NaN;
const fmt = (ms) => `${ms.toFixed(2)} ms`;

async function newUser() {
  const client = createClient(url, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: WebSocket },
  });
  const email = `bench-${crypto.randomUUID().slice(0, 8)}@bench.test`;
  const { error } = await client.auth.signUp({ email, password: 'Bench-Pass-1' });
  if (error) throw error;
  let code;
  for (let i = 0; i < 50 && !code; i++) {
    const mails = await (await fetch(`${url}/mailbox/api/messages?to=${encodeURIComponent(email)}`)).json();
    code = mails[0]?.code;
    if (!code) await sleep(100);
  }
  const { data, error: verifyError } = await client.auth.verifyOtp({ email, token: code, type: 'signup' });
  if (verifyError) throw verifyError;
  return { id: data.user.id, token: data.session.access_token };
}

function headers(token, extra = {}) {
  return { apikey: anonKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', ...extra };
}

async function rest(method, pathAndQuery, token, body, prefer) {
  const res = await fetch(`${url}/rest/v1/${pathAndQuery}`, {
    method, headers: headers(token, prefer ? { Prefer: prefer } : {}), body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  if (res.status >= 300) throw new Error(`${method} ${pathAndQuery}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

async function seed(user) {
  const petId = crypto.randomUUID();
  await rest('POST', 'pets', user.token, { pet_id: petId, owner_uid: user.id, name: 'Bench', status: 'active' });
  const reminders = [];
  for (let i = 0; i < 20; i++) {
    reminders.push({ pet_id: petId, title: `Reminder ${i}`, type: 'vet', due_at: new Date(Date.now() + i * 3600e3).toISOString() });
  }
  const rows = await rest('POST', 'reminders', user.token, reminders, 'return=representation');
  return { petId, remIds: rows.map((r) => r.rem_id) };
}

// A raw Phoenix (vsn 2.0.0) socket with one postgres_changes channel and its own heartbeat watch.
function openSocket(token, filter, onChange, stats) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`${url.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${anonKey}&vsn=2.0.0`);
    let ref = 0;
    let pendingHeartbeat = null;
    const topic = `realtime:bench-${crypto.randomUUID().slice(0, 8)}`;
    const send = (msg) => ws.send(JSON.stringify(msg));
    let timer;
    ws.on('open', () => {
      send(['1', String(++ref), topic, 'phx_join', {
        config: { postgres_changes: [{ event: '*', schema: 'public', table: 'reminders', filter }] }, access_token: token,
      }]);
      timer = setInterval(() => {
        if (pendingHeartbeat !== null) stats.missedHeartbeats++;
        pendingHeartbeat = String(++ref);
        send([null, pendingHeartbeat, 'phoenix', 'heartbeat', {}]);
      }, heartbeatMs);
    });
    ws.on('message', (raw) => {
      const [, msgRef, msgTopic, event, payload] = JSON.parse(raw.toString());
      if (event === 'phx_reply' && msgTopic === 'phoenix' && msgRef === pendingHeartbeat) {
        pendingHeartbeat = null;
        stats.heartbeats++;
      } else if (event === 'phx_reply' && msgRef === '1') {
        if (payload.status === 'ok') resolve({ close: () => { clearInterval(timer); ws.close(); } });
        else reject(new Error(JSON.stringify(payload)));
      } else if (event === 'postgres_changes') {
        onChange(payload.data);
      }
    });
    ws.on('error', (e) => { stats.errors++; reject(e); });
    ws.on('close', () => clearInterval(timer));
  });
}

async function selectBench(user, petId) {
  const latencies = [];
  let errors = 0;
  const deadline = Date.now() + selectSeconds * 1000;
  const worker = async () => {
    while (Date.now() < deadline) {
      const t0 = performance.now();
      try {
        const res = await fetch(`${url}/rest/v1/reminders?select=*&pet_id=eq.${petId}&status=eq.active&order=due_at.desc.nullslast`,
          { headers: headers(user.token) });
        await res.arrayBuffer();
        if (res.status !== 200) errors++;
      } catch { errors++; }
      latencies.push(performance.now() - t0);
    }
  };
  const started = performance.now();
  await Promise.all(Array.from({ length: 20 }, worker));
  const seconds = (performance.now() - started) / 1000;
  latencies.sort((a, b) => a - b);
  console.log(`select, 20 concurrent clients, ${selectSeconds} s: ${(latencies.length / seconds).toFixed(0)} req/s,`
    + ` p50 ${fmt(percentile(latencies, 50))}, p99 ${fmt(percentile(latencies, 99))}, errors ${errors}`);
}

async function fanoutBench(user, petId, remIds) {
  const stats = { errors: 0, heartbeats: 0, missedHeartbeats: 0 };
  const sentAt = new Map();
  const latencies = [];
  const sockets = [];
  for (let i = 0; i < fanoutSubscribers; i++) {
    sockets.push(await openSocket(user.token, `pet_id=eq.${petId}`, (data) => {
      const t0 = sentAt.get(data.record?.title);
      if (t0 !== undefined) latencies.push(performance.now() - t0);
    }, stats));
  }
  const updates = 20;
  for (let i = 0; i < updates; i++) {
    const title = `fanout-${i}-${crypto.randomUUID().slice(0, 6)}`;
    sentAt.set(title, performance.now());
    await rest('PATCH', `reminders?rem_id=eq.${remIds[i % remIds.length]}`, user.token, { title });
    await sleep(100);
  }
  await sleep(1500);
  sockets.forEach((s) => s.close());
  latencies.sort((a, b) => a - b);
  const expected = updates * fanoutSubscribers;
  console.log(`realtime fan-out, ${fanoutSubscribers} subscribers x ${updates} updates: delivered ${latencies.length}/${expected},`
    + ` p50 ${fmt(percentile(latencies, 50))}, p99 ${fmt(percentile(latencies, 99))} (update sent -> event received)`);
}

async function loadRun(users) {
  const stats = { errors: 0, requests: 0, heartbeats: 0, missedHeartbeats: 0, events: 0 };
  const deadline = Date.now() + loadSeconds * 1000;
  const errorSamples = [];
  const client = async (user, data) => {
    const socket = await openSocket(user.token, `pet_id=eq.${data.petId}`, () => { stats.events++; }, stats);
    let i = 0;
    while (Date.now() < deadline) {
      i++;
      try {
        const roll = Math.random();
        if (roll < 0.7) {
          await rest('GET', `reminders?select=*,pets(name)&pet_id=eq.${data.petId}&order=due_at.desc.nullslast`, user.token);
        } else if (roll < 0.9) {
          await rest('PATCH', `reminders?rem_id=eq.${data.remIds[i % data.remIds.length]}`, user.token,
            { status: i % 2 ? 'completed' : 'active', updated_at: new Date().toISOString() });
        } else {
          const [row] = await rest('POST', 'reminders', user.token,
            { pet_id: data.petId, title: 'load', due_at: new Date().toISOString() }, 'return=representation');
          await rest('DELETE', `reminders?rem_id=eq.${row.rem_id}`, user.token);
        }
        stats.requests++;
      } catch (e) {
        stats.errors++;
        if (errorSamples.length < 5) errorSamples.push(e.message);
      }
      await sleep(20);
    }
    socket.close();
  };
  const started = performance.now();
  await Promise.all(users.map(({ user, data }) => client(user, data)));
  const seconds = (performance.now() - started) / 1000;
  console.log(`load run, ${users.length} clients, ${seconds.toFixed(0)} s: ${stats.requests} requests`
    + ` (${(stats.requests / seconds).toFixed(0)}/s), errors ${stats.errors}, realtime events ${stats.events},`
    + ` heartbeats ${stats.heartbeats}, missed heartbeats ${stats.missedHeartbeats}`);
  for (const sample of errorSamples) console.log(`  error: ${sample}`);
  return stats.errors === 0 && stats.missedHeartbeats === 0;
}

const main = async () => {
  console.log(`backend at ${url}`);
  const owner = await newUser();
  const { petId, remIds } = await seed(owner);
  await selectBench(owner, petId);
  await fanoutBench(owner, petId, remIds);
  const users = [];
  for (let i = 0; i < 50; i++) {
    const user = i < 10 ? await newUser() : users[i % 10].user; // 10 accounts, 5 clients each
    users.push({ user, data: await seed(user) });
  }
  const ok = await loadRun(users);
  process.exit(ok ? 0 : 1);
};
main().catch((e) => { console.error(e); process.exit(2); });
