// The page's start-up and controller in chromium on the browser-storage backend: start-up order, the
// render registry, theme, font scale, shortcuts, entry edits and moves, view counting and the reload
// when another tab changes the store.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, K, T0, entryRecord, pageErrors } from '../lib/page-suite.mjs';

const entry = (id, term, categoryId, fields = { 定义: `${term} def` }, extra = {}) => entryRecord(id, term, categoryId, fields, extra);
const ENTRIES = [
  entry('a', 'Alpha', 'term'),
  entry('b', 'Beta', 'term'),
  entry('g', 'Gamma', 'word'),
];

const suite = await startSuite();

// A fresh browser profile; `seed` (storage key -> value) is written once before the page first loads.
// Every console line is recorded with the root's theme and whether a device id was stored at that moment.
async function openApp({ seed, channel, ...ctx } = {}) {
  const { context, page } = await suite.newPage(ctx);
  await context.addInitScript((seed) => {
    if (seed && !localStorage.getItem('__seeded')) {
      localStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
    }
    window.__logAt = [];
    const orig = console.log;
    console.log = function (...a) {
      window.__logAt.push({
        text: a.map(String).join(' '),
        theme: document.documentElement.getAttribute('data-theme'),
        device: /deviceId/.test(localStorage.getItem('glossary_config_v1') || ''),
      });
      return orig.apply(this, a);
    };
  }, seed || null);
  if (channel) await context.addInitScript(channel);
  await load(page);
  return { context, page };
}

async function load(page, url = suite.url('index.html')) {
  await page.goto(url);
  await page.waitForFunction(() => (window.__logAt || []).some((l) => l.text.startsWith('[vesko] 存储后端：')));
  await page.evaluate(async () => {
    window.app = await import('/js/app.js');
  });
}

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) || 'null'), key);
const errorsOf = (page) => pageErrors(page);

// Switches the system's colour scheme and waits until the page has been told: the page's own listener of
// the scheme query was added at boot, and change events reach the listeners of older query objects first.
async function systemScheme(page, scheme) {
  await page.evaluate((dark) => {
    const q = matchMedia('(prefers-color-scheme: dark)');
    window.__schemeTold = new Promise((resolve) => {
      const on = (e) => {
        if (e.matches !== dark) return;
        q.removeEventListener('change', on);
        resolve();
      };
      q.addEventListener('change', on);
    });
  }, scheme === 'dark');
  await page.emulateMedia({ colorScheme: scheme });
  await page.evaluate(() => window.__schemeTold);
}

