// The phone page in chromium at 390 x 844 with touch, on browser storage, the relay played by the loopback
// stand-in: the list with search and groups, the detail with versions, cross-links and editing, the more
// menu, the new-entry sheet generating two entries with the streamed text in view, the job strip, the
// screen stack, and a start on an older cached skeleton.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { WEB_DIR } from '../lib/env.mjs';
import { openPhone, pageModules, entry, relayConfig, waitToast } from '../lib/phone.mjs';

const MOBILE = fs.readFileSync(path.join(WEB_DIR, 'mobile.html'), 'utf8');
// An older cached skeleton: no import button in the sheet, and no import screen at all.
const OLD_SKELETON = MOBILE.replace(/<button id="sheet-import"[^>]*><\/button>\n/, '')
  .replace(/<section id="scr-import"[\s\S]*?<\/section>\n/, '');

const suite = await startSuite({ standin: true, pages: { '/old.html': OLD_SKELETON } });
const { standin: s, server, browser } = suite;

const at = (d) => `2024-03-${String(d).padStart(2, '0')}T10:00:00.000Z`;
const seedOf = (terms, { config = {}, ui = {}, extra = {} } = {}) => ({
  glossary_terms_v1: terms,
  glossary_config_v1: relayConfig(s.relayBase('main'), config),
  glossary_ui_v1: { seenSetup: true, ...ui },
  ...extra,
});
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
const noErrors = (page) => assert.deepEqual(page.consoleLines.filter((l) => /pageerror|render error|渲染失败|挂载失败/.test(l)), []);
const topScreen = (page) => page.evaluate(() => window.m.shell.currentScreen());

test('list: groups by category in category order, newest first; rows; search by name; generating a missing word', async () => {
  s.reset();
  const long = '这是一段很长的定义文字，用来检查预览只显示前三十四个字符，后面的部分要用省略号代替掉才对吧';
  const terms = [
    entry('w1', 'serendipity', { categoryId: 'word', at: at(2) }),
    entry('t1', 'Raft', { at: at(1), fields: { 定义: '**一种** `共识` 算法' } }),
    entry('t2', 'Paxos', { at: at(5), fields: { 定义: long } }),
    entry('t3', 'Broken', { at: at(3), error: 'upstream' }),
    entry('x1', 'Orphan', { categoryId: 'gone', at: at(4) }),
    entry('t4', 'Quiet', { at: at(6), fields: { 定义: '   ' } }),
  ];
  const { context, page } = await openPhone(browser, server, { seed: seedOf(terms), hold: [120] });
  try {
    await pageModules(page);
    assert.deepEqual(await texts(page, '#list .grp .grp-name'), ['术语', '单词']);
    assert.deepEqual(await texts(page, '#list .grp .grp-n'), ['4 条', '1 条']);
    assert.deepEqual(await page.$$eval('#list .it', (r) => r.map((e) => e.dataset.id)), ['t4', 't2', 't3', 't1', 'w1'],
      'newest first within a category; the orphan only through search');
    const meta = await page.$$eval('#list .it', (r) => Object.fromEntries(r.map((e) => [e.dataset.id, e.querySelector('.meta').textContent])));
    assert.equal(meta.t2, Array.from(long).slice(0, 34).join('') + '…' + '2024-3-5');
    assert.equal(meta.t1, '一种 共识 算法' + '2024-3-1', 'the preview without Markdown marks');
    assert.equal(meta.t3, '失败');
    assert.equal(meta.t4, '2024-3-6', 'no preview: the time alone');
    assert.equal(await page.$eval('.it[data-id="t3"] .meta .err', (e) => getComputedStyle(e).color !== getComputedStyle(e.parentElement).color), true);
    assert.equal(await page.$eval('.it[data-id="w1"] .dot', (e) => getComputedStyle(e).backgroundColor), 'rgb(110, 139, 181)');

    // search: names only, without regard to letter case, in state order, one group
    await page.click('#btn-search');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
    await page.fill('#search', 'A');
    assert.deepEqual(await page.$$eval('#list .it', (r) => r.map((e) => e.dataset.id)), ['t1', 't2', 'x1']);
    assert.deepEqual(await texts(page, '#list .grp'), ['3 条']);
    await page.fill('#search', 'ORPH');
    assert.deepEqual(await page.$$eval('#list .it', (r) => r.map((e) => e.dataset.id)), ['x1']);
    await page.fill('#search', '定义');
    assert.equal(await page.$$eval('#list .it', (r) => r.length), 0, 'field text is not searched');
    assert.equal(await page.textContent('#list .empty-big'), '没有匹配「定义」的词条');
    await page.click('#btn-search-close');
    assert.equal(await page.isHidden('#searchbar'), true);
    assert.equal(await page.inputValue('#search'), '');
    assert.equal(await page.$$eval('#list .it', (r) => r.length), 5);

    // a word that is not there: the one way to generate it, in the composer's category
    await page.evaluate(() => { window.m.app.state.ui.composerCategory = 'word'; });
    await page.click('#btn-search');
    await page.fill('#search', 'Gossip');
    await page.click('#list .empty .btn.primary');
    assert.equal(await page.isHidden('#searchbar'), true);
    assert.equal(await page.evaluate(() => window.m.app.state.ui.keyword), '');
    assert.equal(await topScreen(page), 'list', 'the detail opens 120 ms later');
    await page.evaluate(() => window.__held.filter((h) => h.ms === 120 && h.live).forEach((h) => { h.live = false; h.fn(); }));
    assert.equal(await topScreen(page), 'detail');
    await page.evaluate(() => window.m.app.runner.idle());
    const made = await page.evaluate(() => window.m.app.state.terms.find((e) => e.term === 'Gossip'));
    assert.equal(made.categoryId, 'word');
    assert.match(s.log({ route: 'chat' }).at(-1).json.messages.at(-1).content, /Gossip/);
    assert.equal(await page.textContent('#detail-navtitle'), 'Gossip');
    noErrors(page);
  } finally {
    await context.close();
  }
});

