// Screenshots of the top bar (with the usage meter), the job panel in its states, the batch dialog and
// the allowance wall, in both themes and both languages, written to build/.../screenshots/ to be looked
// at; the checks here are the surfaces' token colours and a clean console.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';
import { newPage } from '../lib/browser.mjs';
import { saveScreenshot, imageSize, pixelAt } from '../lib/image.mjs';
import { KEYS, entry, loadPage, relayConfig } from '../lib/desktop-page.mjs';

const ELEV = { light: '#FAF9F5', dark: '#161512' };
const W = 1180;
const H = 780;

const suite = await startSuite({ standin: true });
const { standin: s, server, browser } = suite;

const item = (term, status, extra = {}) => ({ term, categoryId: 'term', status, attempts: 1, error: null, errorKind: null, ...extra });
const ITEMS = [
  item('Kubernetes', 'done'), item('etcd', 'done'), item('Kafka', 'skipped'),
  item('Zorblax', 'failed', { errorKind: 'rejected', error: '模型判定不是可识别的术语：not a recognisable term' }),
  item('Raft', 'failed', { errorKind: 'server', error: 'HTTP 502 Bad Gateway from upstream' }),
  item('Service mesh', 'running'), item('Sidecar', 'waiting'), item('Envoy', 'waiting'),
];
const JOBS = {
  running: { paused: false, items: ITEMS },
  paused: { paused: true, items: ITEMS.map((i) => (i.status === 'running' ? { ...i, status: 'waiting' } : i)) },
  failed: { paused: false, finishedAt: '2024-05-01T08:00:00.000Z', items: ITEMS.map((i) => (i.status === 'running' || i.status === 'waiting' ? { ...i, status: 'done' } : i)) },
};

// Until every animation that ends has ended (the dots' endless pulse excepted).
const settled = (page) => page.waitForFunction(() => document.getAnimations()
  .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)
  .every((a) => a.playState === 'finished'));

async function shot(page, name, clip) {
  await settled(page);
  const file = saveScreenshot(name, await page.screenshot(clip ? { clip } : {}));
  return file;
}

test('top bar, job panel, batch dialog and wall in both themes and both languages', async () => {
  for (const theme of ['light', 'dark']) {
    for (const lang of ['zh', 'en']) {
      const { context, page } = await newPage(browser, { viewport: { width: W, height: H }, colorScheme: theme });
      try {
        await page.goto(server.url + 'index.html');
        s.reset();
        s.setDevice({ todayTokens: 9620, tokenCap: 10000 });
        const errors = await loadPage(page, {
          [KEYS.terms]: [entry('k', 'Kafka'), entry('p', 'Paxos', 'concept')],
          [KEYS.config]: relayConfig(s, 'shots', { theme, language: lang }),
          [KEYS.ui]: { seenSetup: true, composerCategory: 'concept' },
        });
        await page.waitForSelector('.usage-chip:not([hidden])');
        await page.evaluate(() => document.fonts.ready);
        const tag = `${theme}-${lang}`;

        const bar = await shot(page, `topbar-${tag}.png`, { x: 0, y: 0, width: W, height: 56 });
        assert.deepEqual(imageSize(bar), { width: W, height: 56 });
        assert.equal(pixelAt(bar, W - 230, 4), ELEV[theme], `${bar}: top bar ground`);

        for (const [state, job] of Object.entries(JOBS)) {
          await page.evaluate((job) => {
            const { state: st, render } = window.app;
            st.job = { id: 'shot', createdAt: '2024-05-01T08:00:00.000Z', categoryId: 'term', lang: 'zh', aborted: false, focusKey: null, ...job };
            render();
          }, job);
          const file = await shot(page, `jobpanel-${state}-${tag}.png`, { x: W - 420, y: H - 440, width: 420, height: 440 });
          // Inside the panel's lower right corner, right of the buttons.
          assert.equal(pixelAt(file, 392, 414), ELEV[theme], `${file}: panel ground`);
        }
        await page.click('#job-panel .job-head');
        const min = await shot(page, `jobpanel-min-${tag}.png`, { x: W - 420, y: H - 140, width: 420, height: 140 });
        assert.equal(pixelAt(min, 200, 112), ELEV[theme], `${min}: folded panel ground`);
        await page.click('#job-panel .job-head');

        await page.keyboard.press('n');
        await page.fill('#batch-input', 'Paxos\nRaft, Gossip\nTCP/IP\nnode.js');
        await shot(page, `batch-${tag}.png`);
        await page.keyboard.press('Escape');

        await page.evaluate(() => document.dispatchEvent(new CustomEvent('nv:quota', { detail: { kind: 'quota', quota: { used: 10240, limit: 10000 } } })));
        await page.waitForSelector('.quota-wall');
        await page.waitForFunction(() => document.activeElement.classList.contains('btn-primary'));
        await shot(page, `wall-${tag}.png`);
        await page.keyboard.press('Escape');
        assert.deepEqual(errors(), []);
      } finally {
        await context.close();
      }
    }
  }
});