test('start-up: the store loads, the backend is logged, then boot loads state and applies it', async () => {
  const seed = {
    [K.terms]: ENTRIES,
    [K.config]: { theme: 'dark', language: 'en' },
    [K.ui]: { selectedId: 'b', view: 'reader', activeArticleId: 'art-1' },
  };
  const { context, page } = await openApp({ seed });
  try {
    const r = await page.evaluate(() => {
      const s = window.app.state;
      return {
        lines: window.__logAt.filter((l) => l.text.startsWith('[vesko]')),
        theme: document.documentElement.dataset.theme,
        lang: document.documentElement.lang,
        themeColor: document.querySelector('meta[name="theme-color"]').content,
        terms: s.terms.map((t) => t.term),
        ui: [s.ui.selectedId, s.ui.view, s.ui.activeArticleId],
        deviceId: s.config.deviceId,
        storedDevice: JSON.parse(localStorage.getItem('glossary_config_v1')).deviceId,
      };
    });
    // One backend line, logged after the store loaded and before boot touched the document or the config.
    assert.deepEqual(r.lines, [{ text: '[vesko] 存储后端：ls', theme: 'light', device: false }]);
    assert.equal(r.theme, 'dark');
    assert.equal(r.lang, 'en');
    assert.equal(r.themeColor, '#0E0D0B');
    assert.deepEqual(r.terms, ['Alpha', 'Beta', 'Gamma']);
    assert.deepEqual(r.ui, ['b', null, null]);
    assert.match(r.deviceId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(r.storedDevice, r.deviceId);

    // The device id is kept for good: a reload does not make a new one.
    await load(page);
    assert.equal(await page.evaluate(() => window.app.state.config.deviceId), r.deviceId);
    assert.deepEqual(errorsOf(page), []);
  } finally {
    await context.close();
  }
});

test('render registry: registration order, once per function, a throwing renderer is skipped', async () => {
  const { context, page } = await openApp();
  try {
    const r = await page.evaluate(() => {
      const { register, render } = window.app;
      const calls = [];
      const a = () => calls.push('a');
      const b = () => { calls.push('b'); throw new Error('broken view'); };
      const c = () => calls.push('c');
      register(a);
      const offB = register(b);
      register(c);
      register(a);
      render();
      const first = calls.splice(0);
      offB();
      render();
      return { first, second: calls };
    });
    assert.deepEqual(r.first, ['a', 'b', 'c']);
    assert.deepEqual(r.second, ['a', 'c']);
    const logged = page.consoleLines.filter((l) => l.startsWith('render error'));
    assert.equal(logged.length, 1);
    assert.match(logged[0], /broken view/);
  } finally {
    await context.close();
  }
});

test('theme: "auto" follows the system without a reload, "light" stays light, "dark" stays dark', async () => {
  const { context, page } = await openApp({ colorScheme: 'light' });
  try {
    const look = () => page.evaluate(() => [document.documentElement.dataset.theme, document.querySelector('meta[name="theme-color"]').content, window.__noReload === true]);
    await page.evaluate(() => { window.__noReload = true; });
    assert.deepEqual(await look(), ['light', '#F1EFE9', true]);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.deepEqual(await look(), ['dark', '#0E0D0B', true]);

    await page.evaluate(() => window.app.setTheme('light'));
    assert.deepEqual(await look(), ['light', '#F1EFE9', true]);
    await systemScheme(page, 'light');
    await systemScheme(page, 'dark');
    assert.deepEqual(await look(), ['light', '#F1EFE9', true]);
    assert.equal((await stored(page, K.config)).theme, 'light');

    await page.evaluate(() => window.app.setTheme('auto'));
    assert.deepEqual(await look(), ['dark', '#0E0D0B', true]);
    await systemScheme(page, 'light');
    await page.evaluate(() => window.app.setTheme('dark'));
    assert.deepEqual(await look(), ['dark', '#0E0D0B', true]);
    await systemScheme(page, 'dark');
    await systemScheme(page, 'light');
    assert.deepEqual(await look(), ['dark', '#0E0D0B', true]);
  } finally {
    await context.close();
  }
});

test('window chrome goes through the channel; its refusals are ignored', async () => {
  // A channel whose database commands fail (the store falls back to browser storage) and whose window
  // refuses the title asynchronously and the theme by throwing.
  const channel = () => {
    window.__chrome = [];
    window.__NORVANE__ = {
      invoke: () => Promise.reject('no database here'),
      listen: () => Promise.resolve(() => {}),
      window: {
        setTitle(t) { window.__chrome.push(['title', t]); return Promise.reject('refused'); },
        setTheme(t) { window.__chrome.push(['theme', t]); throw new Error('window gone'); },
      },
    };
  };
  const { context, page } = await openApp({ channel, colorScheme: 'dark' });
  const rejections = [];
  page.on('console', (m) => { if (/Uncaught|unhandled/i.test(m.text())) rejections.push(m.text()); });
  try {
    // A rejection left unhandled is reported with the next batch of such reports at the latest: one made
    // on purpose after the refusals shows that none of theirs was.
    const unhandled = await page.evaluate(() => new Promise((resolve) => {
      const seen = [];
      window.addEventListener('unhandledrejection', (e) => {
        if (e.reason !== 'marker') return seen.push(String(e.reason));
        e.preventDefault();
        resolve(seen);
      });
      window.app.setTheme('light');
      Promise.reject('marker');
    }));
    assert.deepEqual(unhandled, []);
    const r = await page.evaluate(() => ({ chrome: window.__chrome, lines: window.__logAt.map((l) => l.text).filter((t) => t.startsWith('[vesko]')) }));
    assert.deepEqual(r.lines, ['[vesko] 存储后端：ls']);
    assert.deepEqual(r.chrome, [['title', 'vesko'], ['theme', 'dark'], ['title', 'vesko'], ['theme', 'light']]);
    assert.deepEqual(rejections, []);
    assert.deepEqual(errorsOf(page), []);
  } finally {
    await context.close();
  }
});

test('font scale: stored steps, the two legacy factors, everything else standard; set rounds and clamps', async () => {
  const { context, page } = await openApp();
  try {
    const r = await page.evaluate(() => {
      const { state, fontScaleIndex, setFontScale, FONT_SCALES } = window.app;
      const index = [4, 0, 0.92, 1.08, 7, -1, 2.5, undefined, null, '3'].map((v) => {
        state.config.fontScale = v;
        return fontScaleIndex();
      });
      const set = [9, -3, 2.6, 1.4, 0].map((v) => {
        setFontScale(v);
        return [state.config.fontScale, JSON.parse(localStorage.getItem('glossary_config_v1')).fontScale];
      });
      return { index, set, scales: FONT_SCALES };
    });
    assert.deepEqual(r.index, [4, 0, 1, 3, 2, 2, 2, 2, 2, 2]);
    assert.deepEqual(r.set, [[4, 4], [0, 0], [3, 3], [1, 1], [0, 0]]);
    assert.deepEqual(r.scales, [0.88, 0.94, 1, 1.06, 1.12]);
  } finally {
    await context.close();
  }
});

test('shortcuts N, F and "," act outside fields and are ignored while typing', async () => {
  // Past the first run, whose settings dialog would otherwise open by itself in the middle of the keys.
  const { context, page } = await openApp({ seed: { glossary_ui_v1: { seenSetup: true } } });
  try {
    await page.evaluate(() => {
      window.clicks = [];
      for (const id of ['btn-new', 'btn-settings']) document.getElementById(id).addEventListener('click', () => window.clicks.push(id));
      const area = document.createElement('textarea');
      area.id = 'area';
      const editable = document.createElement('div');
      editable.id = 'editable';
      editable.contentEditable = 'true';
      editable.textContent = 'x';
      const sel = document.createElement('select');
      sel.id = 'sel';
      sel.innerHTML = '<option>one</option>';
      document.body.append(area, editable, sel);
    });
    const clicks = () => page.evaluate(() => window.clicks.splice(0));
    const active = () => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);

    // N opens the batch dialog; Escape closes it again before the next key.
    await page.keyboard.press('n');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Shift+N');
    await page.keyboard.press('Escape');
    await page.keyboard.press(',');
    await page.keyboard.press('Escape');
    assert.deepEqual(await clicks(), ['btn-new', 'btn-new', 'btn-settings']);
    assert.equal(await page.$('.modal-dialog'), null);

    await page.keyboard.press('f');
    assert.equal(await active(), 'search');
    await page.keyboard.type('nf,');
    assert.equal(await page.inputValue('#search'), 'nf,');
    for (const id of ['area', 'editable', 'sel']) {
      await page.focus('#' + id);
      await page.keyboard.press('n');
      await page.keyboard.press(',');
      await page.keyboard.press('f');
      assert.equal(await active(), id);
    }
    assert.deepEqual(await clicks(), []);
    assert.equal(await page.inputValue('#area'), 'n,f');
  } finally {
    await context.close();
  }
});