test('detail: language switch, meta and chips, cross-links; editing keeps the typed texts on a refused save', async () => {
  s.reset();
  const raft = entry('r', 'Raft', {
    fields: { 定义: '一种共识算法，比 Paxos 好懂。', 案例: '集群选出领导者' },
    versions: { zh: { 定义: '一种共识算法，比 Paxos 好懂。', 案例: '集群选出领导者' }, en: { Definition: 'A consensus algorithm, easier than Paxos.' } },
    versionMeta: { en: { ms: 2500, usage: { prompt_tokens: 11, completion_tokens: 22 } } },
    generationMs: 1260, usage: { prompt_tokens: 120, completion_tokens: 340 }, viewCount: 3,
  });
  const terms = [raft, entry('p', 'Paxos', { at: '2024-02-01T10:00:00.000Z' }), entry('z', 'Zab')];
  const { context, page } = await openPhone(browser, server, { seed: seedOf(terms) });
  try {
    await pageModules(page);
    await page.tap('.it[data-id="r"]');
    await page.waitForFunction(() => document.querySelector('#scr-detail').classList.contains('active'));
    assert.equal(await page.textContent('#detail-navtitle'), 'Raft');
    assert.equal(await page.textContent('#detail .d-meta'), '术语 · 创建于 2024-3-1 · 共 4 次', 'the view was counted');
    assert.deepEqual(await texts(page, '#detail .chip'), ['1.3 秒', '↑120 ↓340']);
    assert.deepEqual(await texts(page, '#detail .fl'), ['定义', '案例']);
    assert.deepEqual(await page.$$eval('#detail .fb', (b) => b.map((e) => e.dataset.field)), ['定义', '案例']);
    assert.deepEqual(await page.$$eval('#detail .lsw button', (b) => b.map((e) => [e.textContent, e.getAttribute('aria-pressed')])), [['中', 'true'], ['EN', 'false']]);
    assert.deepEqual(await texts(page, '#detail-acts .btn'), ['编辑', '重新生成']);
    // the English version with its own figures
    await page.tap('#detail .lsw button:nth-child(2)');
    assert.deepEqual(await texts(page, '#detail .fl'), ['Definition']);
    assert.deepEqual(await texts(page, '#detail .chip'), ['2.5 秒', '↑11 ↓22']);
    assert.equal(await page.$eval('#detail .lsw .on', (e) => e.textContent), 'EN');
    // a cross-link opens the linked entry in place and scrolls to the top
    await page.tap('#detail .lsw button:nth-child(1)');
    assert.equal(await page.$eval('#detail .term-link', (a) => [a.textContent, a.dataset.termId].join('|')), 'Paxos|p');
    await page.tap('#detail .term-link');
    assert.equal(await page.textContent('#detail-navtitle'), 'Paxos');
    assert.equal(await topScreen(page), 'detail');
    assert.equal(await page.$eval('#detail', (b) => b.scrollTop), 0);
    assert.equal(await page.$$eval('#detail .lsw', (x) => x.length), 0, 'one language: no switch');

    // editing: a clash within the category is refused and everything typed stays
    await page.tap('#detail-acts .btn:first-child');
    assert.deepEqual(await texts(page, '#detail-acts .btn'), ['取消', '保存']);
    assert.equal(await page.$$eval('#detail .term-link', (x) => x.length), 0, 'no links while editing');
    assert.equal(await page.$eval('#detail .d-title', (e) => e.isContentEditable), true);
    await page.$eval('#detail .d-title', (e) => { e.textContent = ''; e.focus(); });
    await page.keyboard.type('Zab');
    await page.click('#detail .fb[data-field="定义"]');
    await page.keyboard.press('End');
    await page.keyboard.type('（改）');
    // a redraw in between (a job update, a sync) leaves the form as it is
    await page.evaluate(() => window.m.app.render());
    await page.tap('#detail-acts .btn.primary');
    assert.equal(await waitToast(page, /./), '「Zab」在这个分类下已经有了 —— 换个名字，或者换到别的分类');
    assert.deepEqual(await texts(page, '#detail-acts .btn'), ['取消', '保存'], 'still editing');
    assert.equal(await page.textContent('#detail .d-title'), 'Zab');
    assert.equal(await page.textContent('#detail .fb[data-field="定义"]'), 'Paxos 的定义（改）');
    // an empty name is refused too
    await page.$eval('#detail .d-title', (e) => { e.textContent = '  '; e.dispatchEvent(new Event('input')); });
    await page.tap('#detail-acts .btn.primary');
    assert.equal(await waitToast(page, /./), '词条名不能为空');
    await page.$eval('#detail .d-title', (e) => { e.textContent = 'Paxos Made Simple'; e.dispatchEvent(new Event('input')); });
    await page.tap('#detail-acts .btn.primary');
    assert.equal(await waitToast(page, /./), '已保存');
    const saved = await page.evaluate(() => window.m.app.state.terms.find((e) => e.id === 'p'));
    assert.equal(saved.term, 'Paxos Made Simple');
    assert.equal(saved.fields.定义, 'Paxos 的定义（改）');
    assert.deepEqual(await texts(page, '#detail-acts .btn'), ['编辑', '重新生成']);

    // leaving the detail ends an edit and forgets the viewed language
    await page.tap('#detail-acts .btn:first-child');
    await page.tap('#btn-back');
    await page.tap('.it[data-id="r"]');
    await page.tap('#detail .lsw button:nth-child(2)');
    await page.tap('#btn-back');
    await page.tap('.it[data-id="r"]');
    assert.deepEqual(await texts(page, '#detail .fl'), ['定义', '案例'], 'the interface language again');
    assert.deepEqual(await texts(page, '#detail-acts .btn'), ['编辑', '重新生成']);
    noErrors(page);
  } finally {
    await context.close();
  }
});

