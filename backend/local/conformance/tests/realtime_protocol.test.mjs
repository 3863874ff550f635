// The Phoenix side of Realtime on a raw socket: the reply shapes clients rely on, and bad input
// of every kind answered without harm to the socket.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { url, anonKey, signJwt, newUser, newPetId, nowIso } from './support.mjs';

let owner;
before(async () => { owner = await newUser('phoenix'); });

// A socket that keeps every message and lets a test wait for one.
function open(query = `apikey=${anonKey}&vsn=2.0.0`) {
  const ws = new WebSocket(`${url.replace(/^http/, 'ws')}/realtime/v1/websocket?${query}`);
  const messages = [];
  const waiters = [];
  ws.on('message', (raw) => {
    const msg = JSON.parse(raw.toString());
    messages.push(msg);
    for (const w of [...waiters]) if (w.match(msg)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(msg); }
  });
  const closed = new Promise((resolve) => ws.on('close', (code, reason) => resolve({ code, reason: reason.toString() })));
  const ready = new Promise((resolve, reject) => { ws.on('open', resolve); ws.on('error', reject); });
  const next = (match, timeoutMs = 5000) => {
    const hit = messages.find(match);
    if (hit) { messages.splice(messages.indexOf(hit), 1); return Promise.resolve(hit); }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no such message')), timeoutMs);
      waiters.push({ match, resolve: (m) => { clearTimeout(timer); resolve(m); } });
    });
  };
  return { ws, ready, closed, next, send: (m) => ws.send(typeof m === 'string' ? m : JSON.stringify(m)) };
}

const reply = (ref) => (m) => m[3] === 'phx_reply' && m[1] === ref;

test('join echoes each binding unchanged with an integer id; heartbeat and leave answer ok', async () => {
  const s = open();
  await s.ready;
  const bindings = [
    { event: '*', schema: 'public', table: 'reminders' },
    { event: 'UPDATE', schema: 'public', table: 'pets', filter: `pet_id=eq.${newPetId()}` },
  ];
  s.send(['1', '1', 'realtime:echo', 'phx_join', { config: { postgres_changes: bindings }, access_token: owner.session.access_token }]);
  const joined = await s.next(reply('1'));
  assert.equal(joined[0], '1');
  assert.equal(joined[2], 'realtime:echo');
  assert.equal(joined[4].status, 'ok');
  const echoed = joined[4].response.postgres_changes;
  assert.equal(echoed.length, 2);
  echoed.forEach((b, i) => {
    assert.ok(Number.isInteger(b.id));
    const { id, ...rest } = b;
    assert.deepEqual(rest, bindings[i]);
  });
  const system = await s.next((m) => m[3] === 'system');
  assert.deepEqual(system[4], { extension: 'postgres_changes', status: 'ok', message: 'Subscribed to PostgreSQL', channel: 'echo' });

  s.send([null, '2', 'phoenix', 'heartbeat', {}]);
  assert.deepEqual((await s.next(reply('2')))[4], { status: 'ok', response: {} });
  s.send(['1', '3', 'realtime:echo', 'phx_leave', {}]);
  assert.equal((await s.next(reply('3')))[4].status, 'ok');
  s.send(['1', '4', 'realtime:echo', 'broadcast', {}]);
  assert.equal((await s.next(reply('4')))[4].response.reason, 'unmatched topic');
  s.ws.close();
});

test('the 1.0.0 format speaks objects', async () => {
  const s = open(`apikey=${anonKey}&vsn=1.0.0`);
  await s.ready;
  s.send({ topic: 'phoenix', event: 'heartbeat', payload: {}, ref: '7' });
  const hb = await s.next((m) => m.ref === '7');
  assert.deepEqual(hb, { topic: 'phoenix', event: 'phx_reply', payload: { status: 'ok', response: {} }, ref: '7' });
  s.send({ topic: 'realtime:v1', event: 'phx_join', payload: { config: {} }, ref: '8', join_ref: '8' });
  const joined = await s.next((m) => m.ref === '8');
  assert.equal(joined.payload.status, 'ok');
  s.ws.close();
});

test('bad tokens and topics are refused with the service\'s reasons', async () => {
  const s = open();
  await s.ready;
  s.send(['1', '1', 'realtime:', 'phx_join', { config: {} }]);
  assert.match((await s.next(reply('1')))[4].response.reason, /^TopicNameRequired/);
  s.send(['2', '2', 'realtime:x', 'phx_join', { config: {}, access_token: 'not.a.jwt' }]);
  assert.match((await s.next(reply('2')))[4].response.reason, /^InvalidJWTToken/);
  const expired = signJwt({ role: 'authenticated', sub: owner.id, exp: Math.floor(Date.now() / 1000) - 30 });
  s.send(['3', '3', 'realtime:x', 'phx_join', { config: {}, access_token: expired }]);
  assert.match((await s.next(reply('3')))[4].response.reason, /Token has expired \d+ seconds ago/);
  const forged = signJwt({ role: 'service_role', exp: 4102444800 }, 'not-the-project-secret-at-all-000000');
  s.send(['4', '4', 'realtime:x', 'phx_join', { config: {}, access_token: forged }]);
  assert.match((await s.next(reply('4')))[4].response.reason, /^InvalidJWTToken/);

  // A valid channel whose token is replaced by an expired one is shut down.
  s.send(['5', '5', 'realtime:y', 'phx_join', { config: {}, access_token: owner.session.access_token }]);
  assert.equal((await s.next(reply('5')))[4].status, 'ok');
  s.send(['5', '6', 'realtime:y', 'access_token', { access_token: expired }]);
  const notice = await s.next((m) => m[3] === 'system' && m[2] === 'realtime:y');
  assert.equal(notice[4].status, 'error');
  await s.next((m) => m[3] === 'phx_close' && m[2] === 'realtime:y');
  s.ws.close();
});

