// The finder page in headless chromium, served by the local backend at /p/<id>: what a finder
// sees in each language, and what they send arriving in the owner's inbox rows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  url, call, newOwner, newPet, inboxRows, anonInsert, launchBrowser, newPage, openProfile, textOf, isShown,
  outcomeOf, screenshotPath,
} from './support.mjs';

let browser, owner, luna;
before(async () => {
  browser = await launchBrowser();
  owner = await newOwner();
  luna = await newPet(owner);
});
after(async () => { await browser?.close(); });

const languages = [
  { language: 'en-US,en', lang: 'en', dir: 'ltr', species: 'Dog', lost: 'I am lost! Please help me get back home.', call: 'Call my owner' },
  { language: 'fa-IR,fa', lang: 'fa', dir: 'rtl', species: 'سگ', lost: 'من گم شده‌ام! لطفاً کمک کنید به خانه برگردم.', call: 'تماس با صاحبم' },
  { language: 'tr-TR,tr', lang: 'tr', dir: 'ltr', species: 'Köpek', lost: 'Kayboldum! Lütfen evime dönmeme yardım et.', call: 'Sahibimi ara' },
];

test('the pet\'s profile in the browser\'s language: English, Persian (right to left) and Turkish', async () => {
  for (const expected of languages) {
    const { context, page } = await newPage(browser, { language: expected.language });
    await openProfile(page, luna);
    assert.ok(await isShown(page, '#profile'), expected.lang);
    assert.equal(await page.$eval('html', (el) => el.lang), expected.lang);
    assert.equal(await page.$eval('html', (el) => el.dir), expected.dir);
    assert.equal(await textOf(page, '#name'), 'Luna');
    assert.equal(await textOf(page, '#species'), expected.species);
    assert.equal(await textOf(page, '#lost'), expected.lost);
    assert.equal(await textOf(page, '#ownerMessage'), 'I am friendly. Please call my human!');
    assert.equal(await textOf(page, '#medicalAlert'), 'Diabetic: needs insulin twice a day.');
    assert.equal(await page.$eval('#call', (el) => el.getAttribute('href')), 'tel:+905551234567');
    assert.ok((await textOf(page, '#call')).startsWith(expected.call));
    await page.waitForFunction(() => document.getElementById('photo').naturalWidth > 0);
    assert.ok(await isShown(page, '#photo'));
    // Nothing sticks out of a 360-pixel-wide phone screen.
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 360);
    assert.deepEqual(page.errors, []);
    if (expected.lang !== 'tr') {
      const file = screenshotPath(`finder-${expected.lang}-360x740.png`);
      if (file) await page.screenshot({ path: file });
    }
    await context.close();
  }
});

test('the language switch changes every text and is remembered', async () => {
  const { context, page } = await newPage(browser, { language: 'en-US' });
  await openProfile(page, luna);
  await page.locator('#langs button[data-lang="tr"]').click();
  assert.equal(await textOf(page, '#species'), 'Köpek');
  assert.equal(await textOf(page, '#sendMessage'), 'Mesajı gönder');
  assert.equal(await page.$eval('#messageText', (el) => el.placeholder),
    'Beni nerede ve ne zaman gördünüz? Sahibim size nasıl ulaşabilir?');
  await page.locator('#langs button[data-lang="fa"]').click();
  assert.equal(await page.$eval('html', (el) => el.dir), 'rtl');
  assert.equal(await page.$eval('#langs button[data-lang="fa"]', (el) => el.getAttribute('aria-pressed')), 'true');
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.waitForSelector('#profile:not([hidden])');
  assert.equal(await textOf(page, '#species'), 'سگ');
  await context.close();
});