test('saveEditedFields: missing, empty and duplicate change nothing; renames and versions are saved', async () => {
  const { context, page } = await openApp({ seed: { [K.terms]: ENTRIES } });
  try {
    const r = await page.evaluate(() => {
      const { state, saveEditedFields } = window.app;
      const snap = () => JSON.stringify(state.terms);
      const before = snap();
      const refused = [
        saveEditedFields('nope', { 定义: 'x' }, null, 'Zeta'),
        saveEditedFields('a', { 定义: 'changed' }, null, '  “ ”  '),
        saveEditedFields('a', { 定义: 'changed' }, null, '  Beta '),
      ];
      const unchanged = snap() === before;
      const a = () => state.terms.find((t) => t.id === 'a');
      // The same name in another category is allowed; the identity follows the name.
      const renamed = saveEditedFields('a', {}, null, ' Gamma ');
      const afterRename = [a().term, a().categoryId, a().updatedAt !== '2024-03-01T10:00:00.000Z'];
      // Editing the English version of an entry that has none makes it from the primary fields plus the edit.
      const en = saveEditedFields('a', { 例子: 'an example' }, 'en');
      const afterEn = { fields: a().fields, versions: a().versions };
      // The primary language: the primary fields and their version stay the same map.
      const zh = saveEditedFields('a', { 定义: 'new def' }, 'zh');
      const afterZh = { fields: a().fields, same: a().versions.zh === a().fields };
      // Without an override the viewed language decides, else the interface language.
      state.ui.viewLang = 'en';
      saveEditedFields('b', { 定义: 'viewed in en' });
      state.ui.viewLang = null;
      saveEditedFields('g', { 定义: 'interface zh' });
      const b = state.terms.find((t) => t.id === 'b');
      const g = state.terms.find((t) => t.id === 'g');
      return {
        refused, unchanged, renamed, afterRename, en, afterEn, zh, afterZh,
        b: [b.fields.定义, b.versions.en.定义], g: [g.fields.定义, g.versions.zh.定义],
        stored: JSON.parse(localStorage.getItem('glossary_terms_v1')).find((t) => t.id === 'a'),
      };
    });
    assert.deepEqual(r.refused, [
      { ok: false, reason: 'missing' },
      { ok: false, reason: 'empty' },
      { ok: false, reason: 'duplicate', term: 'Beta' },
    ]);
    assert.equal(r.unchanged, true);
    assert.deepEqual(r.renamed, { ok: true });
    assert.deepEqual(r.afterRename, ['Gamma', 'term', true]);
    assert.deepEqual(r.en, { ok: true });
    assert.deepEqual(r.afterEn, {
      fields: { 定义: 'Alpha def' },
      versions: { zh: { 定义: 'Alpha def' }, en: { 定义: 'Alpha def', 例子: 'an example' } },
    });
    assert.deepEqual(r.zh, { ok: true });
    assert.deepEqual(r.afterZh, { fields: { 定义: 'new def' }, same: true });
    assert.deepEqual(r.b, ['Beta def', 'viewed in en']);
    assert.deepEqual(r.g, ['interface zh', 'interface zh']);
    assert.equal(r.stored.term, 'Gamma');
    assert.deepEqual(r.stored.versions.en, { 定义: 'Alpha def', 例子: 'an example' });
  } finally {
    await context.close();
  }
});

