// The top bar of the real desktop page in chromium: its icons and the texts that follow the language, the
// category combo and its menu (click and right click), the search field's keys, the drawer, the home
// button, the import/export menu (downloads, the same file imported twice, the confirmed restore) and the
// door to the settings dialog.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';
import { newPage } from '../lib/browser.mjs';
import { KEYS, entry, loadPage, relayConfig } from '../lib/desktop-page.mjs';

const suite = await startSuite({ standin: true });
const { standin: s, server, browser } = suite;

const { page } = await newPage(browser);
await page.goto(server.url + 'index.html');

async function open({ terms = [], ui = {}, config = {}, extra = {} } = {}) {
  s.reset();
  const errors = await loadPage(page, {
    [KEYS.terms]: terms,
    [KEYS.config]: relayConfig(s, 'top', config),
    [KEYS.ui]: { seenSetup: true, ...ui },
    ...extra,
  });
  // Every toast the page shows, in order.
  await page.evaluate(() => {
    window.toasts = [];
    const box = document.getElementById('toast');
    new MutationObserver(() => { if (box.textContent) window.toasts.push(box.textContent); }).observe(box, { childList: true, characterData: true, subtree: true });
  });
  return errors;
}

const ui = () => page.evaluate(() => JSON.parse(JSON.stringify(window.app.state.ui)));
const combo = () => page.evaluate(() => {
  const c = document.getElementById('combo-cat');
  return { name: document.getElementById('combo-cat-name').textContent, title: c.title, swatch: getComputedStyle(c.querySelector('.combo-swatch')).backgroundColor };
});
const menuLabels = () => page.$$eval('#floating-menu > *', (els) => els.map((e) => (e.classList.contains('menu-sep') ? '—' : e.querySelector('.menu-label').textContent)));

test('icons, the texts that follow the language, and the category combo', async () => {
  const errors = await open({ ui: { composerCategory: 'word' } });
  for (const id of ['btn-new', 'btn-stats', 'btn-settings', 'btn-mobile-menu', 'btn-export', 'search-clear']) {
    assert.equal(await page.$$eval(`#${id} > svg.ic`, (x) => x.length), 1, id);
  }
  const texts = () => page.evaluate(() => ({
    slogan: document.getElementById('brand-slogan').textContent,
    lang: document.getElementById('brand-slogan').dataset.lang,
    placeholder: document.getElementById('search').placeholder,
    title: document.title,
    newTitle: document.getElementById('btn-new').title,
  }));
  assert.deepEqual(await texts(), { slogan: '读懂，而不只是查词', lang: 'zh', placeholder: '搜索词条、释义、案例…', title: 'vesko', newTitle: '新建 / 批量（N）' });
  assert.deepEqual(await combo(), { name: '单词', title: '新建词条 · 单词', swatch: 'rgb(110, 139, 181)' });

  await page.evaluate(() => window.app.setLanguage('en'));
  // The skeleton's other titles stay as written.
  assert.deepEqual(await texts(), { slogan: 'Understand, not just look up', lang: 'en', placeholder: 'Search entries, definitions, examples…', title: 'vesko', newTitle: '新建 / 批量（N）' });
  assert.deepEqual(await combo(), { name: 'Words', title: 'New term · Words', swatch: 'rgb(110, 139, 181)' });

  // A category of the user's own without an English name shows its Chinese name, in the accent colour.
  await page.evaluate(() => {
    const { state, render } = window.app;
    state.categories.push({ id: 'mine', zh: '我的 <b>类</b>', en: '', promptZh: '', promptEn: '' });
    state.ui.composerCategory = 'mine';
    render();
  });
  const accent = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
  assert.equal(accent.toUpperCase(), '#BC3F28');
  assert.deepEqual(await combo(), { name: '我的 <b>类</b>', title: 'New term · 我的 <b>类</b>', swatch: 'rgb(188, 63, 40)' });
  // Once it is deleted, the combo shows the first category.
  await page.evaluate(() => {
    const { state, render } = window.app;
    state.categories = state.categories.filter((c) => c.id !== 'mine');
    render();
  });
  assert.equal((await combo()).name, 'Terms');
  await page.evaluate(() => window.app.setLanguage('zh'));
  assert.deepEqual(errors(), []);
});