test('a message and a shared position arrive in the pet\'s inbox rows', async () => {
  const pet = await newPet(owner, { name: 'Milo' });
  const { context, page, cdp } = await newPage(browser);
  // The position comes from the devtools protocol; the permission is granted as a finder would.
  await context.overridePermissions(url, ['geolocation']);
  await cdp.send('Emulation.setGeolocationOverride', { latitude: 41.0082, longitude: 28.9784, accuracy: 12 });
  // Counts the page's position requests: none before the finder presses the button.
  await page.evaluateOnNewDocument(() => {
    window.positionRequests = 0;
    const geolocation = navigator.geolocation;
    for (const name of ['getCurrentPosition', 'watchPosition']) {
      const original = geolocation[name].bind(geolocation);
      geolocation[name] = (...args) => { window.positionRequests++; return original(...args); };
    }
  });
  await openProfile(page, pet);

  await page.locator('#sendMessage').click();
  assert.equal(await outcomeOf(page, '#messageStatus'), 'Please write a message first.');

  await page.type('#messageText', '  Saw Milo near the ferry + station at 9.  ');
  await page.locator('#sendMessage').click();
  assert.equal(await outcomeOf(page, '#messageStatus'), 'Thank you! Your message was sent to the owner.');
  assert.equal(await page.$eval('#messageText', (el) => el.value), '');

  await page.type('#locationNote', 'He is with me at the café');
  assert.equal(await page.evaluate(() => window.positionRequests), 0);
  await page.locator('#shareLocation').click();
  assert.equal(await outcomeOf(page, '#locationStatus'), 'Thank you! Your position was sent to the owner.');
  assert.equal(await page.evaluate(() => window.positionRequests), 1);

  const rows = await inboxRows(owner, pet);
  assert.equal(rows.length, 2);
  assert.equal(rows[0].type, 'message');
  assert.equal(rows[0].text, 'Saw Milo near the ferry + station at 9.');
  assert.equal(rows[0].is_read, false);
  assert.equal(rows[1].type, 'location');
  assert.equal(rows[1].lat, 41.0082);
  assert.equal(rows[1].lng, 28.9784);
  assert.equal(rows[1].text, 'He is with me at the café');
  await context.close();
});

test('a refused location says how to allow it and sends nothing', async () => {
  const pet = await newPet(owner, { name: 'Pamuk' });
  const { context, page } = await newPage(browser);
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setPermission', {
    permission: { name: 'geolocation' }, setting: 'denied', origin: url, browserContextId: context.id,
  });
  await openProfile(page, pet);
  await page.locator('#shareLocation').click();
  assert.match(await outcomeOf(page, '#locationStatus'), /^You did not allow this page to see your position/);
  assert.equal(await page.$eval('#shareLocation', (el) => el.disabled), false);
  assert.deepEqual(await inboxRows(owner, pet), []);
  await session.detach();
  await context.close();
});

test('an unknown or malformed id shows that no pet was found', async () => {
  const { context, page } = await newPage(browser, { language: 'fa-IR' });
  for (const id of ['Nobody42', 'bad%3Cid%3E', 'x']) {
    await openProfile(page, id);
    assert.equal(await textOf(page, '#problemTitle'), 'حیوانی پیدا نشد');
    assert.ok(!(await isShown(page, '#profile')));
    assert.ok(!(await isShown(page, '#retry')));
  }
  await context.close();
});

test('a network failure offers to try again, and a failed send keeps the finder\'s text', async () => {
  const pet = await newPet(owner, { name: 'Boncuk' });
  const { context, page } = await newPage(browser);
  let offline = true;
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (offline && request.url().includes('/rest/v1/')) request.abort('internetdisconnected');
    else request.continue();
  });
  await openProfile(page, pet);
  assert.equal(await textOf(page, '#problemTitle'), 'No connection');
  assert.match(await textOf(page, '#problemText'), /could not be reached/);

  offline = false;
  await page.locator('#retry').click();
  await page.waitForSelector('#profile:not([hidden])');
  assert.equal(await textOf(page, '#name'), 'Boncuk');

  offline = true;
  await page.type('#messageText', 'Is anyone there?');
  await page.locator('#sendMessage').click();
  assert.match(await outcomeOf(page, '#messageStatus'), /could not be reached/);
  assert.equal(await page.$eval('#messageText', (el) => el.value), 'Is anyone there?');
  assert.deepEqual(await inboxRows(owner, pet), []);
  await context.close();
});

test('the database refuses a flood of messages and the page says to wait', async () => {
  const pet = await newPet(owner, { name: 'Tarçın' });
  for (let i = 1; i <= 5; i++) {
    const { status } = await anonInsert({ public_id: pet, type: 'message', text: `message ${i}` });
    assert.equal(status, 201);
  }
  const { context, page } = await newPage(browser, { language: 'tr-TR' });
  await openProfile(page, pet);
  await page.type('#messageText', 'One more');
  await page.locator('#sendMessage').click();
  assert.equal(await outcomeOf(page, '#messageStatus'),
    'Son bir dakikada bu hayvan için çok fazla mesaj gönderildi. Lütfen bir dakika bekleyip tekrar deneyin.');
  assert.equal(await page.$eval('#messageText', (el) => el.value), 'One more');
  assert.equal((await inboxRows(owner, pet)).length, 5);
  await context.close();
});

