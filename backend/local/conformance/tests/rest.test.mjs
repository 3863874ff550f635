// The PostgREST calls of the app's pet repository, as the signed-in owner makes them.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { newUser, newPetId, nowIso, serviceClient } from './support.mjs';

let owner;
before(async () => { owner = await newUser('rest'); });

async function savedPet(fields = {}) {
  const petId = newPetId();
  const { error } = await owner.client.from('pets')
    .upsert({ pet_id: petId, owner_uid: owner.id, name: 'Unknown', status: 'draft', updated_at: nowIso(), ...fields });
  assert.equal(error, null);
  return petId;
}

test('draft upserts merge into the same pet row', async () => {
  const petId = await savedPet();
  const db = owner.client;
  let { error } = await db.from('pets').upsert({ pet_id: petId, owner_uid: owner.id, name: 'Luna', updated_at: nowIso() });
  assert.equal(error, null);
  ({ error } = await db.from('pets').upsert({
    pet_id: petId, owner_uid: owner.id, name: 'Unknown', species: 'Dog', birthDate: '2021-03-05T00:00:00.000',
    temperament: { notes: 'calm' }, serviceDog: { isServiceDog: false, type: 'none' },
    medical: { hasCondition: true, conditionNotes: 'insulin' }, isSocial: true, hasCondition: true,
    is_service_dog: false, vaccinations: [], updated_at: nowIso(),
  }));
  assert.equal(error, null);
  const { data } = await db.from('pets').select('*').eq('pet_id', petId).maybeSingle();
  assert.equal(data.status, 'draft', 'columns absent from an upsert stay');
  assert.equal(data.species, 'Dog');
  assert.equal(data.birthDate, '2021-03-05T00:00:00.000');
  assert.deepEqual(data.temperament, { notes: 'calm' });
  assert.deepEqual(data.medical, { hasCondition: true, conditionNotes: 'insulin' });
  assert.deepEqual(data.vaccinations, []);
  assert.ok(data.created_at, 'the server stamps created_at');
});

test('at-most-one and exactly-one selects', async () => {
  const petId = await savedPet();
  const db = owner.client;
  const qr = await db.from('pets').select('public_id,qr_type').eq('pet_id', petId).maybeSingle();
  assert.deepEqual(qr.data, { public_id: null, qr_type: null });
  const none = await db.from('pets').select('created_at').eq('pet_id', newPetId()).maybeSingle();
  assert.equal(none.error, null);
  assert.equal(none.data, null);
  const missing = await db.from('pets').select('public_id').eq('pet_id', newPetId()).single();
  assert.equal(missing.error?.code, 'PGRST116');
  const one = await db.from('pets').select('public_id').eq('pet_id', petId).single();
  assert.deepEqual(one.data, { public_id: null });
});

test('public id and public profile: create, read the phone, update it', async () => {
  const petId = await savedPet({ name: 'Milo', status: 'active' });
  const db = owner.client;
  const publicId = `Pq${Math.random().toString(36).slice(2, 6).replace(/[0o1il]/g, 'x')}`;
  const free = await db.from('public_pets').select('public_id').eq('public_id', publicId);
  assert.deepEqual(free.data, []);
  assert.equal((await db.from('pets').update({ public_id: publicId, qr_type: 'generated' }).eq('pet_id', petId)).error, null);
  const inserted = await db.from('public_pets').insert({
    public_id: publicId, pet_id: petId, owner_uid: owner.id, name: 'Milo', species: 'Cat', gender: 'male',
    is_social: false, is_trained: true, has_condition: false, medical_alert: null, message: "I'm lost.",
  });
  assert.equal(inserted.error, null);

  const phone = await db.from('public_pets').select('owner_phone').eq('public_id', publicId).maybeSingle();
  assert.deepEqual(phone.data, { owner_phone: null });
  await db.from('public_pets').update({ owner_phone: '+90 555 000', updated_at: nowIso() }).eq('public_id', publicId);
  const after = await db.from('public_pets').select('owner_phone').eq('public_id', publicId).maybeSingle();
  assert.equal(after.data.owner_phone, '+90 555 000');
});