test('the category menu opens on a click and on a right click, and the choice decides new entries', async () => {
  await open({ ui: { composerCategory: 'word' } });
  await page.evaluate(() => {
    document.addEventListener('contextmenu', (e) => { window.contextPrevented = e.defaultPrevented; });
  });
  await page.click('#combo-cat', { button: 'right' });
  assert.equal(await page.evaluate(() => window.contextPrevented), true, 'the browser menu is not shown');
  assert.deepEqual(await menuLabels(), ['术语', '单词', '缩写', '代码', '产品/公司', '人物', '概念', '语境', '自定义']);
  assert.deepEqual(await page.$$eval('#floating-menu [aria-checked="true"] .menu-label', (x) => x.map((e) => e.textContent)), ['单词']);
  await page.click('#floating-menu button:has-text("代码")');
  assert.equal(await page.$('#floating-menu'), null);
  assert.equal((await ui()).composerCategory, 'code');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('glossary_ui_v1'))).composerCategory, 'code');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'combo-cat');
  assert.equal((await combo()).name, '代码');
  assert.match(await page.textContent('#composer .cat-chip'), /代码/);

  await page.click('#combo-cat');
  assert.deepEqual(await page.$$eval('#floating-menu [aria-checked="true"] .menu-label', (x) => x.map((e) => e.textContent)), ['代码']);
  await page.keyboard.press('Escape');
  assert.equal(await page.$('#floating-menu'), null);
});

test('search field: blank text, typing, Escape, the clear button, and Enter opening the first hit or generating', async () => {
  const errors = await open({ terms: [entry('p', 'Paxos'), entry('r', 'Raft'), entry('rb', 'Raft log')] });
  const field = page.locator('#search');
  const filledState = () => page.evaluate(() => ({
    keyword: window.app.state.ui.keyword,
    hasValue: document.querySelector('.combo-search').classList.contains('has-value'),
    clear: !document.getElementById('search-clear').hidden,
    view: !!document.querySelector('#result .search-view'),
  }));

  await field.fill('   ');
  assert.deepEqual(await filledState(), { keyword: '   ', hasValue: false, clear: false, view: false });
  await field.press('Enter');
  assert.equal(await page.evaluate(() => window.app.currentJob()), null, 'Enter in a blank field does nothing');
  assert.equal((await ui()).selectedId ?? null, null);

  await field.fill('raf');
  assert.deepEqual(await filledState(), { keyword: 'raf', hasValue: true, clear: true, view: true });
  await field.press('Escape');
  assert.deepEqual(await filledState(), { keyword: '', hasValue: false, clear: false, view: false });
  assert.equal(await field.inputValue(), '');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'search');

  await field.fill('pax');
  await page.click('#search-clear');
  assert.deepEqual(await filledState(), { keyword: '', hasValue: false, clear: false, view: false });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');

  // With hits, Enter opens the first one (names that start with the text first) and ends the search.
  await field.fill('RAFT');
  await field.press('Enter');
  assert.equal((await ui()).selectedId, 'r');
  assert.deepEqual(await filledState(), { keyword: '', hasValue: false, clear: false, view: false });
  assert.equal(await page.textContent('#result .detail-title'), 'Raft');

  // Without one, Enter generates the text as an entry of the composer's category.
  await field.fill('  Gossip protocol ');
  await field.press('Enter');
  const job = await page.evaluate(() => window.app.currentJob().items.map((i) => [i.term, i.categoryId]));
  assert.deepEqual(job, [['Gossip protocol', 'term']]);
  assert.equal(await field.inputValue(), '');
  await page.evaluate(() => window.app.runner.idle());
  assert.equal(s.log({ route: 'chat' }).length, 1);
  assert.ok(await page.evaluate(() => window.app.state.terms.some((e) => e.term === 'Gossip protocol')));
  assert.deepEqual(errors(), []);
});

test('the drawer on a narrow window, and the home button', async () => {
  await page.setViewportSize({ width: 800, height: 700 });
  try {
    await open({ terms: [entry('p', 'Paxos')], ui: { selectedId: 'p', viewLang: 'en' } });
    const drawer = () => page.evaluate(() => ({
      open: document.getElementById('app-shell').classList.contains('sidebar-open'),
      scrim: !document.getElementById('sidebar-scrim').hidden,
      expanded: document.getElementById('btn-mobile-menu').getAttribute('aria-expanded'),
    }));
    assert.ok(await page.isVisible('#btn-mobile-menu'));
    assert.deepEqual(await drawer(), { open: false, scrim: false, expanded: 'false' });
    await page.click('#btn-mobile-menu');
    assert.deepEqual(await drawer(), { open: true, scrim: true, expanded: 'true' });
    // The drawer slides in over 0.24 s; its place once settled is on screen.
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().left >= 0);
    await page.click('#sidebar-scrim', { position: { x: 700, y: 300 } });
    assert.deepEqual(await drawer(), { open: false, scrim: false, expanded: 'false' });
    const forced = await page.evaluate(async () => {
      const h = await import('/js/ui/header.js');
      return [h.toggleSidebar(true), h.toggleSidebar(true), h.toggleSidebar(), h.toggleSidebar('yes'), h.toggleSidebar(false)];
    });
    assert.deepEqual(forced, [true, true, false, true, false]);

    await page.fill('#search', 'pax');
    await page.click('#brand');
    const u = await ui();
    assert.deepEqual([u.selectedId, u.view, u.activeArticleId, u.viewLang, u.keyword], [null, null, null, null, '']);
    assert.equal(await page.inputValue('#search'), '');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('glossary_ui_v1'))).selectedId, null);
  } finally {
    await page.setViewportSize({ width: 1180, height: 780 });
  }
});