test('markup in the profile and in a finder\'s message stays text', async () => {
  const trap = '<img src=x onerror="window.trapped=1"><b>Rex</b>';
  const pet = await newPet(owner, {
    name: trap,
    medicalAlert: '<i onclick="x()">Epilepsy</i>',
    profile: { message: '<script>window.trapped=2</script>Call me' },
  });
  const { context, page } = await newPage(browser);
  await openProfile(page, pet);
  assert.equal(await textOf(page, '#name'), trap);
  assert.equal(await textOf(page, '#ownerMessage'), '<script>window.trapped=2</script>Call me');
  assert.equal(await textOf(page, '#medicalAlert'), '<i onclick="x()">Epilepsy</i>');
  assert.equal(await page.evaluate(() => document.querySelectorAll('main img, main b, main i, main script').length), 1); // the photo
  assert.equal(await page.evaluate(() => window.trapped), undefined);
  assert.ok((await page.title()).startsWith(trap));

  const note = '<a href="javascript:alert(1)">see</a> & <b>here</b>';
  await page.type('#messageText', note);
  await page.locator('#sendMessage').click();
  assert.equal(await outcomeOf(page, '#messageStatus'), 'Thank you! Your message was sent to the owner.');
  assert.equal((await inboxRows(owner, pet))[0].text, note);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('the preview loads the thumbnail beside the photo, and the photo for a pet without one', async () => {
  const withThumbnail = await newPet(owner, { name: 'Minik' });
  const { data: pets } = await call('GET', `/rest/v1/pets?select=image_path&public_id=eq.${withThumbnail}`, { token: owner.token });
  const imagePath = pets[0].image_path;
  const thumbnailPath = imagePath.replace(/\.jpg$/, '.thumb.jpg');
  const thumbnail = fs.readFileSync(new URL('../../backend/local/demo/photos/de000000-0000-4000-8000-000000000002.jpg', import.meta.url));
  await call('POST', `/storage/v1/object/pet-images/${thumbnailPath}`, {
    token: owner.token, body: new Uint8Array(thumbnail), headers: { 'Content-Type': 'image/jpeg', 'x-upsert': 'true' },
  });
  // Luna, made like every pet before thumbnails, has the photo alone.
  const { data: lunas } = await call('GET', `/rest/v1/pets?select=image_path&public_id=eq.${luna}`, { token: owner.token });
  for (const [publicId, shown] of [[withThumbnail, thumbnailPath], [luna, lunas[0].image_path]]) {
    const { context, page } = await newPage(browser);
    const photos = [];
    page.on('request', (request) => {
      if (request.url().includes('/storage/')) photos.push(request.url());
    });
    await openProfile(page, publicId);
    await page.waitForFunction(() => document.getElementById('photo').naturalWidth > 0);
    assert.ok(await isShown(page, '#photo'), publicId);
    const src = await page.$eval('#photo', (el) => el.src);
    assert.ok(src.endsWith(`/storage/v1/object/public/pet-images/${shown}`), src);
    // Never the full photo where the thumbnail is there.
    if (shown === thumbnailPath) assert.deepEqual(photos.filter((u) => u.endsWith(imagePath)), []);
    assert.deepEqual(page.errors, []);
    await context.close();
  }
});

test('the photo comes only from the pet photo bucket, whatever path a profile holds', async () => {
  const pet = await newPet(owner, { name: 'Pamuk' });
  // The database hands out no path that leaves the owner's folder.
  const { data: pets } = await call('GET', `/rest/v1/pets?select=pet_id&public_id=eq.${pet}`, { token: owner.token });
  await call('PATCH', `/rest/v1/pets?pet_id=eq.${pets[0].pet_id}`, {
    token: owner.token, body: { image_path: `${owner.id}/../../../mailbox/api/messages` },
  });
  const { data: profile } = await call('POST', '/rest/v1/rpc/get_public_profile', { body: { p_public_id: pet } });
  assert.equal(profile.image_path, null);

  // And the page itself builds no address outside the bucket, whatever the answer says.
  for (const imagePath of ['../../../mailbox/api/messages', `${owner.id}/./x.jpg`, `${owner.id}//x.jpg`]) {
    const { context, page } = await newPage(browser);
    const requested = [];
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      requested.push(request.url());
      if (request.url().includes('/rpc/get_public_profile')) {
        request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...profile, image_path: imagePath }) });
      } else {
        request.continue();
      }
    });
    await openProfile(page, pet);
    assert.equal(await textOf(page, '#name'), 'Pamuk');
    assert.equal(await page.$eval('#photo', (el) => el.getAttribute('src')), null, imagePath);
    assert.deepEqual(requested.filter((u) => u.includes('/storage/') || u.includes('/mailbox')), [], imagePath);
    await context.close();
  }
});
