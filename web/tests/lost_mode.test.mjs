// Lost mode, the public profile that follows its pet, the owner's hold on the inbox and the quiet
// log of profile loads: through the API as the app and a script use it, and on the finder page
// in headless chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  newOwner, newPet, petOf, rest, inboxRows, anonInsert, launchBrowser, newPage, openProfile, textOf, isShown,
} from './support.mjs';

let browser, owner, stranger;
before(async () => {
  browser = await launchBrowser();
  owner = await newOwner();
  stranger = await newOwner();
});
after(async () => { await browser?.close(); });

const profileOf = async (publicId) =>
  (await rest(null, 'POST', 'rpc/get_public_profile', { p_public_id: publicId })).data;

// What the finder page shows of a pet, read after a fresh load.
async function finderView(publicId) {
  const { context, page } = await newPage(browser);
  await openProfile(page, publicId);
  const view = {
    name: await textOf(page, '#name'),
    lost: await isShown(page, '#lost'),
    message: await textOf(page, '#ownerMessage'),
    medical: (await isShown(page, '#medicalBox')) ? await textOf(page, '#medicalAlert') : null,
  };
  assert.deepEqual(page.errors, []);
  await context.close();
  return view;
}

async function waitFor(condition, what) {
  for (let attempt = 0; attempt < 100; attempt++) {
    const value = await condition();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('lost mode switches the pet and its profile together; the finder page follows', async () => {
  const publicId = await newPet(owner, { name: 'Paşa', lost: false });
  const petId = (await petOf(owner, publicId)).pet_id;
  assert.equal((await finderView(publicId)).lost, false);

  const before = Date.now();
  const on = await rest(owner, 'POST', 'rpc/set_pet_lost',
    { p_pet_id: petId, p_lost: true, p_message: '  Lost near the market. Please call!  ' });
  assert.equal(on.status, 200, JSON.stringify(on.data));
  const pet = await petOf(owner, publicId);
  assert.equal(pet.lost.enabled, true);
  assert.match(pet.lost.updated_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$/);
  assert.ok(Date.parse(pet.lost.updated_at) >= before - 5000);
  assert.equal((await profileOf(publicId)).lost, true);
  assert.deepEqual(await finderView(publicId),
    { name: 'Paşa', lost: true, message: 'Lost near the market. Please call!', medical: 'Diabetic: needs insulin twice a day.' });

  // Refused calls change nothing: another owner's pet, no sign-in, an empty message.
  for (const [who, args] of [
    [stranger, { p_pet_id: petId, p_lost: false }],
    [null, { p_pet_id: petId, p_lost: false }],
    [owner, { p_pet_id: petId, p_lost: false, p_message: '   ' }],
  ]) {
    const refused = await rest(who, 'POST', 'rpc/set_pet_lost', args);
    assert.ok(refused.status >= 400, JSON.stringify(refused));
  }
  assert.equal((await petOf(owner, publicId)).lost.enabled, true);
  assert.equal((await profileOf(publicId)).message, 'Lost near the market. Please call!');

  // Found: both flags go, the message stays the owner's.
  assert.equal((await rest(owner, 'POST', 'rpc/set_pet_lost', { p_pet_id: petId, p_lost: false })).status, 200);
  assert.equal((await petOf(owner, publicId)).lost.enabled, false);
  assert.deepEqual(await finderView(publicId),
    { name: 'Paşa', lost: false, message: 'Lost near the market. Please call!', medical: 'Diabetic: needs insulin twice a day.' });

  // The profile's copy of the flag (and of the photo) is the database's: the owner cannot set it.
  const direct = await rest(owner, 'PATCH', `public_pets?public_id=eq.${publicId}`, { lost: true });
  assert.ok(direct.status >= 400, JSON.stringify(direct));
  assert.equal((await profileOf(publicId)).lost, false);
});

test('the public profile follows every change of the pet row, whoever makes it', async () => {
  const publicId = await newPet(owner, { name: 'Karamel', lost: false });
  const petId = (await petOf(owner, publicId)).pet_id;
  const patch = async (change) => {
    const { status, data } = await rest(owner, 'PATCH', `pets?pet_id=eq.${petId}`, change);
    assert.equal(status, 204, JSON.stringify(data));
    return profileOf(publicId);
  };
  const cases = [
    { change: { name: 'Karamel Bey', species: 'Cat', gender: 'male' },
      expect: { name: 'Karamel Bey', species: 'Cat', gender: 'male' } },
    { change: { temperament: { social: true, trained: false, notes: '' }, isSocial: false, isTrained: false },
      expect: { is_social: true, is_trained: false } },
    // A sub-document stored as JSON text is read like the app reads it.
    { change: { temperament: '{"trained": true}' }, expect: { is_social: false, is_trained: true } },
    { change: { medical: { hasCondition: true, conditionNotes: '  Epilepsy  ' } },
      expect: { has_condition: true, medical_alert: 'Epilepsy' } },
    // The details screen switches the condition off in the sub-document only: the alert goes.
    { change: { medical: { hasCondition: false, conditionNotes: '' } },
      expect: { has_condition: false, medical_alert: null } },
    { change: { image_path: `${owner.id}/${petId}-new.jpg` }, expect: { image_path: `${owner.id}/${petId}-new.jpg` } },
    { change: { lost: { enabled: true, updated_at: new Date().toISOString() } }, expect: { lost: true } },
    { change: { lost: '{"enabled": true}' }, expect: { lost: false } },
  ];
  for (const { change, expect } of cases) {
    const profile = await patch(change);
    for (const [key, value] of Object.entries(expect)) assert.deepEqual(profile[key], value, `${JSON.stringify(change)}: ${key}`);
    // What only the profile holds stays as the owner wrote it.
    assert.equal(profile.message, 'I am friendly. Please call my human!');
    assert.equal(profile.owner_phone, '+90 (555) 123 45 67');
  }
  // A removed medical alert is gone from the finder page on the next load.
  assert.deepEqual(await finderView(publicId),
    { name: 'Karamel Bey', lost: false, message: 'I am friendly. Please call my human!', medical: null });
});

test('the owner marks inbox entries read and deletes them; nothing else changes in them', async () => {
  const publicId = await newPet(owner, { name: 'Zeytin' });
  assert.equal((await anonInsert({ public_id: publicId, type: 'message', text: 'Seen at the pier' })).status, 201);
  assert.equal((await anonInsert({ public_id: publicId, type: 'location', lat: 41.02, lng: 28.97 })).status, 201);
  const [message, position] = await inboxRows(owner, publicId);
  const byId = (row) => `public_inbox_messages?msg_id=eq.${row.msg_id}`;

  // Another owner and a finder reach no row; the owner may change is_read and nothing else.
  await rest(stranger, 'PATCH', byId(message), { is_read: true });
  assert.ok((await rest(owner, 'PATCH', byId(message), { text: 'rewritten' })).status >= 400);
  assert.ok((await rest(owner, 'PATCH', byId(message), { is_read: true, lat: 1 })).status >= 400);
  assert.equal((await inboxRows(owner, publicId))[0].is_read, false);
  assert.equal((await rest(owner, 'PATCH', byId(message), { is_read: true })).status, 204);
  assert.deepEqual((await inboxRows(owner, publicId)).map((row) => [row.text, row.is_read]),
    [['Seen at the pier', true], [null, false]]);

  await rest(stranger, 'DELETE', byId(position));
  await rest(null, 'DELETE', byId(position));
  assert.equal((await inboxRows(owner, publicId)).length, 2);
  assert.equal((await rest(owner, 'DELETE', byId(position))).status, 204);
  assert.deepEqual((await inboxRows(owner, publicId)).map((row) => row.msg_id), [message.msg_id]);
});

test('each load of the finder page is logged quietly, with time and language only, and a flood is cut', async () => {
  const publicId = await newPet(owner, { name: 'Fındık' });
  const summary = async (who) => (await rest(who, 'POST', 'rpc/profile_scan_summary', { p_public_id: publicId })).data;
  assert.deepEqual(await summary(owner), { count: 0, last_scanned_at: null });

  for (const language of ['fa-IR', 'tr-TR']) {
    const { context, page } = await newPage(browser, { language });
    await openProfile(page, publicId);
    await context.close();
  }
  const seen = await waitFor(async () => { const s = await summary(owner); return s.count === 2 && s; }, 'two scans');
  assert.ok(Math.abs(Date.parse(seen.last_scanned_at) - Date.now()) < 60000);

  const { data: rows } = await rest(owner, 'GET', `public_profile_scans?select=*&public_id=eq.${publicId}&order=id`);
  assert.deepEqual(rows.map((row) => Object.keys(row).sort()), Array(2).fill(['id', 'language', 'public_id', 'scanned_at']));
  assert.deepEqual(rows.map((row) => row.language), ['fa-IR', 'tr-TR']);

  // Nobody else reads the log; an odd language is not kept; after 5 in a minute the rest is dropped.
  assert.deepEqual(await summary(stranger), { count: 0, last_scanned_at: null });
  assert.ok((await rest(null, 'GET', `public_profile_scans?select=*&public_id=eq.${publicId}`)).status >= 400);
  const record = async (language) =>
    (await rest(null, 'POST', 'rpc/record_profile_scan', { p_public_id: publicId, p_language: language })).data;
  assert.equal(await record('<script>alert(1)</script>'), true);
  assert.equal(await record(null), true);
  assert.equal(await record('en'), true);
  assert.equal(await record('en'), false);
  assert.equal((await rest(null, 'POST', 'rpc/record_profile_scan', { p_public_id: 'Nobody42' })).data, false);
  assert.equal((await summary(owner)).count, 5);
  const { data: all } = await rest(owner, 'GET', `public_profile_scans?select=language&public_id=eq.${publicId}&order=id`);
  assert.deepEqual(all.map((row) => row.language), ['fa-IR', 'tr-TR', null, null, 'en']);
});