test('import/export menu: the three downloads, the same file imported twice, restore only after asking', async () => {
  const snapshot = { label: 'manual', at: '2024-05-01T08:00:00.000Z', data: JSON.stringify([entry('old', 'Old one')]) };
  const errors = await open({ terms: [entry('k', 'Kafka')] });
  await page.click('#btn-export');
  assert.deepEqual(await menuLabels(), ['导出 JSON 备份', '导出语料 JSON', '导出 Markdown', '—', '导入 JSON', '导出失败清单', '—', '恢复上一版']);
  const date = new Date().toISOString().slice(0, 10);
  for (const [label, name] of [['导出 JSON 备份', `vesko-${date}.json`], ['导出语料 JSON', `vesko-corpus-${date}.json`], ['导出 Markdown', `vesko-${date}.md`]]) {
    if (!(await page.$('#floating-menu'))) await page.click('#btn-export');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(`#floating-menu button:has-text("${label}")`)]);
    assert.equal(download.suggestedFilename(), name);
  }

  // The chooser is emptied after each choice, so the same file can be chosen again.
  const file = { name: 'backup.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify([entry('n1', 'NewOne')])) };
  for (let round = 0; round < 2; round++) {
    await page.click('#btn-export');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#floating-menu button:has-text("导入 JSON")')]);
    assert.equal(await chooser.element().evaluate((e) => e.accept), '.json');
    await chooser.setFiles(file);
    await page.waitForFunction((n) => window.toasts.filter((x) => x.startsWith('导入成功')).length === n, round + 1);
    assert.equal(await page.inputValue('#import-file'), '');
  }
  assert.deepEqual(await page.evaluate(() => window.toasts.filter((x) => x.startsWith('导入成功'))), ['导入成功 1 条', '导入成功 0 条']);
  assert.deepEqual(await page.evaluate(() => window.app.state.terms.map((e) => e.term)), ['Kafka', 'NewOne']);

  // No snapshot: said so. With one: a confirmation first; cancelling keeps the entries.
  await page.click('#btn-export');
  await page.click('#floating-menu button:has-text("恢复上一版")');
  await page.waitForFunction(() => window.toasts.includes('还没有可恢复的备份'));
  await page.evaluate((snap) => localStorage.setItem('glossary_snapshot_v1', JSON.stringify(snap)), snapshot);
  await page.click('#btn-export');
  await page.click('#floating-menu button:has-text("恢复上一版")');
  await page.waitForSelector('.modal--confirm');
  await page.click('.modal--confirm .btn-ghost');
  assert.deepEqual(await page.evaluate(() => window.app.state.terms.map((e) => e.term)), ['Kafka', 'NewOne']);
  await page.click('#btn-export');
  await page.click('#floating-menu button:has-text("恢复上一版")');
  await page.click('.modal--confirm .btn-danger-solid');
  await page.waitForFunction(() => window.toasts.includes('已恢复到上一版'));
  assert.deepEqual(await page.evaluate(() => window.app.state.terms.map((e) => e.term)), ['Old one']);
  assert.deepEqual(errors(), []);
});

test('statistics, and the settings door: the gear button and the comma key toggle what the settings dialog hands in', async () => {
  await open({ terms: [entry('k', 'Kafka')] });
  await page.click('#btn-stats');
  await page.waitForSelector('.modal .stat-cards');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.modal-dialog'), null);

  // Without a settings dialog the button opens nothing.
  assert.equal(await page.evaluate(async () => {
    const door = await import('/js/ui/settings-link.js');
    door.useSettings({});
    return door.toggleSettings();
  }), false);
  await page.evaluate(async () => {
    const door = await import('/js/ui/settings-link.js');
    window.settingsCalls = [];
    door.useSettings({ open: (g) => window.settingsCalls.push(['open', g ?? null]), toggle: () => window.settingsCalls.push(['toggle']) });
  });
  await page.click('#btn-settings');
  await page.keyboard.press(',');
  assert.deepEqual(await page.evaluate(() => window.settingsCalls), [['toggle'], ['toggle']]);
  await page.evaluate(async () => (await import('/js/ui/settings-link.js')).useSettings({}));
});