test('more menu: copy, translate into the other language, delete after asking', async () => {
  s.reset();
  const { context, page } = await openPhone(browser, server, { seed: seedOf([entry('r', 'Raft', { fields: { 定义: '共识算法', 案例: '选领导者' } })]) });
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.slice(0, -1) });
    await pageModules(page);
    await page.tap('.it[data-id="r"]');
    await page.tap('#btn-more');
    assert.deepEqual(await texts(page, '.dlg.menu .btn'), ['复制', '翻译', '删除', '取消']);
    await page.tap('.dlg.menu .btn:nth-child(1)');
    assert.equal(await waitToast(page, /./), '已复制');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '# Raft\n\n## 定义\n\n共识算法\n\n## 案例\n\n选领导者');
    assert.equal(await page.$$eval('.dlg-scrim', (x) => x.length), 0, 'the menu closed before acting');

    // the interface is Chinese: the translation writes the English version, with English headings
    await page.tap('#btn-more');
    await page.tap('.dlg.menu .btn:nth-child(2)');
    await page.waitForFunction(() => window.m.app.state.terms[0].versions.en);
    const req = s.log({ route: 'chat' }).at(-1).json.messages.at(-1).content;
    assert.match(req, /^Translate the following glossary entry into English/);
    assert.deepEqual(Object.keys(await page.evaluate(() => window.m.app.state.terms[0].versions.en)), ['Definition', 'Example']);
    assert.equal(await waitToast(page, /翻译/), '已翻译');
    assert.equal(await page.$$eval('#detail .lsw button', (b) => b.length), 2);
    await page.tap('#btn-more');
    assert.equal(await page.textContent('.dlg.menu .btn:nth-child(2)'), '已翻译');
    await page.tap('.dlg-scrim', { position: { x: 5, y: 5 } });
    assert.equal(await page.$$eval('.dlg-scrim', (x) => x.length), 0, 'a tap on the backdrop closes it');

    // delete: asked first; no keeps it, yes removes it and goes back
    await page.tap('#btn-more');
    await page.tap('.dlg.menu .btn.danger');
    assert.equal(await page.textContent('.dlg-scrim .dlg-title'), '删除「Raft」？');
    await page.tap('.dlg-scrim .dlg-btns .btn:first-child');
    assert.equal(await page.evaluate(() => window.m.app.state.terms.length), 1);
    await page.tap('#btn-more');
    await page.tap('.dlg.menu .btn.danger');
    await page.tap('.dlg-scrim .dlg-btns .btn.danger');
    assert.equal(await page.evaluate(() => window.m.app.state.terms.length), 0);
    assert.equal(await waitToast(page, /删除/), '已删除');
    assert.equal(await topScreen(page), 'list');
    noErrors(page);
  } finally {
    await context.close();
  }
});

