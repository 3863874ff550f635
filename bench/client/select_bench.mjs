// Sequential small selects through @supabase/supabase-js against a running local backend; the
// twin of select_bench.cpp. Prints one JSON line with the time per select and peak memory.
//   node bench/client/select_bench.mjs --port 54321 [--count 1000]
import crypto from 'node:crypto';
import { anonKey, benchClient, option, signUpConfirmed } from '../common/supabase_js.mjs';

const url = `http://127.0.0.1:${option('port', '54321')}`;
const count = Number(option('count', 1000));
const secret = option('jwt-secret', 'super-secret-jwt-token-with-at-least-32-characters-long');
const client = benchClient(url, anonKey(secret));
const owner = await signUpConfirmed(client, url, 'bench');
await client.from('pets').insert({ pet_id: crypto.randomUUID(), owner_uid: owner, name: 'Bench' });

const select = () => client.from('pets').select('*').eq('owner_uid', owner).limit(1);
for (let i = 0; i < 20; i++) await select();
let rows = 0;
const start = process.hrtime.bigint();
for (let i = 0; i < count; i++) {
  const result = await select();
  if (result.error) throw result.error;
  rows += result.data.length;
}
const ms = Number(process.hrtime.bigint() - start) / 1e6;
console.log(JSON.stringify({ client: 'supabase-js', node: process.version, selects: count, rows, total_ms: +ms.toFixed(1),
  ms_per_select: +(ms / count).toFixed(3), peak_rss_kb: process.resourceUsage().maxRSS }));
process.exit(rows === count ? 0 : 1);
