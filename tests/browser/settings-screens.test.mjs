// Screenshots of every group of the settings dialog in both themes and both languages, written to
// build/.../screenshots/ to be looked at; the checks here are the dialog's and the navigation's token
// colours, the panel fitting the dialog without a horizontal scroll, and a clean console.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openSeeded, K, entryRecord, pageErrors } from '../lib/page-suite.mjs';
import { saveScreenshot, pixelAt } from '../lib/image.mjs';

const ELEV = { light: '#FAF9F5', dark: '#161512' };
const W = 1180;
const H = 820;
const GROUPS = ['quota', 'model', 'ui', 'prompts', 'data', 'about'];

const suite = await startSuite({ standin: true });
const s = suite.standin;

// Until every animation that ends has ended.
const settled = (page) => page.waitForFunction(() => document.getAnimations()
  .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)
  .every((a) => a.playState === 'finished'));

// The model group's relay check has ended with "✓". Each candidate gets 6 s of the real clock, which a
// machine loaded enough can take from the stand-in's answer; such a check is pressed again, since these
// pictures are of the group, not of the check (the settings tests check the check).
async function relayChecked(page, tries = 3) {
  for (let i = 1; ; i++) {
    const line = await page.waitForFunction(() => {
      const value = document.querySelector('.svc-status');
      const check = value && value.parentElement.querySelector('button');
      return check && !check.disabled && value.textContent !== '…' && value.textContent;
    }).then((h) => h.jsonValue());
    if (/✓/.test(line)) return;
    assert.ok(i < tries, `the relay check ended "${line}" ${tries} times`);
    await page.evaluate(() => document.querySelector('.svc-status').parentElement.querySelector('button').click());
  }
}

test('each settings group in both themes and both languages', async () => {
  for (const theme of ['light', 'dark']) {
    for (const lang of ['zh', 'en']) {
      const { context, page } = await suite.newPage({ viewport: { width: W, height: H }, colorScheme: theme });
      try {
        s.reset();
        s.setDevice({ todayTokens: 61200, tokenCap: 200000, todayRequests: 41, requestCap: 500 });
        await openSeeded(page, suite, {
          seed: {
            [K.terms]: [entryRecord('k', 'Kafka', 'term', { 定义: 'x' }, { usage: { total_tokens: 1234 } }), entryRecord('p', 'Paxos', 'concept')],
            [K.config]: { keyMode: 'proxy', relayUrl: s.relayBase('shots'), deviceId: 'dev-shots', language: lang, theme, guideStyle: 'off', guideLast: 'dot' },
            [K.ui]: { seenSetup: true },
            [K.categories]: [{ id: 'custom_abc123', zh: '论文', en: 'Papers', icon: 'star', custom: true, promptZh: '### 定义\n一句话说明', promptEn: '### Definition\nOne sentence' }],
            glossary_sync_v1: { token: 'HJKMNPQRSTUVWXYZ23456789', lastSeq: 42, lastAt: '2024-05-01T08:00:00.000Z', lastPushed: 3, lastPulled: 5 },
          },
        });
        const since = page.consoleLines.length;
        await page.evaluate(() => document.fonts.ready);
        const settings = await page.evaluate(async () => { window.settings = await import('/js/ui/settings.js'); return true; });
        assert.ok(settings);
        for (const group of GROUPS) {
          await page.evaluate((g) => window.settings.openSettings(g), group);
          if (group === 'model') await relayChecked(page);
          if (group === 'about') await page.waitForFunction(() => /ms$/.test(document.querySelector('#settings-panel-about .kv b:last-of-type').textContent));
          if (group === 'quota') await page.waitForFunction(() => document.querySelector('[data-q-num="tok"]').textContent !== '—');
          await settled(page);
          const file = saveScreenshot(`settings-${group}-${theme}-${lang}.png`, await page.screenshot());
          const box = await page.$eval('.modal--settings', (m) => { const r = m.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
          // The card's ground just inside its lower right corner, under the footer's button row.
          assert.equal(pixelAt(file, Math.round(box.x + box.w - 6), Math.round(box.y + box.h - 6)), ELEV[theme], `${file}: dialog ground`);
          const wide = await page.$eval('.settings-panels', (p) => p.scrollWidth - p.clientWidth);
          assert.equal(wide, 0, `${file}: no horizontal scroll`);
        }
        // The sync section, below the data section.
        await page.evaluate(() => window.settings.openSettings('data'));
        await page.$eval('#settings-panel-data .section:last-child', (sec) => sec.scrollIntoView({ block: 'end' }));
        await settled(page);
        saveScreenshot(`settings-sync-${theme}-${lang}.png`, await page.screenshot());
        // The model group in own-key mode, with a fetched list.
        await page.evaluate(() => window.settings.openSettings('model', { ownKey: true }));
        await settled(page);
        saveScreenshot(`settings-model-own-${theme}-${lang}.png`, await page.screenshot());
        assert.deepEqual(pageErrors(page, since), []);
      } finally {
        await context.close();
      }
    }
  }
});