test('sheet: two entries generated in the picked category, the streamed text in view while it runs', async () => {
  s.reset();
  let release;
  s.script([{ match: 'Raft', text: '### 定义\nRaft 是一种共识算法，靠选举领导者来复制日志。', chunks: 4, pauseAfter: 3, release: new Promise((r) => { release = r; }) }]);
  const { context, page } = await openPhone(browser, server, { seed: seedOf([]), hold: [280] });
  try {
    await pageModules(page);
    await page.tap('#fab-new');
    assert.equal(await page.textContent('#sheet-title'), '新建词条');
    assert.equal(await page.textContent('#sheet-import'), '📄 导入文章');
    assert.deepEqual((await texts(page, '#sheet-cats .cat')).slice(0, 2), ['术语', '单词']);
    assert.equal(await page.$eval('#sheet-cats .cat.on', (e) => e.textContent), '术语');
    assert.equal(await page.$eval('#sheet-go', (b) => b.disabled), true);
    await page.tap('#sheet-cats .cat:nth-child(2)');
    await page.fill('#sheet-input', 'Raft\nPaxos');
    assert.equal(await page.textContent('#sheet-go'), '生成 2 条词条');
    await page.tap('#sheet-go');
    assert.equal(await page.isHidden('#sheet'), true);
    await page.waitForFunction(() => window.m.shell.currentScreen() === 'detail');
    // the first entry grows on the detail screen: the streamed text so far, under its name
    await s.waitFor((e) => e.route === 'chat' && e.chunks >= 3);
    await page.waitForFunction(() => /Raft 是一种/.test(document.querySelector('#detail .fld.live .fb')?.textContent || ''));
    assert.equal(await page.textContent('#detail-navtitle'), 'Raft');
    assert.equal(await page.isHidden('#job'), true, 'the job strip shows on the list only');
    release();
    await page.evaluate(() => window.m.app.runner.idle());
    const made = await page.evaluate(() => window.m.app.state.terms.map((e) => [e.term, e.categoryId]).sort());
    assert.deepEqual(made, [['Paxos', 'word'], ['Raft', 'word']]);
    assert.equal(await page.$$eval('#detail .fld.live', (x) => x.length), 0, 'no streamed block once it is done');
    assert.equal(await page.evaluate(() => window.m.app.state.ui.composerCategory), 'word');
    // the focus came after the slide-up, and only then
    assert.equal(await page.evaluate(() => window.__held.filter((h) => h.ms === 280).length), 1);
    // Ctrl+Enter submits, a plain Enter adds a line
    await page.tap('#btn-back');
    await page.tap('#fab-new');
    await page.focus('#sheet-input');
    await page.keyboard.type('Zab');
    await page.keyboard.press('Enter');
    await page.keyboard.type('Gossip');
    assert.equal(await page.textContent('#sheet-go'), '生成 2 条词条');
    await page.keyboard.press('Control+Enter');
    assert.equal(await page.isHidden('#sheet'), true);
    await page.waitForFunction(() => window.m.shell.currentScreen() === 'detail');
    await page.evaluate(() => window.m.app.runner.idle());
    assert.equal(await page.evaluate(() => window.m.app.state.terms.length), 4);
    noErrors(page);
  } finally {
    await context.close();
  }
});

