// Row-level security with two owners and a finder: nobody reaches another owner's rows, files
// or tags; finders read a profile by its id and leave messages, nothing more.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { newUser, newClient, newPetId, nowIso, serviceClient, url, tinyPng, demoJpeg } from './support.mjs';

let a, b, pet, publicId, remId, msgId, serial;

before(async () => {
  [a, b] = await Promise.all([newUser('rls-a'), newUser('rls-b')]);
  pet = newPetId();
  publicId = `Rl${Math.random().toString(36).slice(2, 8).replace(/[^a-z2-9]/g, 'x')}`;
  const db = a.client;
  assert.equal((await db.from('pets').insert({ pet_id: pet, owner_uid: a.id, name: 'Secret', public_id: publicId })).error, null);
  assert.equal((await db.from('public_pets').insert({
    public_id: publicId, pet_id: pet, owner_uid: a.id, name: 'Secret', species: 'Dog', message: 'lost', owner_phone: '+1 555',
  })).error, null);
  const rem = await db.from('reminders').insert({ pet_id: pet, title: 'Vaccine', due_at: nowIso(), type: 'vaccine' }).select();
  remId = rem.data[0].rem_id;
  const msg = await db.from('public_inbox_messages').insert({ public_id: publicId, type: 'message', text: 'seen him' });
  assert.equal(msg.error, null);
  msgId = (await db.from('public_inbox_messages').select('msg_id').eq('public_id', publicId)).data[0].msg_id;
  assert.equal((await db.storage.from('pet-images').upload(`${a.id}/${pet}.jpg`, demoJpeg,
    { contentType: 'image/jpeg', upsert: true })).error, null);
  serial = `RLS-${Math.random().toString(36).slice(2, 10)}`;
  await serviceClient().from('qr_tags').insert({ serial, tag_public_id: `Rt${Math.random().toString(36).slice(2, 8).replace(/[^a-z2-9]/g, 'x')}` });
});

test('another owner reads nothing of A', async () => {
  const db = b.client;
  for (const [table, column, value] of [
    ['pets', 'pet_id', pet], ['reminders', 'rem_id', remId], ['public_pets', 'public_id', publicId],
    ['public_inbox_messages', 'msg_id', msgId], ['notify_settings', 'uid', a.id], ['qr_tags', 'serial', serial],
  ]) {
    const { data, error } = await db.from(table).select('*').eq(column, value);
    assert.equal(error, null, table);
    assert.deepEqual(data, [], table);
  }
  assert.deepEqual((await db.from('reminders').select('*,pets(name)')).data, []);
});

test('another owner changes and deletes nothing of A', async () => {
  const db = b.client;
  assert.deepEqual((await db.from('pets').update({ name: 'Stolen' }).eq('pet_id', pet).select()).data, []);
  assert.deepEqual((await db.from('reminders').update({ status: 'completed' }).eq('rem_id', remId).select()).data, []);
  assert.deepEqual((await db.from('public_pets').update({ owner_phone: '666' }).eq('public_id', publicId).select()).data, []);
  assert.deepEqual((await db.from('public_inbox_messages').update({ is_read: true }).eq('msg_id', msgId).select()).data, []);
  await db.from('reminders').delete().eq('rem_id', remId);
  await db.from('public_inbox_messages').delete().eq('msg_id', msgId);
  await db.from('public_pets').delete().eq('public_id', publicId);
  await db.from('pets').delete().eq('pet_id', pet);
  // Owner-style upsert on A's key must not take the row over.
  const upsert = await db.from('pets').upsert({ pet_id: pet, owner_uid: b.id, name: 'Mine now' });
  assert.ok(upsert.error);

  const mine = a.client;
  assert.equal((await mine.from('pets').select('name').eq('pet_id', pet).single()).data.name, 'Secret');
  assert.equal((await mine.from('reminders').select('status').eq('rem_id', remId).single()).data.status, 'active');
  assert.equal((await mine.from('public_pets').select('owner_phone').eq('public_id', publicId).single()).data.owner_phone, '+1 555');
  assert.equal((await mine.from('public_inbox_messages').select('is_read').eq('msg_id', msgId).single()).data.is_read, false);
});

test('another owner cannot write rows in A\'s name or for A\'s pet', async () => {
  const db = b.client;
  const asA = await db.from('pets').insert({ pet_id: newPetId(), owner_uid: a.id, name: 'Fake' });
  assert.equal(asA.error?.code, '42501');
  const rem = await db.from('reminders').insert({ pet_id: pet, title: 'Spam', due_at: nowIso() });
  assert.equal(rem.error?.code, '42501');
  const profile = await db.from('public_pets').insert({ public_id: 'Hijack99', pet_id: pet, owner_uid: b.id, name: 'x' });
  assert.equal(profile.error?.code, '42501');
  const claim = await db.rpc('claim_qr_tag', { p_serial: serial, p_pet_id: pet });
  assert.ok(claim.error);
  assert.equal((await serviceClient().from('qr_tags').select('status').eq('serial', serial).single()).data.status, 'unused');
});