test('setCategoryOf: a clash answers duplicate and leaves the entry; a free move is saved', async () => {
  const seed = { [K.terms]: [...ENTRIES, entry('a2', 'Gamma', 'term')] };
  const { context, page } = await openApp({ seed });
  try {
    const r = await page.evaluate(() => {
      const { state, setCategoryOf } = window.app;
      const get = (id) => state.terms.find((t) => t.id === id);
      const dup = setCategoryOf('a2', 'word');
      const stayed = [get('a2').categoryId, get('a2').updatedAt];
      const missing = setCategoryOf('nope', 'word');
      const moved = setCategoryOf('b', 'word');
      const same = setCategoryOf('a', 'term');
      return {
        dup, stayed, missing, moved, same,
        b: [get('b').categoryId, get('b').updatedAt !== '2024-03-01T10:00:00.000Z'],
        a: get('a').updatedAt,
        stored: JSON.parse(localStorage.getItem('glossary_terms_v1')).find((t) => t.id === 'b').categoryId,
      };
    });
    assert.deepEqual(r.dup, { ok: false, reason: 'duplicate' });
    assert.deepEqual(r.stayed, ['term', T0]);
    assert.deepEqual(r.missing, { ok: false, reason: 'missing' });
    assert.deepEqual(r.moved, { ok: true });
    assert.deepEqual(r.same, { ok: true });
    assert.deepEqual(r.b, ['word', true]);
    assert.equal(r.a, T0);
    assert.equal(r.stored, 'word');
  } finally {
    await context.close();
  }
});

