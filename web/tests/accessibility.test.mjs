// The finder page for a finder who uses a screen reader or the keyboard: Lighthouse's
// accessibility audits (all passed, in English and in Persian), the focus ring against the card
// and the bar, and the placeholders on the reading side in Persian.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import lighthouse from 'lighthouse';
import { launchBrowser, newOwner, newPage, newPet, openProfile, url } from './support.mjs';

let browser;
let publicId;

before(async () => {
  browser = await launchBrowser();
  publicId = await newPet(await newOwner(), { name: 'Pamuk' });
});

after(async () => {
  await browser?.close();
});

// WCAG contrast of two CSS colours given as rgb()/rgba() strings (alpha laid over white).
function contrast(a, b) {
  const parse = (css) => {
    const [r, g, bl, alpha = 1] = css.match(/[\d.]+/g).map(Number);
    return [r, g, bl].map((c) => c * alpha + 255 * (1 - alpha));
  };
  const luminance = (rgb) => {
    const [r, g, bl] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [la, lb] = [luminance(parse(a)), luminance(parse(b))];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// Where the last line of a field's ink lies (inside its border): the space left of its leftmost
// dark pixel and right of its rightmost, in pixels; null when the field shows nothing. The last
// line, as a wrapped placeholder's earlier lines fill the whole width.
async function inkMargins(page, selector) {
  const box = await page.$(selector);
  await box.scrollIntoView();
  const shot = await box.screenshot({ type: 'png' });
  return page.evaluate(async (bytes) => {
    const image = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const g = canvas.getContext('2d');
    g.drawImage(image, 0, 0);
    const { data, width, height } = g.getImageData(0, 0, image.width, image.height);
    const dark = (x, y) => {
      const i = (y * width + x) * 4;
      return data[i] + data[i + 1] + data[i + 2] < 3 * 160;
    };
    // Skip the border, its rounded corners and the text box's resize grip (a bottom corner).
    let bottom = -1;
    for (let y = 6; y < height - 14; y++) {
      for (let x = 6; x < width - 6; x++) if (dark(x, y)) bottom = y;
    }
    if (bottom < 0) return null;
    let min = width;
    let max = -1;
    for (let y = Math.max(6, bottom - 10); y <= bottom; y++) {
      for (let x = 6; x < width - 6; x++) {
        if (dark(x, y)) {
          min = Math.min(min, x);
          max = Math.max(max, x);
        }
      }
    }
    return { left: min, right: width - 1 - max };
  }, [...shot]);
}

for (const language of ['en', 'fa']) {
  test(`Lighthouse passes every accessibility audit of the profile page (${language})`, async () => {
    // The page takes the language stored by its switch; Lighthouse keeps the storage when told.
    const { page } = await newPage(browser);
    await page.goto(`${url}/p/${publicId}`);
    await page.evaluate((lang) => localStorage.setItem('kivo-finder-lang', lang), language);
    await page.close();
    const port = new URL(browser.wsEndpoint()).port;
    const result = await lighthouse(`${url}/p/${publicId}`, {
      port, output: 'json', logLevel: 'error', onlyCategories: ['accessibility'], disableStorageReset: true,
    });
    const { lhr } = result;
    assert.equal(lhr.runtimeError, undefined, JSON.stringify(lhr.runtimeError));
    const failed = Object.values(lhr.audits)
      .filter((audit) => audit.score !== null && audit.score < 1 && audit.scoreDisplayMode !== 'informative')
      .map((audit) => `${audit.id}: ${audit.title} ${JSON.stringify(audit.details?.items?.map((i) => i.node?.snippet))}`);
    console.log(`accessibility score (${language}): ${Math.round(lhr.categories.accessibility.score * 100)}`);
    assert.deepEqual(failed, []);
    assert.equal(lhr.categories.accessibility.score, 1);
    // The page really was the pet's profile in that language.
    assert.equal(lhr.finalDisplayedUrl, `${url}/p/${publicId}`);
  });
}

test('the focus ring keeps 3:1 against the card and the bar', async () => {
  const { page, context } = await newPage(browser);
  await openProfile(page, publicId);
  const rings = [];
  // Keyboard focus on the message box (on a white card) and on a language button (on the bar).
  for (const selector of ['#messageText', '#langs button']) {
    await page.focus('body');
    await page.keyboard.press('Tab');
    for (let i = 0; i < 30; i++) {
      if (await page.evaluate((s) => document.activeElement.matches(s), selector)) break;
      await page.keyboard.press('Tab');
    }
    rings.push(await page.evaluate((s) => {
      const el = document.activeElement;
      if (!el.matches(s)) return null;
      const style = getComputedStyle(el);
      // The colour behind the ring: the nearest ancestor that paints a background.
      let ground = 'rgb(255, 255, 255)';
      for (let node = el.parentElement; node; node = node.parentElement) {
        const background = getComputedStyle(node).backgroundColor;
        if (!/rgba\(0, 0, 0, 0\)|transparent/.test(background)) { ground = background; break; }
      }
      return { selector: s, ring: style.outlineColor, width: parseFloat(style.outlineWidth), style: style.outlineStyle, ground };
    }, selector));
  }
  for (const ring of rings) {
    assert.ok(ring, 'the focus never reached the control');
    assert.notEqual(ring.style, 'none', `${ring.selector} shows no ring`);
    assert.ok(ring.width >= 2, `${ring.selector}: ring of ${ring.width}px`);
    const measured = contrast(ring.ring, ring.ground);
    console.log(`focus ring of ${ring.selector}: ${measured.toFixed(2)}:1 on ${ring.ground}`);
    assert.ok(measured >= 3, `${ring.selector}: ${measured.toFixed(2)}:1`);
  }
  await context.close();
});

test('in Persian the empty fields show their placeholder on the right, and typed text takes its own direction', async () => {
  const { page, context } = await newPage(browser, { language: 'fa-IR' });
  await openProfile(page, publicId);
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  // The placeholder starts at the right edge (the field's padding away) and leaves room on the left.
  for (const selector of ['#messageText', '#locationNote']) {
    const ink = await inkMargins(page, selector);
    assert.ok(ink, `${selector} shows no placeholder`);
    assert.ok(ink.right < 24 && ink.left > ink.right, `${selector} empty: ${JSON.stringify(ink)} from the edges`);
  }
  // An English note typed into the Persian page starts at the left edge.
  await page.type('#locationNote', 'Near the ferry');
  const ink = await inkMargins(page, '#locationNote');
  assert.ok(ink.left < 24 && ink.right > ink.left, `typed English: ${JSON.stringify(ink)} from the edges`);
  await context.close();
});
