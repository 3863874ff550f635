// What finders reach: the finder page's static site at /p/<id>, the public profile procedure, and
// the database's rules for what finders send (texts, flooding), which reach the owner live.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import zlib from 'node:zlib';
import { newUser, newClient, newPetId, serviceClient, subscribe, Inbox, url } from './support.mjs';

let owner, petId, publicId;
before(async () => {
  owner = await newUser('finder');
  petId = newPetId();
  publicId = `Fd${Math.random().toString(36).slice(2, 8).replace(/[^a-z2-9]/g, 'x')}`;
  const { error: petError } = await owner.client.from('pets').insert({
    pet_id: petId, owner_uid: owner.id, name: 'Bella', public_id: publicId,
    image_path: `${owner.id}/${petId}.jpg`, lost: { enabled: true, updated_at: new Date().toISOString() },
  });
  assert.equal(petError, null);
  const { error } = await owner.client.from('public_pets').insert({
    public_id: publicId, pet_id: petId, owner_uid: owner.id, name: 'Bella', species: 'Dog',
    message: "I'm lost. Please send location to my human.", owner_phone: '+1 555 0100',
  });
  assert.equal(error, null);
});

// A request with the path exactly as given (fetch would normalise dots and slashes away).
function rawGet(path, method = 'GET', headers = {}) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const request = http.request({ hostname, port, path, method, headers }, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body }));
    });
    request.on('error', reject);
    request.end();
  });
}

async function siteConfig() {
  const script = await (await fetch(`${url}/config.js`)).text();
  return JSON.parse(/window\.KIVO_FINDER_CONFIG = (\{.*\});/.exec(script)[1]);
}

test('/p/<id> is the finder page, its files come with their types, and nothing else is served', async () => {
  for (const path of [`/p/${publicId}`, `/p/${publicId}/`, '/p/Nothing9']) {
    const page = await rawGet(path);
    assert.equal(page.status, 200, path);
    assert.equal(page.headers['content-type'], 'text/html; charset=utf-8');
    assert.match(page.headers['content-security-policy'], /script-src 'self'/);
    assert.equal(page.headers['x-content-type-options'], 'nosniff');
    assert.match(page.body, /<script src="\/finder\.js\?v=[0-9a-f]{12}" defer><\/script>/);
  }
  const types = { '/finder.js': 'text/javascript; charset=utf-8', '/finder.css': 'text/css; charset=utf-8',
    '/favicon.svg': 'image/svg+xml', '/config.js': 'text/javascript; charset=utf-8' };
  for (const [path, type] of Object.entries(types)) {
    const file = await rawGet(path);
    assert.equal(file.status, 200, path);
    assert.equal(file.headers['content-type'], type, path);
  }
  assert.equal((await rawGet('/finder.js', 'HEAD')).status, 200);
  assert.equal((await rawGet('/finder.js', 'POST')).status, 405);
  const refused = ['/_redirects', '/_headers', '/p/', `/p/${publicId}/message`, '/finder.js.map', '/finder.css/x',
    '/p/..%2F..%2Fbackend%2Flocal%2Fjwt.cpp', '/p/%2e%2e/finder.js', '/index.html/../../README.md',
    '/favicon.svg%00.html', '/web/finder/index.html', '/tests/finder.test.mjs'];
  for (const path of refused) assert.equal((await rawGet(path)).status, 404, path);
});

