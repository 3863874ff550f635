// The finder page: a public profile at /p/<id>; messages and positions reach the owner live.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { newUser, newClient, newPetId, subscribe, Inbox, url } from './support.mjs';

let owner, publicId;
before(async () => {
  owner = await newUser('finder');
  const petId = newPetId();
  publicId = `Fd${Math.random().toString(36).slice(2, 8).replace(/[^a-z2-9]/g, 'x')}`;
  await owner.client.from('pets').insert({ pet_id: petId, owner_uid: owner.id, name: 'Bella <3', public_id: publicId });
  const { error } = await owner.client.from('public_pets').insert({
    public_id: publicId, pet_id: petId, owner_uid: owner.id, name: 'Bella <3', species: 'Dog',
    message: "I'm lost. Please send location to my human.", owner_phone: '+1 555 0100',
  });
  assert.equal(error, null);
});

test('the page shows the public profile, escaped', async () => {
  const res = await fetch(`${url}/p/${publicId}`);
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /text\/html/);
  const html = await res.text();
  assert.ok(html.includes('Bella &lt;3'));
  assert.ok(html.includes('I&#39;m lost. Please send location to my human.'));
  assert.ok(html.includes('tel:+15550100'));
  assert.ok(html.includes('navigator.geolocation'));
});

test('unknown and malformed ids get a not-found page', async () => {
  assert.equal((await fetch(`${url}/p/Nothing9`)).status, 404);
  assert.equal((await fetch(`${url}/p/${encodeURIComponent("x' or 1=1--")}`)).status, 404);
  assert.equal((await fetch(`${url}/p/${publicId}/unknown`, { method: 'POST' })).status, 404);
});

test('a message and a position from the page arrive in the owner\'s live inbox', async () => {
  const events = new Inbox();
  const rt = newClient();
  rt.realtime.setAuth(owner.session.access_token);
  await subscribe(rt.channel('finder-inbox').on('postgres_changes',
    { event: 'INSERT', schema: 'public', table: 'public_inbox_messages', filter: `public_id=eq.${publicId}` }, events.push));

  const form = (fields) => ({
    method: 'POST', redirect: 'manual',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields).toString(),
  });
  let res = await fetch(`${url}/p/${publicId}/message`, form({ text: 'Saw her at the park + cafe' }));
  assert.equal(res.status, 303);
  assert.equal(res.headers.get('location'), `/p/${publicId}?sent=message`);
  res = await fetch(`${url}/p/${publicId}/location`, form({ lat: '35.7219', lng: '51.3347' }));
  assert.equal(res.status, 303);

  const message = await events.waitFor((e) => e.new.type === 'message');
  assert.equal(message.new.text, 'Saw her at the park + cafe');
  const position = await events.waitFor((e) => e.new.type === 'location');
  assert.equal(position.new.lat, 35.7219);
  assert.equal(position.new.lng, 51.3347);

  const bad = await fetch(`${url}/p/${publicId}/location`, form({ lat: 'north', lng: '1' }));
  assert.equal(bad.status, 400);
  const empty = await fetch(`${url}/p/${publicId}/message`, form({ text: '   ' }));
  assert.equal(empty.status, 400);
  const rows = await owner.client.from('public_inbox_messages').select('type').eq('public_id', publicId);
  assert.equal(rows.data.length, 2);
  await rt.removeAllChannels();
});