test('a channel ends when its token expires', async () => {
  const s = open();
  await s.ready;
  const shortLived = signJwt({ role: 'authenticated', sub: owner.id, exp: Math.floor(Date.now() / 1000) + 2 });
  s.send(['1', '1', 'realtime:short', 'phx_join', { config: {}, access_token: shortLived }]);
  assert.equal((await s.next(reply('1')))[4].status, 'ok');
  const notice = await s.next((m) => m[3] === 'system' && m[4].status === 'error', 5000);
  assert.match(notice[4].message, /expired/);
  await s.next((m) => m[3] === 'phx_close' && m[2] === 'realtime:short');
  s.send([null, '2', 'phoenix', 'heartbeat', {}]);
  assert.equal((await s.next(reply('2')))[4].status, 'ok');
  s.ws.close();
});

test('in, neq and gt filters compare by the column\'s type', async () => {
  const s = open();
  await s.ready;
  const petId = newPetId();
  await owner.client.from('pets').insert({ pet_id: petId, owner_uid: owner.id, name: 'Filters' });
  const bindings = [
    { event: 'INSERT', schema: 'public', table: 'reminders', filter: 'title=in.(alpha,"b,c")' },
    { event: 'INSERT', schema: 'public', table: 'reminders', filter: 'notify_before_minutes=gt.9' },
    { event: 'INSERT', schema: 'public', table: 'reminders', filter: 'type=neq.vet' },
  ];
  s.send(['1', '1', 'realtime:filters', 'phx_join', { config: { postgres_changes: bindings }, access_token: owner.session.access_token }]);
  const ids = (await s.next(reply('1')))[4].response.postgres_changes.map((b) => b.id);
  const rows = [
    { title: 'alpha', notify_before_minutes: 5, type: 'vet' },   // in
    { title: 'b,c', notify_before_minutes: 10, type: 'vet' },    // in, gt (10 > 9 as numbers, not text)
    { title: 'other', notify_before_minutes: 100, type: 'vet' }, // gt
    { title: 'none', notify_before_minutes: 0, type: 'vet' },    // nothing
    { title: 'pill', notify_before_minutes: 0, type: 'medicine' }, // neq
  ];
  for (const r of rows) {
    assert.equal((await owner.client.from('reminders').insert({ pet_id: petId, due_at: nowIso(), ...r })).error, null);
  }
  const seen = {};
  for (const title of ['alpha', 'b,c', 'other', 'pill']) {
    const m = await s.next((x) => x[3] === 'postgres_changes' && x[4].data.record.title === title);
    seen[title] = [...m[4].ids].sort();
  }
  assert.deepEqual(seen.alpha, [ids[0]]);
  assert.deepEqual(seen['b,c'], [ids[0], ids[1]].sort());
  assert.deepEqual(seen.other, [ids[1]]);
  assert.deepEqual(seen.pill, [ids[2]]);
  await assert.rejects(s.next((x) => x[3] === 'postgres_changes' && x[4].data.record.title === 'none', 500));
  s.ws.close();
});

test('a socket without a valid project key is closed', async () => {
  for (const query of ['vsn=2.0.0', 'apikey=garbage&vsn=2.0.0', `apikey=${anonKey}&vsn=9.9.9`]) {
    const s = open(query);
    const { code } = await s.closed;
    assert.notEqual(code, 1000, query);
  }
});

test('garbage frames are ignored and the socket keeps working', async () => {
  const s = open();
  await s.ready;
  for (const junk of ['', 'not json', '{}', '[]', '[1,2,3]', '["1","1",5,6,7]', 'null', '"text"',
    JSON.stringify(['1', '1', 'realtime:z', 'phx_join', { config: { postgres_changes: 'nope' } }]),
    JSON.stringify(['1', '2', 'realtime:z', 'phx_join', { config: { postgres_changes: [null, 5, { event: 'BOGUS' }] } }])]) {
    s.send(junk);
  }
  s.ws.send(Buffer.from([0, 1, 2, 3]));
  s.send([null, '99', 'phoenix', 'heartbeat', {}]);
  assert.equal((await s.next(reply('99')))[4].status, 'ok');

  // The channel joined with bad bindings reports them but does not break deliveries elsewhere.
  s.send(['3', '3', 'realtime:ok', 'phx_join', {
    config: { postgres_changes: [{ event: 'INSERT', schema: 'public', table: 'pets' }] }, access_token: owner.session.access_token,
  }]);
  await s.next(reply('3'));
  const petId = newPetId();
  await owner.client.from('pets').insert({ pet_id: petId, owner_uid: owner.id, name: 'Phoenix', updated_at: nowIso() });
  const change = await s.next((m) => m[3] === 'postgres_changes' && m[4].data.record?.pet_id === petId);
  assert.equal(change[0], null);
  assert.equal(change[1], null);
  assert.equal(change[4].data.type, 'INSERT');
  assert.ok(change[4].ids.every(Number.isInteger));
  assert.ok(change[4].data.columns.some((c) => c.name === 'pet_id' && c.type === 'uuid'));
  s.ws.close();
});