test('job strip: on the list only; its buttons per state; a job restored after a reload offers resume', async () => {
  s.reset();
  let release;
  s.script([{ match: 'Alpha', text: '### 定义\nAlpha。', chunks: 2, pauseAfter: 1, release: new Promise((r) => { release = r; }) }]);
  s.script([{ match: 'Beta', status: 401, body: { error: { message: 'bad key' } }, times: 1 }]);
  const { context, page } = await openPhone(browser, server, { seed: seedOf([]) });
  try {
    await pageModules(page);
    await page.evaluate(() => window.m.app.startJob(['Alpha', 'Beta', 'Gamma'], 'term'));
    await s.waitFor((e) => e.route === 'chat' && e.chunks >= 1);
    assert.equal(await page.isVisible('#job'), true);
    assert.equal(await page.textContent('#job .jt'), '生成任务');
    assert.equal(await page.textContent('#job .js'), '0/3');
    assert.equal(await page.$$eval('#job .spin', (x) => x.length), 1);
    assert.deepEqual(await texts(page, '#job .jfoot .btn'), ['暂停', '取消']);
    // expanded: one row per item with its state
    await page.tap('#job .jh');
    assert.deepEqual(await page.$$eval('#job .ji', (r) => r.map((e) => [e.querySelector('.ji-t').textContent, e.querySelector('.ji-s').textContent])),
      [['Alpha', '…'], ['Beta', ''], ['Gamma', '']]);
    // pause: the item in flight finishes; then resume and close are offered
    await page.tap('#job .jfoot .btn:first-child');
    release();
    await page.waitForFunction(() => window.m.app.state.terms.length === 1);
    await page.waitForFunction(() => [...document.querySelectorAll('#job .jfoot .btn')].map((b) => b.textContent).join() === '继续,关闭');
    assert.equal(await page.textContent('#job .js'), '1/3');
    assert.equal(await page.$eval('#job .jfill', (e) => e.style.width), '33%');
    // the strip is hidden on every other screen
    await page.tap('#btn-settings');
    assert.equal(await page.isHidden('#job'), true);
    await page.tap('#btn-settings-back');
    assert.equal(await page.isVisible('#job'), true);
    // resume: Beta fails for good (an invalid key stops the job); retry and close are offered
    await page.tap('#job .jfoot .btn.primary');
    await page.waitForFunction(() => window.m.app.state.job.aborted === true);
    await page.waitForFunction(() => document.querySelector('#job .js').textContent === '1/3 · 1 失败');
    assert.deepEqual(await texts(page, '#job .jfoot .btn'), ['继续', '重试失败项', '关闭']);
    assert.equal(await page.$eval('#job .ji.err .ji-t', (e) => e.textContent), 'Beta');

    // after a reload the stored job is not the runner's: resume or close, never a pause that does nothing
    await page.evaluate(() => { const j = window.m.app.state.job; j.paused = false; j.aborted = false; window.m.app.Store.set('glossary_job_v1', j); });
    await page.reload();
    await page.waitForConsole(/\[mobile\] 就绪/);
    await pageModules(page);
    assert.equal(await page.evaluate(() => window.m.app.runner.job), null);
    assert.equal(await page.textContent('#job .jt'), '生成任务');
    assert.deepEqual(await texts(page, '#job .jfoot .btn'), ['继续', '重试失败项', '关闭']);
    await page.tap('#job .jfoot .btn.primary');
    await page.evaluate(() => window.m.app.runner.idle());
    assert.equal(await page.textContent('#job .jt'), '全部完成');
    assert.deepEqual(await texts(page, '#job .jfoot .btn'), ['重试失败项', '关闭']);
    await page.tap('#job .jfoot .btn:last-child');
    assert.equal(await page.isHidden('#job'), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('glossary_job_v1')), null);
    noErrors(page);
  } finally {
    await context.close();
  }
});