test('select counts a view once per entry per page load; backToList and removeTerm save and redraw', async () => {
  const { context, page } = await openApp({ seed: { [K.terms]: ENTRIES } });
  try {
    const views = async () => Object.fromEntries((await stored(page, K.terms)).map((t) => [t.id, t.viewCount]));
    const r = await page.evaluate(() => {
      const { state, select, register } = window.app;
      let draws = 0;
      register(() => { draws += 1; });
      Object.assign(state.ui, { mPane: true, viewLang: 'en', view: 'reader', keyword: 'alp' });
      select('a');
      const ui = [state.ui.selectedId, state.ui.mPane, state.ui.viewLang, state.ui.view, state.ui.keyword];
      select('a');
      select('b');
      select('missing-id');
      return { ui, draws, lastViewed: state.terms.find((t) => t.id === 'a').lastViewedAt !== null, storedUi: JSON.parse(localStorage.getItem('glossary_ui_v1')).selectedId };
    });
    assert.deepEqual(r.ui, ['a', false, null, null, '']);
    assert.equal(r.draws, 4);
    assert.equal(r.lastViewed, true);
    assert.equal(r.storedUi, 'missing-id');
    assert.deepEqual(await views(), { a: 1, b: 1, g: 0 });

    await load(page);
    await page.evaluate(() => { window.app.select('a'); window.app.select('a'); });
    assert.deepEqual(await views(), { a: 2, b: 1, g: 0 });

    const after = await page.evaluate(() => {
      const { state, backToList, removeTerm } = window.app;
      state.ui.mPane = true;
      backToList();
      const back = [state.ui.selectedId, state.ui.mPane, JSON.parse(localStorage.getItem('glossary_ui_v1')).selectedId];
      window.app.select('b');
      removeTerm('b');
      return { back, ids: state.terms.map((t) => t.id), selected: state.ui.selectedId, stored: JSON.parse(localStorage.getItem('glossary_terms_v1')).map((t) => t.id) };
    });
    assert.deepEqual(after, { back: [null, false, null], ids: ['a', 'g'], selected: null, stored: ['a', 'g'] });
  } finally {
    await context.close();
  }
});

test('another tab changing the store reloads state, keeps the open entry and redraws', async () => {
  const { context, page } = await openApp({ seed: { [K.terms]: ENTRIES } });
  try {
    await page.evaluate(() => {
      window.draws = 0;
      window.app.register(() => { window.draws += 1; });
      window.app.select('b');
      window.draws = 0;
    });
    const other = await context.newPage();
    await other.goto(suite.url('index.html'));
    await other.waitForFunction(() => (window.__logAt || []).some((l) => l.text.startsWith('[vesko] 存储后端：')));
    await other.evaluate(async () => {
      const app = await import('/js/app.js');
      app.state.ui.selectedId = 'g';
      app.saveEditedFields('a', { 定义: 'edited elsewhere' }, 'zh', 'Alpha 2');
      app.setLanguage('en');
      app.setTheme('dark');
    });
    await page.waitForFunction(() => window.app.state.terms.some((t) => t.term === 'Alpha 2') && document.documentElement.dataset.theme === 'dark');
    const r = await page.evaluate(() => ({
      selected: window.app.state.ui.selectedId,
      lang: [window.app.lang(), document.documentElement.lang],
      draws: window.draws > 0,
      def: window.app.state.terms.find((t) => t.id === 'a').fields.定义,
    }));
    assert.deepEqual(r, { selected: 'b', lang: ['en', 'en'], draws: true, def: 'edited elsewhere' });
  } finally {
    await context.close();
  }
});
