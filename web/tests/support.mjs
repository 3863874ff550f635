// Shared pieces of the finder page's browser tests: the local backend of the test fixture, an
// owner with pets made through the backend's own APIs, and a headless chromium.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));

function backendUrl() {
  if (process.env.KIVO_BACKEND_URL) return process.env.KIVO_BACKEND_URL.replace(/\/$/, '');
  const portFile = process.env.KIVO_BACKEND_PORT_FILE;
  if (!portFile) throw new Error('Set KIVO_BACKEND_PORT_FILE (written by the local_backend fixture) or KIVO_BACKEND_URL');
  const port = fs.readFileSync(portFile, 'utf8').split('\n')[0].trim();
  return `http://127.0.0.1:${port}`;
}

export const url = backendUrl();

// The page's configuration as the backend serves it; the tests use the same key as the page.
export async function siteConfig() {
  const script = await (await fetch(`${url}/config.js`)).text();
  const json = /window\.KIVO_FINDER_CONFIG = (\{.*\});/.exec(script);
  if (!json) throw new Error(`unexpected config.js: ${script}`);
  return JSON.parse(json[1]);
}
const { anonKey } = await siteConfig();

export async function call(method, route, { token = anonKey, body, headers = {}, allowError = false } = {}) {
  const isJson = body !== undefined && !(body instanceof Uint8Array);
  const response = await fetch(`${url}${route}`, {
    method,
    headers: {
      apikey: anonKey,
      Authorization: `Bearer ${token}`,
      ...(isJson ? { 'Content-Type': 'application/json' } : {}),
      ...headers,
    },
    body: isJson ? JSON.stringify(body) : body,
  });
  const text = await response.text();
  const data = text ? JSON.parse(text) : null;
  if (!response.ok && !allowError) throw new Error(`${method} ${route}: ${response.status} ${text}`);
  return { status: response.status, data };
}

// A REST call as `owner` (the anon key when none); gives { status, data } and never throws for an
// answer, so tests can check refusals.
export async function rest(owner, method, route, body) {
  return call(method, `/rest/v1/${route}`, { token: owner ? owner.token : anonKey, body, allowError: true });
}

// A finder's insert with the anon key, as any page or script could make it.
export async function anonInsert(row) {
  return call('POST', '/rest/v1/public_inbox_messages', { body: row, allowError: true });
}

// A confirmed owner: sign-up, then the code from the mailbox.
export async function newOwner() {
  const email = `finder-page-${crypto.randomUUID().slice(0, 8)}@browser.test`;
  const password = 'Correct-Horse-7';
  await call('POST', '/auth/v1/signup', { body: { email, password } });
  let code = null;
  for (let attempt = 0; attempt < 50 && !code; attempt++) {
    const mails = await (await fetch(`${url}/mailbox/api/messages?to=${encodeURIComponent(email)}`)).json();
    code = mails.find((m) => m.type === 'signup')?.code;
    if (!code) await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const { data } = await call('POST', '/auth/v1/verify', { body: { type: 'signup', email, token: code } });
  return { id: data.user.id, token: data.access_token };
}

const photo = fs.readFileSync(path.join(here, '../../backend/local/demo/photos/de000000-0000-4000-8000-000000000001.jpg'));

// A pet with a photo, a medical condition and a public profile; `profile` overrides the public
// profile's texts (the profile follows the pet: its medical alert is the pet's condition notes).
export async function newPet(owner, {
  name = 'Luna', lost = true, medicalAlert = 'Diabetic: needs insulin twice a day.', profile = {},
} = {}) {
  const petId = crypto.randomUUID();
  const publicId = 'Wb' + crypto.randomBytes(6).toString('hex').slice(0, 8);
  const imagePath = `${owner.id}/${petId}.jpg`;
  await call('POST', `/storage/v1/object/pet-images/${imagePath}`, {
    token: owner.token, body: new Uint8Array(photo), headers: { 'Content-Type': 'image/jpeg', 'x-upsert': 'true' },
  });
  const now = new Date().toISOString();
  await call('POST', '/rest/v1/pets', {
    token: owner.token,
    body: {
      pet_id: petId, owner_uid: owner.id, status: 'active', name, species: 'Dog', gender: 'female',
      lost: { enabled: lost, updated_at: now }, image_path: imagePath, public_id: publicId, qr_type: 'generated',
      hasCondition: true, medical: { hasCondition: true, conditionNotes: medicalAlert },
    },
  });
  await call('POST', '/rest/v1/public_pets', {
    token: owner.token,
    body: {
      public_id: publicId, pet_id: petId, owner_uid: owner.id, name, species: 'Dog', gender: 'female',
      has_condition: true, medical_alert: medicalAlert,
      message: 'I am friendly. Please call my human!', owner_phone: '+90 (555) 123 45 67',
      ...profile,
    },
  });
  return publicId;
}

// The pet row behind a public id, as its owner reads it.
export async function petOf(owner, publicId) {
  const { data } = await call('GET', `/rest/v1/pets?select=*&public_id=eq.${publicId}`, { token: owner.token });
  return data[0];
}

// The inbox of one public id as its owner reads it, oldest first.
export async function inboxRows(owner, publicId) {
  const { data } = await call('GET',
    `/rest/v1/public_inbox_messages?select=*&public_id=eq.${publicId}&order=created_at.asc`, { token: owner.token });
  return data;
}

export async function launchBrowser() {
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-finder-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.KIVO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: profileDir,
    defaultViewport: { width: 360, height: 740, deviceScaleFactor: 1, isMobile: true, hasTouch: true },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  // Chromium's last child processes may still write into the profile when the connection closes:
  // retry, and never let a leftover temporary folder fail the run.
  browser.on('disconnected', () => {
    try {
      fs.rmSync(profileDir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.warn(`left the browser profile ${profileDir}: ${error.message}`);
    }
  });
  return browser;
}

// A fresh page in a context of its own (own storage and permissions), speaking `language` as the
// browser's language. Nothing is loaded yet; `cdp` is the page's devtools session.
export async function newPage(browser, { language = 'en-US' } = {}) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send('Emulation.setUserAgentOverride', { userAgent: await browser.userAgent(), acceptLanguage: language });
  page.on('pageerror', (error) => { page.errors.push(error); });
  page.errors = [];
  return { context, page, cdp };
}

// Opens the profile address of `publicId` and waits until the page shows the pet or a problem.
export async function openProfile(page, publicId) {
  await page.goto(`${url}/p/${publicId}`, { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('#profile:not([hidden]), #problem:not([hidden])');
}

export const textOf = (page, selector) => page.$eval(selector, (el) => el.textContent);
export const isShown = (page, selector) => page.$eval(selector, (el) => !el.closest('[hidden]'));

// Waits until the status line `selector` shows an outcome (success or error) and gives its text.
export async function outcomeOf(page, selector) {
  await page.waitForSelector(`${selector}:is(.ok, .error):not([hidden])`);
  return textOf(page, selector);
}

export function screenshotPath(name) {
  const dir = process.env.KIVO_SCREENSHOT_DIR;
  if (!dir) return null;
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}