test('screen stack: settings, then import above it; back returns in order; hidden screens are inert', async () => {
  s.reset();
  const { context, page } = await openPhone(browser, server, { seed: seedOf([entry('r', 'Raft')]) });
  try {
    await pageModules(page);
    const z = (name) => page.$eval('#scr-' + name, (e) => Number(getComputedStyle(e).zIndex));
    const inert = () => page.$$eval('.screen', (els) => els.map((e) => [e.id, e.hasAttribute('inert'), e.getAttribute('aria-hidden')]));
    assert.deepEqual(await page.evaluate(() => window.m.shell.screenStack()), ['list']);
    await page.evaluate(() => window.m.shell.back());
    assert.deepEqual(await page.evaluate(() => window.m.shell.screenStack()), ['list'], 'the list stays');
    await page.tap('#btn-settings');
    await page.tap('#settings .btn.wide:has-text("导入文章")');
    assert.deepEqual(await page.evaluate(() => window.m.shell.screenStack()), ['list', 'settings', 'import']);
    assert.ok(await z('import') > await z('settings'), 'import covers settings although its static stacking is lower');
    await page.waitForFunction(() => document.querySelector('#scr-import').getBoundingClientRect().left === 0);
    assert.deepEqual(await inert(), [['scr-list', true, 'true'], ['scr-detail', true, 'true'], ['scr-import', false, null], ['scr-settings', true, 'true']]);
    // an element on top of the stack is what a tap at its place reaches
    assert.equal(await page.evaluate(() => document.elementFromPoint(195, 400).closest('.screen').id), 'scr-import');
    await page.evaluate(() => { window.m.shell.go('import'); window.m.shell.go('nowhere'); });
    assert.deepEqual(await page.evaluate(() => window.m.shell.screenStack()), ['list', 'settings', 'import']);
    await page.tap('#btn-import-back');
    assert.deepEqual(await page.evaluate(() => window.m.shell.screenStack()), ['list', 'settings']);
    await page.waitForFunction(() => document.querySelector('#scr-import').getBoundingClientRect().left >= 390);
    await page.tap('#btn-settings-back');
    assert.deepEqual(await page.evaluate(() => window.m.shell.screenStack()), ['list']);
    assert.deepEqual(await inert(), [['scr-list', false, null], ['scr-detail', true, 'true'], ['scr-import', true, 'true'], ['scr-settings', true, 'true']]);
    // the sheet's import button opens the import screen
    await page.tap('#fab-new');
    await page.tap('#sheet-import');
    assert.equal(await page.isHidden('#sheet'), true);
    assert.equal(await topScreen(page), 'import');
    noErrors(page);
  } finally {
    await context.close();
  }
});

test('an older cached skeleton still starts: the missing parts are logged, the rest works and the self-heal runs', async () => {
  s.reset();
  const { context, page } = await openPhone(browser, server, { seed: seedOf([entry('r', 'Raft')]), path: 'old.html' });
  try {
    await pageModules(page);
    assert.ok(page.consoleLines.some((l) => l.startsWith('[pwa] dev 构建')), 'the self-heal ran');
    assert.ok(page.consoleLines.some((l) => l.startsWith('[mobile] 挂载失败：import')), page.consoleLines.join('\n'));
    assert.match(page.consoleLines.find((l) => l.startsWith('[mobile] 就绪')), /build=dev · store=ls · terms=1$/);
    assert.deepEqual(await page.$$eval('#list .it', (r) => r.map((e) => e.dataset.id)), ['r']);
    await page.tap('#fab-new');
    assert.equal(await page.textContent('#sheet-title'), '新建词条');
    await page.tap('#sheet-close');
    await page.tap('.it[data-id="r"]');
    assert.equal(await topScreen(page), 'detail');
  } finally {
    await context.close();
  }
});
