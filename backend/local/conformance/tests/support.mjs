// Shared helpers of the conformance suite: where the backend runs, project keys, fresh users
// (signed up and confirmed through the mailbox), and waiting for realtime events.
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import crypto from 'node:crypto';
import fs from 'node:fs';

function backendUrl() {
  if (process.env.KIVO_BACKEND_URL) return process.env.KIVO_BACKEND_URL.replace(/\/$/, '');
  const portFile = process.env.KIVO_BACKEND_PORT_FILE;
  if (!portFile) throw new Error('Set KIVO_BACKEND_PORT_FILE (written by the local_backend fixture) or KIVO_BACKEND_URL');
  const port = fs.readFileSync(portFile, 'utf8').split('\n')[0].trim();
  return `http://127.0.0.1:${port}`;
}

export const url = backendUrl();
const secret = process.env.KIVO_JWT_SECRET || 'super-secret-jwt-token-with-at-least-32-characters-long';

export function signJwt(claims, key = secret) {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const input = `${part({ alg: 'HS256', typ: 'JWT' })}.${part(claims)}`;
  return `${input}.${crypto.createHmac('sha256', key).update(input).digest('base64url')}`;
}

const issuedAt = Math.floor(Date.now() / 1000);
export const anonKey = signJwt({ iss: 'supabase', role: 'anon', iat: issuedAt, exp: issuedAt + 10 * 365 * 86400 });
export const serviceKey = signJwt({ iss: 'supabase', role: 'service_role', iat: issuedAt, exp: issuedAt + 10 * 365 * 86400 });

// A client as the app uses it: PKCE flow, no browser, realtime over the `ws` package (node 20
// has no WebSocket of its own).
export function newClient({ key = anonKey, vsn, storage } = {}) {
  const memory = storage ?? new Map();
  return createClient(url, key, {
    auth: {
      flowType: 'pkce',
      persistSession: true,
      autoRefreshToken: false,
      detectSessionInUrl: false,
      storage: {
        getItem: (k) => memory.get(k) ?? null,
        setItem: (k, v) => { memory.set(k, v); },
        removeItem: (k) => { memory.delete(k); },
      },
    },
    realtime: { transport: WebSocket, ...(vsn ? { vsn } : {}) },
  });
}

export const serviceClient = () => newClient({ key: serviceKey });

export function uniqueEmail(tag = 'user') {
  return `${tag}-${crypto.randomUUID().slice(0, 8)}@conformance.test`;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves once `condition()` holds, looking every 50 ms; throws after `timeoutMs`.
export async function until(condition, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error('timed out waiting for a condition');
    await sleep(50);
  }
}

// The newest mail to `to` (optionally of one kind), waiting briefly for it to arrive.
export async function latestMail(to, type) {
  for (let attempt = 0; attempt < 50; attempt++) {
    const res = await fetch(`${url}/mailbox/api/messages?to=${encodeURIComponent(to)}`);
    if (res.ok) {
      const mails = await res.json();
      const hit = mails.find((m) => !type || m.type === type);
      if (hit) return hit;
    }
    await sleep(100);
  }
  throw new Error(`no ${type ?? ''} mail for ${to}`);
}

export async function mailCount(to) {
  const res = await fetch(`${url}/mailbox/api/messages?to=${encodeURIComponent(to)}`);
  return (await res.json()).length;
}

// A confirmed, signed-in user: sign-up, the code from the confirmation mail, verifyOtp.
export async function newUser(tag = 'user', password = 'Correct-Horse-7') {
  const client = newClient();
  const email = uniqueEmail(tag);
  const { error: signUpError } = await client.auth.signUp({ email, password });
  if (signUpError) throw signUpError;
  const mail = await latestMail(email, 'signup');
  const { data, error } = await client.auth.verifyOtp({ email, token: mail.code, type: 'signup' });
  if (error) throw error;
  return { client, email, password, id: data.user.id, session: data.session };
}

// Subscribes a channel and resolves once the server confirmed the join.
export function subscribe(channel) {
  return new Promise((resolve, reject) => {
    channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED') resolve(channel);
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status));
    });
  });
}

// Collects payloads and lets a test wait for the n-th one (or for silence).
export class Inbox {
  constructor() { this.items = []; this.waiters = []; }
  push = (item) => {
    this.items.push(item);
    this.waiters = this.waiters.filter((w) => (w.check() ? (w.resolve(), false) : true));
  };
  async waitFor(predicate, timeoutMs = 5000) {
    const check = () => this.items.some(predicate);
    if (check()) return this.items.find(predicate);
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('timed out waiting for an event')), timeoutMs);
      this.waiters.push({ check, resolve: () => { clearTimeout(timer); resolve(); } });
    });
    return this.items.find(predicate);
  }
}

export const newPetId = () => crypto.randomUUID();

export const nowIso = () => new Date().toISOString();

// Real pictures for the photo bucket, which stores only JPEG, PNG and WebP whose header parses:
// a 1 x 1 PNG and one of the demo photos (a JPEG).
export const tinyPng = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
export const demoJpeg = fs.readFileSync(new URL('../../demo/photos/de000000-0000-4000-8000-000000000001.jpg', import.meta.url));
