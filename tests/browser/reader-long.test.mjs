// The article workbench with a very long text and in a wide window: a 3-million-character file comes in
// whole (the text box and the reading view keep every paragraph) while the reading view draws a bounded
// number of paragraphs at first and the rest as the reader scrolls; the column is at most --pane-w wide
// outside reading and widens to --pane-w-read while reading.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startSuite, openSeeded, K } from '../lib/page-suite.mjs';
import { tempDir } from '../lib/docs.mjs';

const suite = await startSuite();
const { page } = await suite.newPage();

async function openWorkbench() {
  await openSeeded(page, suite, { seed: { [K.ui]: { seenSetup: true } } });
  await page.waitForFunction(() => document.querySelector('#sidebar .cat'));
  await page.click('.composer-import button');
  await page.waitForSelector('#reader-text');
}

// Scrolls the scroller `sel` to its end and waits until more of it is drawn; then draws the rest at once
// (scrolling through millions of characters would lay them out again at every step) and answers its
// text.
async function scrolledThrough(sel) {
  const before = await page.evaluate((sel) => {
    const box = document.querySelector(sel);
    box.scrollTop = box.scrollHeight;
    return box.textContent.length;
  }, sel);
  await page.waitForFunction(({ sel, before }) => document.querySelector(sel).textContent.length > before, { sel, before });
  return page.evaluate((sel) => {
    const box = document.querySelector(sel);
    while (box.drawMore());
    return box.querySelector('.read-more') ? null : box.textContent;
  }, sel);
}

const columnWidth = () => page.evaluate(() => document.getElementById('pane-inner').getBoundingClientRect().width);

test('the column: --pane-w while typing and picking, --pane-w-read while reading', async () => {
  await page.setViewportSize({ width: 1500, height: 900 });
  await openWorkbench();
  const [paneW, readW] = await page.evaluate(() => {
    const css = getComputedStyle(document.documentElement);
    return ['--pane-w', '--pane-w-read'].map((n) => parseFloat(css.getPropertyValue(n)));
  });
  assert.equal(await columnWidth(), paneW);
  await page.fill('#reader-text', '缓存是提升网页性能最直接的手段。\n\nA service worker sits between the page and the network.');
  await page.click('.reader-readstart');
  await page.waitForSelector('#reader-read-body');
  assert.equal(await columnWidth(), readW);
  await page.click('.read-back');
  await page.waitForSelector('#reader-text');
  assert.equal(await columnWidth(), paneW);
});

test('a 3-million-character file: kept whole, the reading view drawn a bounded part at a time', async () => {
  const para = (i) => `第 ${i} 段：缓存是提升网页性能最直接的手段，浏览器会根据 Cache-Control 头决定资源能保存多久。`.padEnd(150, '。');
  const count = 20000;
  const text = Array.from({ length: count }, (_, i) => para(i + 1)).join('\n\n');
  assert.ok(text.length >= 3_000_000, String(text.length));
  const dir = tempDir('vesko-long-');
  const file = path.join(dir, 'long.txt');
  fs.writeFileSync(file, text);
  try {
    await openWorkbench();
    await page.setInputFiles('#reader-file', file);
    // Too long for a text box: shown read-only, drawn in pieces, and whole once scrolled through.
    await page.waitForSelector('#reader-text[aria-readonly="true"]');
    const drawnChars = await page.evaluate(() => document.getElementById('reader-text').textContent.length);
    assert.ok(drawnChars > 0 && drawnChars < 200000, `${drawnChars} characters drawn at first`);
    assert.equal(await scrolledThrough('#reader-text'), text);
    // The box now holds every piece, drawn at once above and never laid out; a pointer click would
    // first lay out all 3 million characters to find the button (half a minute on a busy machine), so
    // the button is pressed from the page, which replaces the box unseen.
    await page.$eval('.reader-readstart', (b) => b.click());
    await page.waitForSelector('#reader-read-body .read-para');
    const drawn = await page.$$eval('#reader-read-body .read-para', (ps) => ps.length);
    assert.ok(drawn > 0 && drawn <= 1000, `${drawn} paragraphs drawn at first`);
    // Scrolling to the end draws on; in the end every paragraph is there, in order.
    await scrolledThrough('#reader-read-body');
    const all = await page.$$eval('#reader-read-body .read-para', (ps) => [ps.length, ps[0].textContent, ps.at(-1).textContent]);
    assert.deepEqual(all, [count, para(1), para(count)]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