test('reminders: insert, status updates, expiry query, today and upcoming windows with the pet name', async () => {
  const petId = await savedPet({ name: 'Kiwi', status: 'active' });
  const db = owner.client;
  const hour = 3600 * 1000;
  const add = (title, dueAt, extra = {}) => db.from('reminders').insert({
    pet_id: petId, status: 'active', created_at: nowIso(), updated_at: nowIso(), title, type: 'vet', notes: '',
    due_at: dueAt, repeat_enabled: false, repeat_every_days: null, notify_enabled: true, notify_before_minutes: 0, ...extra,
  });
  assert.equal((await add('past', new Date(Date.now() - 2 * hour).toISOString())).error, null);
  assert.equal((await add('past repeating', new Date(Date.now() - 2 * hour).toISOString(),
    { repeat_enabled: true, repeat_every_days: 30 })).error, null);
  assert.equal((await add('soon', new Date(Date.now() + 2 * hour).toISOString())).error, null);

  const all = await db.from('reminders').select('*').eq('pet_id', petId);
  assert.equal(all.data.length, 3);
  assert.ok(all.data.every((r) => typeof r.rem_id === 'string' && r.rem_id.length > 0));

  const expired = await db.from('reminders').select('*').eq('status', 'active').eq('repeat_enabled', false)
    .lte('due_at', nowIso());
  const mine = expired.data.filter((r) => r.pet_id === petId);
  assert.deepEqual(mine.map((r) => r.title), ['past']);
  const upd = await db.from('reminders').update({ status: 'expired', updated_at: nowIso() }).eq('rem_id', mine[0].rem_id);
  assert.equal(upd.error, null);

  const start = new Date(Date.now() - 3 * hour).toISOString();
  const end = new Date(Date.now() + 3 * hour).toISOString();
  const pets = await db.from('pets').select('pet_id').eq('owner_uid', owner.id);
  const ids = pets.data.map((p) => p.pet_id);
  const today = await db.from('reminders').select('*').in('pet_id', ids).eq('status', 'active')
    .gte('due_at', start).lt('due_at', end).order('due_at', { ascending: false, nullsFirst: false });
  assert.deepEqual(today.data.map((r) => r.title), ['soon', 'past repeating']);

  // Zone-less local bounds, as the upcoming-reminders query sends them.
  const local = (d) => d.toISOString().replace('Z', '');
  const upcoming = await db.from('reminders').select('*,pets(name)').eq('status', 'active')
    .gte('due_at', local(new Date(Date.now() - 3 * hour))).lt('due_at', local(new Date(Date.now() + 48 * hour)))
    .order('due_at', { ascending: false, nullsFirst: false });
  const withPet = upcoming.data.filter((r) => r.pet_id === petId);
  assert.equal(withPet.length, 2);
  assert.deepEqual(withPet[0].pets, { name: 'Kiwi' });

  const active = await db.from('reminders').select('pet_id').in('pet_id', ids).eq('status', 'active');
  assert.ok(active.data.every((r) => r.pet_id === petId));

  const del = await db.from('reminders').delete().eq('rem_id', withPet[0].rem_id);
  assert.equal(del.error, null);
  assert.equal((await db.from('reminders').select('rem_id').eq('pet_id', petId)).data.length, 2);
});

test('inbox: mark as read returns the changed row', async () => {
  const petId = await savedPet({ name: 'Inbox' });
  const publicId = `In${Math.floor(Math.random() * 1e6)}`.replace(/[01]/g, '7');
  const db = owner.client;
  await db.from('pets').update({ public_id: publicId, qr_type: 'generated' }).eq('pet_id', petId);
  await db.from('public_pets').insert({ public_id: publicId, pet_id: petId, owner_uid: owner.id, name: 'Inbox', message: 'hi' });
  const sent = await db.from('public_inbox_messages').insert({ public_id: publicId, type: 'location', lat: 35.7, lng: 51.4 });
  assert.equal(sent.error, null);
  const rows = await db.from('public_inbox_messages').select('*').eq('public_id', publicId);
  assert.equal(rows.data.length, 1);
  const msg = rows.data[0];
  assert.equal(msg.is_read, false);
  assert.ok(!Number.isNaN(Date.parse(msg.created_at)));
  const read = await db.from('public_inbox_messages').update({ is_read: true }).eq('msg_id', msg.msg_id).select();
  assert.equal(read.error, null);
  assert.equal(read.data[0].is_read, true);
});

