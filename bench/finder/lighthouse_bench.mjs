// Lighthouse's performance score of the finder page (its default mobile preset: a mid-range
// phone on a slow 4G network, simulated), against a running local backend. Makes an owner with a
// pet that has a photo and a full public profile, runs Lighthouse `--runs` times in Debian's
// chromium and prints one JSON line with the median score and metrics.
//   KIVO_BACKEND_URL=http://127.0.0.1:54399 node bench/finder/lighthouse_bench.mjs [--runs 3]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const tests = path.join(here, '../../web/tests');
// Lighthouse and puppeteer-core come with the finder page's browser tests (web/tests, npm ci).
const require = createRequire(path.join(tests, 'package.json'));
const lighthouse = (await import(require.resolve('lighthouse'))).default;
const { launchBrowser, newOwner, newPet, url } = await import(path.join(tests, 'support.mjs'));

const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 3;

const publicId = await newPet(await newOwner(), { name: 'Pamuk' });
const browser = await launchBrowser();
const port = new URL(browser.wsEndpoint()).port;
const results = [];
try {
  for (let i = 0; i < runs; i++) {
    const { lhr } = await lighthouse(`${url}/p/${publicId}`, {
      port, output: 'json', logLevel: 'error', onlyCategories: ['performance'],
    });
    if (lhr.runtimeError) throw new Error(JSON.stringify(lhr.runtimeError));
    const metric = (id) => Math.round(lhr.audits[id].numericValue);
    results.push({
      score: Math.round(lhr.categories.performance.score * 100),
      fcp_ms: metric('first-contentful-paint'),
      lcp_ms: metric('largest-contentful-paint'),
      tbt_ms: metric('total-blocking-time'),
      cls: lhr.audits['cumulative-layout-shift'].numericValue,
      speed_index_ms: metric('speed-index'),
      opportunities: Object.values(lhr.audits)
        .filter((a) => a.details?.type === 'opportunity' && a.score !== null && a.score < 1)
        .map((a) => a.id),
    });
  }
} finally {
  await browser.close();
}
results.sort((a, b) => a.score - b.score);
const median = results[Math.floor(results.length / 2)];
console.log(JSON.stringify({ bench: 'finder_lighthouse_mobile', runs, scores: results.map((r) => r.score), ...median }));