test('the page\'s files: content-hashed addresses kept a year, the rest revalidated by ETag, text sent gzipped', async () => {
  const page = await rawGet(`/p/${publicId}`);
  const addresses = [...page.body.matchAll(/(?:src|href)="(\/(?:finder\.js|finder\.css|favicon\.svg)\?v=[0-9a-f]{12})"/g)]
    .map((m) => m[1]);
  assert.equal(addresses.length, 3, page.body);
  for (const address of addresses) {
    const file = await rawGet(address);
    assert.equal(file.status, 200, address);
    assert.match(file.headers['cache-control'], /max-age=31536000/, address);
    // Another version's address is not kept: it may name other bytes.
    const stale = await rawGet(address.replace(/v=[0-9a-f]+/, 'v=000000000000'));
    assert.equal(stale.headers['cache-control'], 'no-cache', address);
  }
  for (const path of [`/p/${publicId}`, '/finder.js', '/config.js']) {
    const first = await rawGet(path);
    assert.equal(first.headers['cache-control'], 'no-cache', path);
    assert.match(first.headers.etag ?? '', /^"[0-9a-f]+"$/, path);
    const again = await rawGet(path, 'GET', { 'If-None-Match': first.headers.etag });
    assert.equal(again.status, 304, path);
    assert.equal(again.body, '', path);
    assert.equal(again.headers.etag, first.headers.etag, path);
    const changed = await rawGet(path, 'GET', { 'If-None-Match': '"0000"' });
    assert.equal(changed.status, 200, path);
  }
  // Text goes gzipped to a browser that takes it, and reads the same once inflated.
  const plain = await rawGet('/finder.js');
  const zipped = await new Promise((resolve, reject) => {
    const { hostname, port } = new URL(url);
    http.get({ hostname, port, path: '/finder.js', headers: { 'Accept-Encoding': 'gzip, br' } }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ headers: response.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
  assert.equal(zipped.headers['content-encoding'], 'gzip');
  assert.match(zipped.headers.vary, /Accept-Encoding/);
  assert.ok(zipped.body.length < plain.body.length / 2, `${zipped.body.length} of ${plain.body.length}`);
  assert.equal(zlib.gunzipSync(zipped.body).toString('utf8'), plain.body);
});

test('config.js gives this backend\'s address and an anon key that reads a profile with photo and lost flag', async () => {
  const config = await siteConfig();
  assert.equal(config.backendUrl, url);
  const anon = newClient({ key: config.anonKey });
  const { data, error } = await anon.rpc('get_public_profile', { p_public_id: publicId });
  assert.equal(error, null);
  assert.equal(data.name, 'Bella');
  assert.equal(data.image_path, `${owner.id}/${petId}.jpg`);
  assert.equal(data.lost, true);
  assert.equal(data.owner_phone, '+1 555 0100');
  const unknown = await anon.rpc('get_public_profile', { p_public_id: 'Nothing9' });
  assert.equal(unknown.data, null);
  // The key is the anon role's: the owners' tables stay closed to it.
  const { error: closed } = await anon.from('pets').select('*');
  assert.equal(closed.code, '42501');
});

test('finders\' texts are trimmed and length-limited; flooding one pet is refused for a minute', async () => {
  const events = new Inbox();
  const rt = newClient();
  rt.realtime.setAuth(owner.session.access_token);
  await subscribe(rt.channel('finder-inbox').on('postgres_changes',
    { event: 'INSERT', schema: 'public', table: 'public_inbox_messages', filter: `public_id=eq.${publicId}` }, events.push));

  const anon = newClient({ key: (await siteConfig()).anonKey });
  const insert = (row) => anon.from('public_inbox_messages').insert({ public_id: publicId, ...row });

  for (const [row, why] of [
    [{ type: 'message', text: '   ' }, 'blank message'],
    [{ type: 'message', text: 'x'.repeat(1001) }, 'too long'],
    [{ type: 'location', lat: 35.7, lng: 51.4, text: 'n'.repeat(1001) }, 'note too long'],
  ]) {
    const { error, status } = await insert(row);
    assert.equal(status, 400, why);
    assert.equal(error.code, '23514', why);
  }
  assert.equal((await insert({ type: 'message', text: ` ${'y'.repeat(1000)} ` })).error, null);
  assert.equal((await insert({ type: 'location', lat: 35.7219, lng: 51.3347, text: '  ' })).error, null);
  for (let i = 3; i <= 5; i++) assert.equal((await insert({ type: 'message', text: `message ${i}` })).error, null);

  const flood = await insert({ type: 'message', text: 'one too many' });
  assert.equal(flood.status, 429);
  assert.equal(flood.error.code, 'PT429');
  assert.match(flood.error.message, /Too many messages for this pet/);
  const other = await newUser('finder-flood');
  const signedIn = await other.client.from('public_inbox_messages').insert({ public_id: publicId, type: 'message', text: 'me too' });
  assert.equal(signedIn.status, 429);
  // The project's own server side is not limited.
  const service = await serviceClient().from('public_inbox_messages').insert({ public_id: publicId, type: 'message', text: 'from the server' });
  assert.equal(service.error, null);

  const position = await events.waitFor((e) => e.new.type === 'location');
  assert.equal(position.new.lat, 35.7219);
  assert.equal(position.new.text, null);
  const long = await events.waitFor((e) => e.new.type === 'message' && e.new.text.startsWith('y'));
  assert.equal(long.new.text, 'y'.repeat(1000));
  const { data: rows } = await owner.client.from('public_inbox_messages').select('msg_id').eq('public_id', publicId);
  assert.equal(rows.length, 6);
  await rt.removeAllChannels();
});