test('another owner cannot upload into or remove from A\'s folder', async () => {
  const db = b.client;
  const up = await db.storage.from('pet-images').upload(`${a.id}/${pet}.jpg`, tinyPng, { upsert: true });
  assert.ok(up.error);
  const fresh = await db.storage.from('pet-images').upload(`${a.id}/other.jpg`, tinyPng);
  assert.ok(fresh.error);
  const removed = await db.storage.from('pet-images').remove([`${a.id}/${pet}.jpg`]);
  assert.deepEqual(removed.data ?? [], []);
  const res = await fetch(`${url}/storage/v1/object/public/pet-images/${a.id}/${pet}.jpg`);
  assert.equal(res.status, 200);
  assert.deepEqual(Buffer.from(await res.arrayBuffer()), demoJpeg);
  const own = await db.storage.from('pet-images').upload(`${b.id}/${newPetId()}.jpg`, tinyPng);
  assert.equal(own.error, null);
});

test('a finder reads a profile by its id and leaves messages, nothing else', async () => {
  const anon = newClient();
  const profile = await anon.rpc('get_public_profile', { p_public_id: publicId });
  assert.equal(profile.error, null);
  assert.equal(profile.data.name, 'Secret');
  assert.equal(profile.data.owner_phone, '+1 555');
  assert.equal(profile.data.owner_uid, undefined);
  assert.equal((await anon.rpc('get_public_profile', { p_public_id: 'Nothing1' })).data, null);

  for (const table of ['pets', 'public_pets', 'reminders', 'public_inbox_messages', 'qr_tags', 'notify_settings']) {
    const { data, error } = await anon.from(table).select('*');
    assert.ok(error || data.length === 0, `${table} is closed to anon`);
  }

  assert.equal((await anon.from('public_inbox_messages').insert({ public_id: publicId, type: 'message', text: 'found him' })).error, null);
  assert.equal((await anon.from('public_inbox_messages').insert({ public_id: publicId, type: 'location', lat: 1.5, lng: 2.5 })).error, null);
  assert.ok((await anon.from('public_inbox_messages').insert({ public_id: 'Nothing1', text: 'x' })).error);
  assert.ok((await anon.from('public_inbox_messages').insert({ public_id: publicId, text: 'x', is_read: true })).error);
  await anon.from('public_inbox_messages').update({ is_read: true }).eq('public_id', publicId);
  await anon.from('public_inbox_messages').delete().eq('public_id', publicId);
  const stillUnread = await a.client.from('public_inbox_messages').select('is_read').eq('public_id', publicId);
  assert.equal(stillUnread.data.length, 3);
  assert.ok(stillUnread.data.every((m) => m.is_read === false));

  const claim = await anon.rpc('claim_qr_tag', { p_serial: serial, p_pet_id: pet });
  assert.ok(claim.error);
  const upload = await anon.storage.from('pet-images').upload(`${a.id}/anon.jpg`, tinyPng);
  assert.ok(upload.error);
  const exists = await anon.rpc('email_exists', { p_email: a.email });
  assert.ok(exists.error, 'the e-mail lookup is for the service role only');
});

test('the printed id of a free tag is kept for whoever claims the tag', async () => {
  const rand = () => Math.random().toString(36).slice(2, 8).replace(/[^a-z2-9]/g, 'x');
  const tagSerial = `RLS-${rand()}`;
  const tagId = `Rf${rand()}`;
  assert.equal((await serviceClient().from('qr_tags').insert({ serial: tagSerial, tag_public_id: tagId })).error, null);

  // B squats the id on a pet and on a profile of their own: refused; an ordinary id still works.
  const db = b.client;
  const bPet = newPetId();
  assert.equal((await db.from('pets').insert({ pet_id: bPet, owner_uid: b.id, name: 'Squatter' })).error, null);
  assert.equal((await db.from('pets').insert({ pet_id: newPetId(), owner_uid: b.id, name: 'S2', public_id: tagId })).error?.code, '42501');
  assert.equal((await db.from('pets').update({ public_id: tagId }).eq('pet_id', bPet)).error?.code, '42501');
  assert.equal((await db.from('pets').upsert({ pet_id: bPet, owner_uid: b.id, name: 'Squatter', public_id: tagId })).error?.code, '42501');
  assert.equal((await db.from('public_pets').insert({ public_id: tagId, pet_id: bPet, owner_uid: b.id, name: 'x' })).error?.code, '42501');
  assert.equal((await db.from('public_pets').insert({ public_id: `Rb${rand()}`, pet_id: bPet, owner_uid: b.id, name: 'x' })).error, null);
  assert.equal((await serviceClient().from('pets').select('public_id').eq('pet_id', bPet).single()).data.public_id, null);

  // A, the buyer, claims the tag and keeps editing the pet that now wears its id.
  const aPet = newPetId();
  assert.equal((await a.client.from('pets').insert({ pet_id: aPet, owner_uid: a.id, name: 'Buyer' })).error, null);
  const claim = await a.client.rpc('claim_qr_tag', { p_serial: tagSerial, p_pet_id: aPet });
  assert.equal(claim.error, null);
  assert.equal(claim.data.public_id, tagId);
  assert.equal((await a.client.from('pets').update({ name: 'Buyer 2' }).eq('pet_id', aPet).select()).data.length, 1);
  // The profile the claim made follows the pet's edits.
  assert.equal((await newClient().rpc('get_public_profile', { p_public_id: tagId })).data.name, 'Buyer 2');

  // Claimed by A, the id stays out of B's reach.
  assert.equal((await db.from('pets').update({ public_id: tagId }).eq('pet_id', bPet)).error?.code, '42501');
});
