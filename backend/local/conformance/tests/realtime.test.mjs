// Realtime postgres_changes as the app subscribes: the home screen's unfiltered reminders channel,
// live streams filtered by one column (which must see deletions too), both message formats, and
// no events about rows the subscriber may not see.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { newUser, newClient, newPetId, nowIso, subscribe, Inbox } from './support.mjs';

let a, b;
const clients = [];

function realtimeClientFor(user, vsn) {
  const client = newClient({ vsn });
  client.realtime.setAuth(user.session.access_token);
  clients.push(client);
  return client;
}

before(async () => { [a, b] = await Promise.all([newUser('rt-a'), newUser('rt-b')]); });
after(async () => { for (const c of clients) await c.removeAllChannels(); });

async function newPet(user) {
  const petId = newPetId();
  assert.equal((await user.client.from('pets').insert({ pet_id: petId, owner_uid: user.id, name: 'Live' })).error, null);
  return petId;
}

// A change `user` hears of (a reminder of its own, added and deleted), made after the changes
// under test: the backend dispatches changes one at a time in commit order, so once its deletion
// has arrived every earlier change has been dispatched, and what has not come by then never will.
// Answers the sentinel's pet id.
async function sentinel(user, inbox) {
  const petId = await newPet(user);
  const { data } = await user.client.from('reminders').insert({ pet_id: petId, title: 'Sentinel', due_at: nowIso() }).select();
  const remId = data[0].rem_id;
  await user.client.from('reminders').delete().eq('rem_id', remId);
  await inbox.waitFor((e) => e.eventType === 'DELETE' && e.old?.rem_id === remId);
  return petId;
}

for (const vsn of ['2.0.0', '1.0.0']) {
  test(`home reminders channel sees insert, update and delete (vsn ${vsn})`, async () => {
    const events = new Inbox();
    const rt = realtimeClientFor(a, vsn);
    const channel = rt.channel(`home-reminders-${a.id}`)
      .on('postgres_changes', { event: '*', schema: 'public', table: 'reminders' }, events.push);
    await subscribe(channel);

    const petId = await newPet(a);
    const insert = await a.client.from('reminders').insert({ pet_id: petId, title: 'Pill', due_at: nowIso(), type: 'medicine' }).select();
    const remId = insert.data[0].rem_id;
    const ins = await events.waitFor((e) => e.eventType === 'INSERT' && e.new.rem_id === remId);
    assert.equal(ins.schema, 'public');
    assert.equal(ins.table, 'reminders');
    assert.equal(ins.new.status, 'active');
    assert.equal(ins.new.pet_id, petId);
    assert.match(ins.commit_timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    await a.client.from('reminders').update({ status: 'completed', updated_at: nowIso() }).eq('rem_id', remId);
    const upd = await events.waitFor((e) => e.eventType === 'UPDATE' && e.new.rem_id === remId);
    assert.equal(upd.new.status, 'completed');
    assert.equal(upd.old.status, 'active');

    await a.client.from('reminders').delete().eq('rem_id', remId);
    const del = await events.waitFor((e) => e.eventType === 'DELETE' && e.old.rem_id === remId);
    assert.deepEqual(del.new, {});
    await rt.removeChannel(channel);
  });
}

test('a stream filtered on pet_id sees its deletions and nothing of other pets', async () => {
  const petId = await newPet(a);
  const otherPet = await newPet(a);
  const events = new Inbox();
  const rt = realtimeClientFor(a);
  await subscribe(rt.channel('public:reminders:0')
    .on('postgres_changes', { event: '*', schema: 'public', table: 'reminders', filter: `pet_id=eq.${petId}` }, events.push));

  await a.client.from('reminders').insert({ pet_id: otherPet, title: 'Other', due_at: nowIso() });
  const mine = await a.client.from('reminders').insert({ pet_id: petId, title: 'Mine', due_at: nowIso() }).select();
  const remId = mine.data[0].rem_id;
  await events.waitFor((e) => e.eventType === 'INSERT' && e.new.rem_id === remId);
  await a.client.from('reminders').delete().eq('rem_id', remId);
  await events.waitFor((e) => e.eventType === 'DELETE' && e.old.rem_id === remId);
  assert.ok(events.items.every((e) => (e.new.pet_id ?? petId) === petId && e.new.title !== 'Other'));
});

test('the inbox stream of a public id gets messages left by finders', async () => {
  const petId = await newPet(a);
  const publicId = `Rt${Math.random().toString(36).slice(2, 8).replace(/[^a-z2-9]/g, 'x')}`;
  await a.client.from('pets').update({ public_id: publicId }).eq('pet_id', petId);
  await a.client.from('public_pets').insert({ public_id: publicId, pet_id: petId, owner_uid: a.id, name: 'Live' });
  const events = new Inbox();
  const rt = realtimeClientFor(a);
  await subscribe(rt.channel('inbox')
    .on('postgres_changes', { event: '*', schema: 'public', table: 'public_inbox_messages', filter: `public_id=eq.${publicId}` }, events.push));
  await newClient().from('public_inbox_messages').insert({ public_id: publicId, type: 'location', lat: 35.7, lng: 51.4, text: 'here' });
  const ev = await events.waitFor((e) => e.eventType === 'INSERT');
  assert.equal(ev.new.lat, 35.7);
  assert.equal(ev.new.type, 'location');
  assert.equal(ev.new.is_read, false);
});

test('nobody hears about rows they may not see', async () => {
  const seenByB = new Inbox();
  const seenByAnon = new Inbox();
  const rtB = realtimeClientFor(b);
  await subscribe(rtB.channel('spy')
    .on('postgres_changes', { event: '*', schema: 'public', table: 'reminders' }, seenByB.push)
    .on('postgres_changes', { event: '*', schema: 'public', table: 'pets' }, seenByB.push));
  const anon = newClient();
  clients.push(anon);
  await subscribe(anon.channel('anon-spy')
    .on('postgres_changes', { event: '*', schema: 'public', table: '*' }, seenByAnon.push));

  const seenByA = new Inbox();
  const rtA = realtimeClientFor(a);
  await subscribe(rtA.channel('own').on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'reminders' }, seenByA.push));

  const petId = await newPet(a);
  const rem = await a.client.from('reminders').insert({ pet_id: petId, title: 'Private', due_at: nowIso() }).select();
  await a.client.from('reminders').update({ title: 'Still private' }).eq('rem_id', rem.data[0].rem_id);
  await seenByA.waitFor((e) => e.new.rem_id === rem.data[0].rem_id);
  const ownPet = await sentinel(b, seenByB);
  assert.deepEqual(seenByB.items.filter((e) => e.eventType !== 'DELETE' && e.new.pet_id !== ownPet), []);
  assert.deepEqual(seenByAnon.items.filter((e) => e.eventType !== 'DELETE'), []);
});