test('notify settings: own row or none', async () => {
  const none = await owner.client.from('notify_settings').select('*').eq('uid', owner.id).maybeSingle();
  assert.equal(none.error, null);
  assert.equal(none.data, null);
  const svc = serviceClient();
  assert.equal((await svc.from('notify_settings').insert({ uid: owner.id, sms_Enabled: true, sms_to_encrypted: 'AAAA' })).error, null);
  const row = await owner.client.from('notify_settings').select('*').eq('uid', owner.id).maybeSingle();
  assert.equal(row.data.sms_Enabled, true);
});

test('claiming a free tag links it to the pet; deleting the pet releases it', async () => {
  const svc = serviceClient();
  const serial = `SER-${Math.random().toString(36).slice(2, 10)}`;
  const tagId = `Tg${Math.random().toString(36).slice(2, 9).replace(/[^a-z2-9]/g, 'x')}`;
  assert.equal((await svc.from('qr_tags').insert({ serial, tag_public_id: tagId, status: 'unused' })).error, null);

  const petId = await savedPet({ name: 'Tagged', status: 'active' });
  const db = owner.client;
  const claim = await db.rpc('claim_qr_tag', { p_serial: serial, p_pet_id: petId });
  assert.equal(claim.error, null);
  assert.equal(typeof claim.data, 'object');
  assert.equal(claim.data.public_id, tagId);
  const qr = await db.from('pets').select('public_id,qr_type').eq('pet_id', petId).maybeSingle();
  assert.deepEqual(qr.data, { public_id: tagId, qr_type: 'physical_tag' });

  const twice = await db.rpc('claim_qr_tag', { p_serial: serial, p_pet_id: petId });
  assert.equal(twice.error?.code, 'P0001');
  const unknown = await db.rpc('claim_qr_tag', { p_serial: 'NO-SUCH-TAG', p_pet_id: petId });
  assert.match(unknown.error?.message ?? '', /not found/);

  // deletePet, step by step as the repository runs it.
  const pet = await db.from('pets').select('public_id').eq('pet_id', petId).eq('owner_uid', owner.id).maybeSingle();
  assert.equal((await db.from('reminders').delete().eq('pet_id', petId)).error, null);
  assert.equal((await db.from('pet_locations').delete().eq('pet_id', petId)).error, null);
  const released = await db.from('qr_tags').update({
    status: 'unused', owner_uid: null, claimed_at: null, public_id: null, updated_at: nowIso(),
  }).eq('public_id', pet.data.public_id).eq('owner_uid', owner.id).select();
  assert.equal(released.error, null);
  assert.equal(released.data.length, 1);
  assert.equal((await db.from('public_inbox_messages').delete().eq('public_id', tagId)).error, null);
  assert.equal((await db.from('public_pets').delete().eq('public_id', tagId)).error, null);
  assert.equal((await db.from('pets').delete().eq('pet_id', petId)).error, null);
  assert.equal((await db.from('pets').select('pet_id').eq('pet_id', petId)).data.length, 0);

  const tag = await svc.from('qr_tags').select('status,owner_uid,public_id').eq('serial', serial).single();
  assert.deepEqual(tag.data, { status: 'unused', owner_uid: null, public_id: null });
  // Released, the tag can be claimed again.
  const again = await db.rpc('claim_qr_tag', { p_serial: serial, p_pet_id: await savedPet() });
  assert.equal(again.error, null);
});

test('a counted read of part of the rows answers 206 with its range; past the end 416', async () => {
  for (let i = 0; i < 3; i++) await savedPet({ name: `Counted ${i}` });
  const db = owner.client;
  const part = await db.from('pets').select('pet_id', { count: 'exact' }).like('name', 'Counted *').range(0, 1);
  assert.equal(part.error, null);
  assert.equal(part.status, 206);
  assert.equal(part.data.length, 2);
  assert.ok(part.count >= 3);

  const all = await db.from('pets').select('pet_id', { count: 'exact' }).like('name', 'Counted *');
  assert.equal(all.status, 200);
  assert.equal(all.count, all.data.length);

  const past = await db.from('pets').select('pet_id', { count: 'exact' }).like('name', 'Counted *').range(100, 101);
  assert.equal(past.status, 416);
  assert.equal(past.error?.code, 'PGRST103');
});
