// Pet photos in Storage and the check-email-exists function.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { newUser, newClient, newPetId, uniqueEmail, url, tinyPng, demoJpeg } from './support.mjs';

let owner;
before(async () => { owner = await newUser('storage'); });

test('upload with overwrite, public read with type and cache lifetime, remove', async () => {
  const bucket = owner.client.storage.from('pet-images');
  const path = `${owner.id}/${newPetId()}.jpg`;
  const png = tinyPng;
  const first = await bucket.upload(path, png, { contentType: 'image/png', cacheControl: '3600', upsert: true });
  assert.equal(first.error, null);
  assert.equal(first.data.path, path);

  const publicUrl = bucket.getPublicUrl(path).data.publicUrl;
  assert.equal(publicUrl, `${url}/storage/v1/object/public/pet-images/${path}`);
  let res = await fetch(publicUrl);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'image/png');
  assert.match(res.headers.get('cache-control') ?? '', /max-age=3600/);
  assert.deepEqual(Buffer.from(await res.arrayBuffer()), png);

  const jpeg = demoJpeg;
  assert.equal((await bucket.upload(path, jpeg, { contentType: 'image/jpeg', upsert: true })).error, null);
  res = await fetch(publicUrl);
  assert.deepEqual(Buffer.from(await res.arrayBuffer()), jpeg);

  const duplicate = await bucket.upload(path, jpeg, { contentType: 'image/jpeg' });
  assert.equal(duplicate.error?.statusCode, '409');

  const removed = await bucket.remove([path, `${owner.id}/never-there.jpg`]);
  assert.equal(removed.error, null);
  assert.deepEqual(removed.data.map((o) => o.name), [path]);
  res = await fetch(publicUrl);
  assert.notEqual(res.status, 200);
});

test('the photo bucket takes pictures only, and every answer keeps its content from running', async () => {
  const bucket = owner.client.storage.from('pet-images');
  const path = `${owner.id}/${newPetId()}.jpg`;
  const refused = [
    ['a web page', Buffer.from('<!doctype html><script>alert(1)</script>'), 'text/html'],
    ['a web page sent as a PNG', Buffer.from('<!doctype html><script>alert(1)</script>'), 'image/png'],
    ['an SVG with a script', Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>'), 'image/svg+xml'],
    ['an empty file', Buffer.alloc(0), 'image/jpeg'],
  ];
  for (const [what, body, contentType] of refused) {
    const { error } = await bucket.upload(path, body, { contentType, upsert: true });
    assert.equal(error?.statusCode, '415', what);
  }
  // A PNG under a .jpg name is stored, and served as what it is.
  assert.equal((await bucket.upload(path, tinyPng, { contentType: 'image/jpeg', upsert: true })).error, null);
  const res = await fetch(bucket.getPublicUrl(path).data.publicUrl);
  assert.equal(res.headers.get('content-type'), 'image/png');
  assert.equal(res.headers.get('x-content-type-options'), 'nosniff');
  assert.equal(res.headers.get('content-security-policy'), "default-src 'none'; sandbox");
  assert.equal(res.headers.get('content-disposition'), null);
  const missing = await fetch(`${url}/storage/v1/object/public/pet-images/${owner.id}/never-there.jpg`);
  assert.equal(missing.headers.get('content-disposition'), 'attachment');
  assert.equal(missing.headers.get('x-content-type-options'), 'nosniff');
});

test('check-email-exists tells taken from free addresses', async () => {
  const fn = newClient().functions;
  let { data, error } = await fn.invoke('check-email-exists', { body: { email: owner.email } });
  assert.equal(error, null);
  assert.deepEqual(data, { status: 'already_exists' });
  ({ data, error } = await fn.invoke('check-email-exists', { body: { email: uniqueEmail('free') } }));
  assert.equal(error, null);
  assert.deepEqual(data, { status: 'available' });
  // Signed in, the caller's token travels instead of the key; the answer is the same.
  ({ data } = await owner.client.functions.invoke('check-email-exists', { body: { email: owner.email } }));
  assert.equal(data.status, 'already_exists');

  const bad = await fn.invoke('check-email-exists', { body: { nothing: true } });
  assert.ok(bad.error);
  assert.equal(bad.error.context.status, 400);
});