test('a join with a bad filter is reported as a channel error', async () => {
  const rt = realtimeClientFor(a);
  const statuses = new Inbox();
  const channel = rt.channel('bad')
    .on('postgres_changes', { event: '*', schema: 'public', table: 'reminders', filter: 'no_such_column=eq.1' }, () => {})
    .on('system', {}, statuses.push);
  await subscribe(channel);
  const status = await statuses.waitFor(() => true);
  assert.equal(status.status, 'error');
  assert.match(status.message ?? '', /filter/);
});

test('a deletion reaches only those who could read the row, and no filter tests what its subscriber cannot read', async () => {
  const petId = await newPet(a);
  const publicId = `Dl${Math.random().toString(36).slice(2, 8).replace(/[^a-z2-9]/g, 'x')}`;
  await a.client.from('pets').update({ public_id: publicId }).eq('pet_id', petId);
  await a.client.from('public_pets').insert({ public_id: publicId, pet_id: petId, owner_uid: a.id, name: 'Live' });
  const secret = `secret-${Math.random().toString(36).slice(2)}`;
  await newClient().from('public_inbox_messages').insert({ public_id: publicId, text: secret });
  const rem = await a.client.from('reminders').insert({ pet_id: petId, title: 'Gone soon', due_at: nowIso() }).select();

  // A stranger probes the message text with a filter and listens to every deletion.
  const seenByB = new Inbox();
  const rtB = realtimeClientFor(b);
  await subscribe(rtB.channel('probe')
    .on('postgres_changes', { event: 'DELETE', schema: 'public', table: 'public_inbox_messages', filter: `text=eq.${secret}` }, seenByB.push)
    .on('postgres_changes', { event: 'DELETE', schema: 'public', table: 'public_inbox_messages' }, seenByB.push)
    .on('postgres_changes', { event: 'DELETE', schema: 'public', table: 'reminders' }, seenByB.push)
    .on('postgres_changes', { event: 'DELETE', schema: 'public', table: 'pets', filter: `pet_id=eq.${petId}` }, seenByB.push));
  // The owner's streams, filtered as the app filters them.
  const inbox = new Inbox();
  const reminders = new Inbox();
  const rtA = realtimeClientFor(a);
  await subscribe(rtA.channel('own-inbox')
    .on('postgres_changes', { event: '*', schema: 'public', table: 'public_inbox_messages', filter: `public_id=eq.${publicId}` }, inbox.push)
    .on('postgres_changes', { event: '*', schema: 'public', table: 'reminders', filter: `pet_id=eq.${petId}` }, reminders.push));

  const { data: messages } = await a.client.from('public_inbox_messages').select('msg_id').eq('public_id', publicId);
  await a.client.from('public_inbox_messages').delete().eq('msg_id', messages[0].msg_id);
  await a.client.from('reminders').delete().eq('rem_id', rem.data[0].rem_id);
  const gone = await inbox.waitFor((e) => e.eventType === 'DELETE');
  assert.deepEqual(gone.old, { msg_id: messages[0].msg_id }, 'a deletion on a table with row security carries the key only');
  await reminders.waitFor((e) => e.eventType === 'DELETE' && e.old.rem_id === rem.data[0].rem_id);
  await a.client.from('pets').delete().eq('pet_id', petId);
  await sentinel(b, seenByB);
  assert.deepEqual(seenByB.items.filter((e) => e.table !== 'reminders' || e.old.rem_id === rem.data[0].rem_id), []);
});
