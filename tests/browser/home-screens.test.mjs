// Screenshots of the home panel (empty, small and full library) and of each guide style, light and dark,
// written to build/.../screenshots/. Animations are stopped at fixed moments (the nest fully drawn; each
// guide at the moment it reaches the "+" button), so the pictures are the same at every run. Each picture
// is also checked where it can be told by colour: the nest in the accent, the guide drawn in its box.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startSuite } from '../lib/page-suite.mjs';
import { saveScreenshot, pixelAt } from '../lib/image.mjs';

const NOW = new Date('2024-03-10T10:00:00.000Z');
const COLOURS = {
  light: { bg: '#F1EFE9', elev: '#FAF9F5', accent: '#BC3F28' },
  dark: { bg: '#0E0D0B', elev: '#161512', accent: '#FF6A45' },
};
// A moment (ms into its loop) at which each style is fully drawn near the "+" button (the ring lit for
// the sketch, the dot and the card; for the branch, the moment its last leaf has opened).
const ARRIVAL = { branch: 2650, sketch: 1800, dot: 2120, card: 2420 };

const day = (k) => new Date(NOW.getTime() - k * 86400000).toISOString();
const library = (n) => Array.from({ length: n }, (_, i) => ({
  id: 's' + i, term: 'T' + i, categoryId: ['term', 'word', 'code', 'abbr'][i % 4], lang: 'zh',
  fields: { 定义: 'x' }, versions: i % 5 ? { zh: { 定义: 'x' } } : { zh: { 定义: 'x' }, en: { Definition: 'y' } },
  createdAt: day([0, 0, 1, 2, 2, 2, 4, 5, 6, 9][i % 10]), updatedAt: day(0),
}));

// Pixels of `rect` in `file` that are not within a small distance of `colour`.
function countOther(file, { x, y, w, h }, colour) {
  const out = execFileSync('convert', [file, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-alpha', 'off', '-fuzz', '12%',
    '-transparent', colour, '-alpha', 'extract', '-format', '%[fx:mean*w*h]', 'info:'], { encoding: 'utf8' });
  return Math.round(Number(out));
}
// Pixels of `rect` within a small distance of `colour`.
const countNear = (file, rect, colour) => rect.w * rect.h - countOther(file, rect, colour);

const suite = await startSuite();

// One page per theme; each picture reloads it on its own library and guide style.
async function openTheme(scheme) {
  const { context, page } = await suite.newPage({ viewport: { width: 1180, height: 900 }, colorScheme: scheme, timezoneId: 'Asia/Shanghai' });
  await page.clock.setFixedTime(NOW);
  await page.goto(suite.url('index.html'));
  return { context, page };
}

async function shoot(page, scheme, { terms = [], guideStyle = 'off' } = {}) {
  await page.evaluate((seed) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
  }, {
    glossary_terms_v1: terms,
    glossary_config_v1: { keyMode: 'proxy', relayUrl: '', deviceId: 'dev-shot', language: 'zh', theme: 'auto', guideStyle },
    glossary_ui_v1: { seenSetup: true },
  });
  const before = page.consoleLines.length;
  await page.reload();
  await page.waitForFunction((s) => document.documentElement.dataset.theme === s && !!document.querySelector('#result .home'), scheme);
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.querySelector('#result .home').counters.every((c) => c.node.textContent === String(c.target)));
  // The one-off animations (twigs drawing, eggs, motto) end; the endless ones stand at a fixed moment.
  await page.evaluate((at) => {
    for (const a of document.getAnimations()) {
      if (a.effect.getComputedTiming().iterations === Infinity) {
        a.pause();
        a.currentTime = at;
      } else {
        a.finish();
      }
    }
  }, ARRIVAL[guideStyle] || 0);
  const rects = await page.evaluate(() => {
    const r = (el) => {
      const b = el.getBoundingClientRect();
      return { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width), h: Math.round(b.height) };
    };
    return { nest: r(document.querySelector('#result .home-nest')), guide: r(document.getElementById('guide')), hidden: document.getElementById('guide').hidden };
  });
  const errors = page.consoleLines.slice(before).filter((l) => /pageerror|render error/.test(l));
  return { rects, errors };
}

test('home panel: empty, small and full library, light and dark', async () => {
  for (const scheme of ['light', 'dark']) {
    const c = COLOURS[scheme];
    const { context, page } = await openTheme(scheme);
    for (const [name, n] of [['empty', 0], ['small', 10], ['full', 200]]) {
      const { rects, errors } = await shoot(page, scheme, { terms: library(n) });
      const file = saveScreenshot(`home-${name}-${scheme}.png`, await page.screenshot());
      assert.equal(pixelAt(file, 1140, 3), c.elev, `${file}: top bar`);
      assert.equal(pixelAt(file, 1160, 880), c.bg, `${file}: content ground`);
      const accent = countNear(file, rects.nest, c.accent);
      if (n === 0) assert.equal(accent, 0, `${file}: no twig drawn`);
      else assert.ok(accent > (n === 200 ? 1500 : 400), `${file}: nest in the accent (${accent} px)`);
      if (n === 200) {
        // The eggs sit in the middle of the bowl.
        const eggs = { x: rects.nest.x + Math.round(rects.nest.w * 0.4), y: rects.nest.y + Math.round(rects.nest.h * 0.5), w: 10, h: 10 };
        assert.ok(countOther(file, eggs, c.elev) > 50, `${file}: the eggs are drawn`);
      }
      assert.deepEqual(errors, []);
    }
    await context.close();
  }
});

test('each guide style in both themes, at the moment it reaches the "+" button', async () => {
  for (const scheme of ['light', 'dark']) {
    const c = COLOURS[scheme];
    const { context, page } = await openTheme(scheme);
    for (const style of ['branch', 'sketch', 'dot', 'card']) {
      const { rects, errors } = await shoot(page, scheme, { terms: library(10), guideStyle: style });
      assert.equal(rects.hidden, false, `${style}: drawn at 1180 px`);
      const file = saveScreenshot(`guide-${style}-${scheme}.png`, await page.screenshot({ clip: { x: 0, y: 0, width: 1180, height: 120 } }));
      const drawn = countOther(file, { ...rects.guide, h: rects.guide.h - 1 }, c.elev);
      assert.ok(drawn > 60, `${file}: something drawn in the guide box (${drawn} px)`);
      assert.deepEqual(errors, []);
    }
    await context.close();
  }
});
