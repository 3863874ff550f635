// Every auth flow the app uses, driven by the official client against the local backend.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newClient, newUser, latestMail, mailCount, uniqueEmail, url, until } from './support.mjs';

const redirect = 'kivo://reset-password';

// Opens a mailed link like a browser and returns the redirect target.
async function followLink(link) {
  const res = await fetch(link, { redirect: 'manual' });
  assert.equal(res.status, 303);
  return new URL(res.headers.get('location'));
}

test('sign-up mails an 8-digit code that confirms the account and signs in', async () => {
  const client = newClient();
  const email = uniqueEmail('signup');
  const { data, error } = await client.auth.signUp({ email, password: 'Correct-Horse-7' });
  assert.equal(error, null);
  assert.equal(data.session, null, 'confirmation is required before a session');
  assert.equal(data.user.email, email);

  const mail = await latestMail(email, 'signup');
  assert.match(mail.code, /^\d{8}$/);

  const wrong = await client.auth.verifyOtp({ email, token: '00000000', type: 'signup' });
  assert.equal(wrong.error?.code, 'otp_expired');

  const verified = await client.auth.verifyOtp({ email, token: mail.code, type: 'signup' });
  assert.equal(verified.error, null);
  assert.ok(verified.data.session.access_token);
  assert.equal(verified.data.user.email, email);
  assert.ok(verified.data.user.email_confirmed_at);

  const again = await client.auth.verifyOtp({ email, token: mail.code, type: 'signup' });
  assert.ok(again.error, 'a code works once');
});

test('sign-up for a registered address answers a user without identities and sends nothing', async () => {
  const { email } = await newUser('taken');
  const before = await mailCount(email);
  const { data, error } = await newClient().auth.signUp({ email, password: 'Another-Pass-9' });
  assert.equal(error, null);
  assert.deepEqual(data.user.identities, []);
  assert.equal(data.session, null);
  // The backend delivers a mail before it answers the request that sent it.
  assert.equal(await mailCount(email), before);
});

test('resend delivers a fresh confirmation code', async () => {
  const client = newClient();
  const email = uniqueEmail('resend');
  await client.auth.signUp({ email, password: 'Correct-Horse-7' });
  const first = await latestMail(email, 'signup');
  const { error } = await client.auth.resend({ type: 'signup', email });
  assert.equal(error, null);
  // Delivered before the answer came: no waiting for it.
  const mails = await (await fetch(`${url}/mailbox/api/messages?to=${encodeURIComponent(email)}`)).json();
  assert.ok(mails.filter((m) => m.type === 'signup').length >= 2);
  const latest = mails[0];
  const verified = await client.auth.verifyOtp({ email, token: latest.code, type: 'signup' });
  assert.equal(verified.error, null, `code ${latest.code} after ${first.code}`);
});

test('password sign-in: right password, wrong password, unconfirmed address', async () => {
  const { email, password } = await newUser('password');
  const client = newClient();
  const ok = await client.auth.signInWithPassword({ email, password });
  assert.equal(ok.error, null);
  const parts = ok.data.session.access_token.split('.');
  const claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString());
  assert.equal(claims.role, 'authenticated');
  assert.equal(claims.sub, ok.data.user.id);
  assert.ok(claims.exp > Date.now() / 1000 && claims.session_id);

  const wrong = await newClient().auth.signInWithPassword({ email, password: 'nope-nope-1' });
  assert.equal(wrong.error?.code, 'invalid_credentials');
  assert.equal(wrong.error?.message, 'Invalid login credentials');

  const unknown = await newClient().auth.signInWithPassword({ email: uniqueEmail('ghost'), password });
  assert.equal(unknown.error?.code, 'invalid_credentials');

  const pending = newClient();
  const pendingEmail = uniqueEmail('pending');
  await pending.auth.signUp({ email: pendingEmail, password });
  const unconfirmed = await pending.auth.signInWithPassword({ email: pendingEmail, password });
  assert.equal(unconfirmed.error?.code, 'email_not_confirmed');
});

test('sign-in link with PKCE creates the user and redirects with a code to exchange', async () => {
  const client = newClient();
  const email = uniqueEmail('magic');
  const { error } = await client.auth.signInWithOtp({
    email, options: { emailRedirectTo: redirect, shouldCreateUser: true },
  });
  assert.equal(error, null);
  const mail = await latestMail(email);
  assert.equal(mail.links.length, 1);
  const target = await followLink(mail.links[0]);
  assert.equal(`${target.protocol}//${target.host}${target.pathname}`, redirect);
  const code = target.searchParams.get('code');
  assert.match(code, /^[0-9a-f-]{36}$/);

  const exchanged = await client.auth.exchangeCodeForSession(code);
  assert.equal(exchanged.error, null);
  assert.equal(exchanged.data.user.email, email);

  // The same link again is refused, with the error in the redirect.
  const reused = await followLink(mail.links[0]);
  assert.equal(reused.searchParams.get('error_code'), 'otp_expired');
  const second = await newClient().auth.exchangeCodeForSession(code);
  assert.ok(second.error, 'a code is exchanged once');
});

test('sign-in link for an existing account signs it in; create_user false refuses unknown addresses', async () => {
  const { email } = await newUser('magic-existing');
  const client = newClient();
  assert.equal((await client.auth.signInWithOtp({ email, options: { emailRedirectTo: redirect } })).error, null);
  const mail = await latestMail(email, 'magiclink');
  const target = await followLink(mail.links[0]);
  const { data, error } = await client.auth.exchangeCodeForSession(target.searchParams.get('code'));
  assert.equal(error, null);
  assert.equal(data.user.email, email);

  const refused = await newClient().auth.signInWithOtp({
    email: uniqueEmail('nobody'), options: { shouldCreateUser: false },
  });
  assert.equal(refused.error?.code, 'otp_disabled');
});

