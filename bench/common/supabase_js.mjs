// What the node benchmarks share: options, keys signed with the local backend's secret, and a
// supabase-js client with a freshly signed-up, confirmed user (code read from the mailbox).
// Uses supabase-js from backend/local/conformance/node_modules (npm ci there first).
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../backend/local/conformance/package.json'));
export const { createClient } = require('@supabase/supabase-js');
export const WebSocket = require('ws'); // node 20 has no WebSocket; supabase-js insists on one

export function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}

export function sign(claims, secret) {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const input = `${part({ alg: 'HS256', typ: 'JWT' })}.${part(claims)}`;
  return `${input}.${crypto.createHmac('sha256', secret).update(input).digest('base64url')}`;
}

export function anonKey(secret) {
  const now = Math.floor(Date.now() / 1000);
  return sign({ role: 'anon', iss: 'supabase', iat: now, exp: now + 86400 }, secret);
}

// A PKCE client that keeps its session in memory, as the app's client does.
export function benchClient(url, key) {
  const memory = new Map();
  return createClient(url, key, {
    auth: {
      flowType: 'pkce', autoRefreshToken: false, detectSessionInUrl: false, persistSession: true,
      storage: { getItem: (k) => memory.get(k) ?? null, setItem: (k, v) => memory.set(k, v), removeItem: (k) => memory.delete(k) },
    },
    realtime: { transport: WebSocket },
  });
}

// Signs a new user up and confirms it with the mailed code; answers the user's id.
export async function signUpConfirmed(client, url, prefix) {
  const email = `${prefix}-${crypto.randomUUID().slice(0, 8)}@client.test`;
  await client.auth.signUp({ email, password: 'Bench-Pass-1234' });
  let code = '';
  for (let attempt = 0; attempt < 50 && !code; attempt++) {
    const mails = await (await fetch(`${url}/mailbox/api/messages?to=${encodeURIComponent(email)}`)).json();
    code = mails[0]?.code ?? '';
    if (!code) await new Promise((r) => setTimeout(r, 100));
  }
  const { data, error } = await client.auth.verifyOtp({ email, token: code, type: 'signup' });
  if (error) throw error;
  return data.user.id;
}
