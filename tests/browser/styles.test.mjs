// The desktop style sheets on the real page in chromium: the global hiding rules, the themes, high
// contrast, the narrow layout and the fonts.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';

const suite = await startSuite();

async function open(opts = {}) {
  const { context, page } = await suite.newPage(opts);
  await page.goto(suite.url('index.html'));
  await page.waitForFunction(() => document.readyState === 'complete');
  return { context, page };
}

const token = (page, name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
// Switches the theme and waits out the colour transitions of the controls (not the endless animations of
// the home panel and the guide, which never end).
const setTheme = (page, t) => page.evaluate(async (t) => {
  document.documentElement.dataset.theme = t;
  await new Promise((r) => requestAnimationFrame(r));
  await Promise.all(document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {})));
}, t);

test('the five sheets load in their order with the version query', async () => {
  const { context, page } = await open();
  try {
    const links = await page.$$eval('link[rel=stylesheet]', (ls) => ls.map((l) => [l.getAttribute('href'), !!l.sheet]));
    assert.deepEqual(links, ['layout', 'fonts', 'tokens', 'app', 'app-ui'].map((s) => [`./styles/${s}.css?v=20261117-4`, true]));
  } finally {
    await context.close();
  }
});

test('hidden elements and closed dialogs stay invisible whatever a component rule says', async () => {
  const { context, page } = await open({ viewport: { width: 900, height: 600 } });
  try {
    const r = await page.evaluate(() => {
      const d = (el) => getComputedStyle(el).display;
      const menuBtn = document.getElementById('btn-mobile-menu');
      const shown = d(menuBtn);
      menuBtn.hidden = true;
      const btn = document.createElement('button');
      btn.className = 'btn btn-primary';
      btn.hidden = true;
      btn.style.display = 'inline-flex';
      const found = document.createElement('div');
      found.className = 'kp-stack';
      found.setAttribute('hidden', 'until-found');
      const dlg = document.createElement('dialog');
      dlg.className = 'modal-dialog';
      dlg.setAttribute('style', 'display:flex');
      document.body.append(btn, found, dlg);
      const closed = d(dlg);
      dlg.showModal();
      const opened = d(dlg);
      dlg.close();
      return { shown, hidden: d(menuBtn), btn: d(btn), found: d(found), closed, opened, after: d(dlg),
        clear: d(document.getElementById('search-clear')), guide: d(document.getElementById('guide')) };
    });
    assert.deepEqual(r, { shown: 'grid', hidden: 'none', btn: 'none', found: 'flex', closed: 'none', opened: 'flex', after: 'none', clear: 'none', guide: 'none' });
  } finally {
    await context.close();
  }
});

test('dark theme changes the surfaces through the tokens, with dark text on accent fills', async () => {
  const { context, page } = await open();
  try {
    const sample = () => page.evaluate(() => {
      const b = document.createElement('button');
      b.className = 'btn btn-primary';
      b.textContent = 'OK';
      document.body.appendChild(b);
      const body = getComputedStyle(document.body);
      const top = getComputedStyle(document.querySelector('.topbar'));
      const fab = getComputedStyle(document.getElementById('btn-new'));
      const r = { bg: body.backgroundColor, ink: body.color, bar: top.backgroundColor, line: top.borderBottomColor,
        fab: fab.backgroundColor, btnText: getComputedStyle(b).color, scheme: getComputedStyle(document.documentElement).colorScheme };
      b.remove();
      return r;
    });
    const light = await sample();
    assert.deepEqual(light, {
      bg: 'rgb(241, 239, 233)', ink: 'rgb(22, 21, 15)', bar: 'rgb(250, 249, 245)', line: 'color(srgb 0.0862745 0.0823529 0.0588235 / 0.14)',
      fab: 'rgb(188, 63, 40)', btnText: 'rgb(255, 255, 255)', scheme: 'light',
    });
    await setTheme(page, 'dark');
    const dark = await sample();
    assert.deepEqual(dark, {
      bg: 'rgb(14, 13, 11)', ink: 'rgb(237, 234, 226)', bar: 'rgb(22, 21, 18)', line: 'color(srgb 0.929412 0.917647 0.886275 / 0.15)',
      fab: 'rgb(255, 106, 69)', btnText: 'rgb(23, 16, 8)', scheme: 'dark',
    });
  } finally {
    await context.close();
  }
});