test('password recovery: mailed link, 303 redirect, code exchange, new password', async () => {
  const { email, password } = await newUser('recover');
  const client = newClient();
  const events = [];
  client.auth.onAuthStateChange((event) => events.push(event));
  assert.equal((await client.auth.resetPasswordForEmail(email, { redirectTo: redirect })).error, null);
  const mail = await latestMail(email, 'recovery');
  const target = await followLink(mail.links[0]);
  assert.equal(target.protocol, 'kivo:');
  const exchanged = await client.auth.exchangeCodeForSession(target.searchParams.get('code'));
  assert.equal(exchanged.error, null);
  assert.ok(events.includes('PASSWORD_RECOVERY'));

  const same = await client.auth.updateUser({ password });
  assert.equal(same.error?.code, 'same_password');
  const updated = await client.auth.updateUser({ password: 'Brand-New-Pass-8' });
  assert.equal(updated.error, null);

  assert.ok((await newClient().auth.signInWithPassword({ email, password })).error);
  assert.equal((await newClient().auth.signInWithPassword({ email, password: 'Brand-New-Pass-8' })).error, null);

  // Recovery for an unknown address answers the same and mails nothing.
  const ghost = uniqueEmail('ghost');
  assert.equal((await newClient().auth.resetPasswordForEmail(ghost, { redirectTo: redirect })).error, null);
  assert.equal(await mailCount(ghost), 0);
});

test('refresh rotates the refresh token; sign-out ends the session', async () => {
  const { client } = await newUser('refresh');
  const { data: before } = await client.auth.getSession();
  const refreshed = await client.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.refresh_token, before.session.refresh_token);
  assert.ok(refreshed.data.session.access_token);

  const user = await client.auth.getUser();
  assert.equal(user.error, null);

  const bogus = await newClient().auth.refreshSession({ refresh_token: 'not-a-real-token' });
  assert.equal(bogus.error?.code, 'refresh_token_not_found');

  const token = refreshed.data.session.refresh_token;
  assert.equal((await client.auth.signOut()).error, null);
  assert.equal((await client.auth.getSession()).data.session, null);
  const afterSignOut = await newClient().auth.refreshSession({ refresh_token: token });
  assert.ok(afterSignOut.error, 'a signed-out session cannot be refreshed');
});

test('a second sign-up of an unconfirmed address leaves the user alone and mails the confirmation again', async () => {
  const email = uniqueEmail('twice');
  const first = await newClient().auth.signUp({ email, password: 'First-Pass-1', options: { data: { nick: 'first' } } });
  assert.equal(first.error, null);
  const second = await newClient().auth.signUp({ email, password: 'Second-Pass-2', options: { data: { nick: 'second' } } });
  assert.equal(second.error, null);
  assert.equal(second.data.user.id, first.data.user.id);
  assert.equal(second.data.user.user_metadata.nick, 'first');
  assert.equal(await mailCount(email), 2);

  const client = newClient();
  const mail = await latestMail(email, 'signup');
  assert.equal((await client.auth.verifyOtp({ email, token: mail.code, type: 'signup' })).error, null);
  assert.equal((await newClient().auth.signInWithPassword({ email, password: 'Second-Pass-2' })).error?.code, 'invalid_credentials');
  assert.equal((await newClient().auth.signInWithPassword({ email, password: 'First-Pass-1' })).error, null);
});

// Seconds a replaced refresh token is still accepted by the backend under test (the suite's
// fixture shortens the default of 10 s).
const refreshReuseInterval = Number(process.env.KIVO_REFRESH_REUSE_INTERVAL ?? 10);

// Refreshes with a given refresh token and answers the new session or the error.
async function refreshWith(refreshToken) {
  const { data, error } = await newClient().auth.refreshSession({ refresh_token: refreshToken });
  return { session: data.session, error };
}

test('a replaced refresh token still works for a short while, its parent always, and reuse later ends the session', async () => {
  const { session } = await newUser('reuse');
  const a = session.refresh_token;
  const b = (await refreshWith(a)).session.refresh_token;
  // An answer that got lost: the same token again within the reuse interval gives a session.
  const again = await refreshWith(a);
  assert.equal(again.error, null);
  assert.ok(again.session.access_token);
  const fromB = (await refreshWith(b)).session;
  const c = fromB.refresh_token;
  assert.ok(c);

  // b was replaced within the second before fromB's access token was issued (its iat, on the
  // backend's clock, which is this machine's): wait until the reuse interval has passed since.
  const issuedAt = JSON.parse(Buffer.from(fromB.access_token.split('.')[1], 'base64url').toString()).iat;
  await until(() => Date.now() / 1000 >= issuedAt + 1 + refreshReuseInterval, (refreshReuseInterval + 5) * 1000);
  // b is the parent of the session's current token (its answer may have been lost): accepted.
  const fromParent = await refreshWith(b);
  assert.equal(fromParent.error, null);
  const d = fromParent.session.refresh_token;

  // a was replaced long ago: someone replays a stolen token, so the whole session ends.
  const replay = await refreshWith(a);
  assert.equal(replay.error?.code, 'refresh_token_already_used');
  assert.ok((await refreshWith(d)).error, 'the current token died with its session');
  // Its access tokens name a session that is gone (supabase-js reports a missing session).
  const user = await newClient().auth.getUser(fromParent.session.access_token);
  assert.ok(user.error);
  assert.equal(user.data.user, null);
});