test('more contrast darkens the third text and the lines, and lightens them in the dark theme', async () => {
  const { context, page } = await open();
  try {
    const read = async () => [await token(page, '--ink-dim'), await page.evaluate(() => getComputedStyle(document.querySelector('.topbar')).borderBottomColor)];
    assert.deepEqual(await read(), ['#69655B', 'color(srgb 0.0862745 0.0823529 0.0588235 / 0.14)']);
    await page.emulateMedia({ contrast: 'more' });
    assert.deepEqual(await read(), ['#4A473E', 'color(srgb 0.0862745 0.0823529 0.0588235 / 0.32)']);
    await setTheme(page, 'dark');
    assert.deepEqual(await read(), ['#B8B3A5', 'color(srgb 0.929412 0.917647 0.886275 / 0.34)']);
    await page.emulateMedia({ contrast: 'no-preference' });
    assert.deepEqual(await read(), ['#8D8878', 'color(srgb 0.929412 0.917647 0.886275 / 0.15)']);
  } finally {
    await context.close();
  }
});

test('the sidebar becomes a drawer at 900 px and is a column again at 901 px', async () => {
  const { context, page } = await open();
  try {
    const layout = (w) => page.setViewportSize({ width: w, height: 700 }).then(() => page.evaluate(async () => {
      // the drawer's slide: wait for every running transition to end, however loaded the machine is
      await new Promise((r) => requestAnimationFrame(r));
      await Promise.all(document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {})));
      const s = getComputedStyle(document.getElementById('sidebar'));
      const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
      const box = document.getElementById('sidebar').getBoundingClientRect();
      return { position: s.position, visible: s.visibility, right: Math.round(box.right), width: Math.round(box.width),
        menu: shown('btn-mobile-menu'), resizer: shown('resizer'), catName: shown('combo-cat-name'), slogan: shown('brand-slogan') };
    }));
    assert.deepEqual(await layout(1081), { position: 'relative', visible: 'visible', right: 272, width: 272, menu: false, resizer: true, catName: true, slogan: true });
    assert.deepEqual(await layout(1080), { position: 'relative', visible: 'visible', right: 272, width: 272, menu: false, resizer: true, catName: true, slogan: false });
    assert.deepEqual(await layout(901), { position: 'relative', visible: 'visible', right: 272, width: 272, menu: false, resizer: true, catName: true, slogan: false });
    const drawer = await layout(900);
    assert.equal(drawer.position, 'fixed');
    assert.equal(drawer.visible, 'hidden');
    assert.ok(drawer.right <= 0, `closed drawer sits left of the window: ${drawer.right}`);
    assert.deepEqual([drawer.width, drawer.menu, drawer.resizer, drawer.catName], [290, true, false, false]);
    // Opened through the shell's class, it slides in below the top bar.
    const open = await page.evaluate(async () => {
      document.getElementById('app-shell').classList.add('sidebar-open');
      await new Promise((r) => requestAnimationFrame(r));
      await Promise.all(document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {})));
      const b = document.getElementById('sidebar').getBoundingClientRect();
      return { left: b.left, top: b.top, visible: getComputedStyle(document.getElementById('sidebar')).visibility };
    });
    assert.deepEqual(open, { left: 0, top: 56, visible: 'visible' });
    assert.equal((await layout(300)).width, Math.round(300 * 0.86));
  } finally {
    await context.close();
  }
});

test('the interface uses the self-hosted fonts; Chinese text falls back to the system fonts', async () => {
  const { context, page } = await open();
  try {
    const r = await page.evaluate(async () => {
      await document.fonts.ready;
      const probe = document.createElement('div');
      probe.innerHTML = '<span style="font-family:var(--font-sans)">Term</span><span class="mono">A1</span><span style="font-family:var(--font-display)">Vesko</span>';
      document.body.appendChild(probe);
      await document.fonts.ready;
      const families = [...document.fonts].map((f) => f.family.replace(/"/g, ''));
      const loaded = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, ''));
      return { families: [...new Set(families)].sort(), loaded: [...new Set(loaded)].sort(), body: getComputedStyle(document.body).fontFamily };
    });
    assert.deepEqual(r.families, ['Instrument Serif', 'Inter Tight', 'JetBrains Mono']);
    assert.deepEqual(r.loaded, ['Instrument Serif', 'Inter Tight', 'JetBrains Mono']);
    assert.match(r.body, /^"Inter Tight",.*"Noto Sans SC"/);
  } finally {
    await context.close();
  }
});
