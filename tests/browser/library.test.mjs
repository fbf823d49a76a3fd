// The library views on the real desktop page in chromium (browser storage, the model through the loopback
// stand-in): composer to entries, the live status while an entry streams, drafts that survive redraws,
// the input-method Enter, edit, rename, language versions and category moves, search, statistics, the
// article library in the sidebar, and cross-links.
// One file over 600 lines: the cases share one chromium, one stand-in and the seeded library they build on;
// split, each part would start and seed its own.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openSeeded, frames, pageErrors, K, T0, entryRecord } from '../lib/page-suite.mjs';

const entry = (id, term, categoryId = 'term', fields = { 定义: `${term} 的定义` }, extra = {}) =>
  entryRecord(id, term, categoryId, fields, { generationMs: 1200, ...extra });

const suite = await startSuite({ standin: true });
const s = suite.standin;
const { page } = await suite.newPage();

// A fresh page on a library of `terms` (and `ui`, `articles`, `folders`), the relay pointed at the stand-in.
async function open({ terms = [], ui = {}, config = {}, articles = null, folders = null } = {}) {
  s.reset();
  const seed = {
    [K.terms]: terms,
    [K.config]: { keyMode: 'proxy', relayUrl: s.relayBase('lib'), relayFallbacks: [], deviceId: 'dev-lib', language: 'zh', theme: 'light', ...config },
    [K.ui]: { seenSetup: true, ...ui },
  };
  if (articles) seed[K.articles] = articles;
  if (folders) seed[K.folders] = folders;
  await openSeeded(page, suite, { seed });
  await page.waitForFunction(() => !!document.querySelector('#sidebar .cat'));
  await page.evaluate(async () => {
    window.app = await import('/js/app.js');
    window.gen = await import('/js/app.js');
    window.draws = 0;
    window.app.register(() => { window.draws += 1; });
  });
  return () => pageErrors(page);
}

const sidebarRows = () => page.$$eval('#sidebar .item', (rows) => rows.map((r) => [r.querySelector('.t').textContent, r.classList.contains('active')]));
const idle = () => page.evaluate(() => window.gen.runner.idle());
const toastText = () => page.textContent('#toast');

test('terms typed in the composer become entries in the sidebar; chips mark risky and duplicate terms', async () => {
  const errors = await open({ terms: [entry('k', 'Kafka')] });
  const input = page.locator('#composer-input');
  await input.fill('TCP/IP，3.5；和声\n3.5, Kafka');
  const chips = await page.$$eval('#composer .chip', (cs) => cs.map((c) => [c.textContent, c.classList.contains('dup'), c.title]));
  assert.deepEqual(chips, [['TCP/IP', false, '含 / 或 . 的词按完整词处理'], ['3.5', false, '含 / 或 . 的词按完整词处理'], ['和声', false, ''], ['Kafka', true, '已存在，将跳过']]);
  assert.equal(await page.textContent('#composer-submit'), '生成 4');
  // Another category: Kafka is no duplicate there.
  await page.click('#composer .cat-chip');
  await page.click('#floating-menu button.menu-item:has-text("单词")');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'composer-input');
  assert.deepEqual(await page.$$eval('#composer .chip.dup', (cs) => cs.length), 0);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('glossary_ui_v1')).composerCategory), 'word');

  await input.fill('Raft\nPaxos');
  await input.press('Enter');
  assert.equal(await input.inputValue(), '', 'the input is emptied at once');
  await idle();
  await page.waitForFunction(() => document.querySelectorAll('#sidebar .cat[data-cat="word"] .item').length === 2);
  const r = await page.evaluate(() => ({
    terms: window.app.state.terms.map((e) => [e.term, e.categoryId]),
    open: document.querySelector('#sidebar .cat[data-cat="word"]').classList.contains('open'),
    title: document.querySelector('#result .detail-title')?.textContent,
    focus: document.activeElement.id,
  }));
  assert.deepEqual(r.terms.sort(), [['Kafka', 'term'], ['Paxos', 'word'], ['Raft', 'word']]);
  assert.equal(r.open, true, 'the new entries\' section is opened');
  assert.equal(r.title, await page.evaluate(() => window.app.state.terms.find((e) => e.id === window.app.state.ui.selectedId).term), 'the new entry selected by the job is shown');
  assert.equal(r.focus, 'composer-input');
  assert.deepEqual((await sidebarRows()).filter((x) => x[0] !== 'Kafka').map((x) => x[0]).sort(), ['Paxos', 'Raft']);
  assert.equal(s.log({ route: 'chat' }).length, 2);
  assert.deepEqual(errors(), []);
});

test('the live status counts streamed characters in one text node, without a redraw per chunk', async () => {
  const errors = await open();
  const text = '<think>先想一想</think>### 定义\n**Raft** 是一种`共识`算法。\n\n### 通俗解释\n大家投票选一个领头的。';
  // A long first-byte pause, so the waiting view is still up when the test reads it on a loaded machine.
  s.script([{ match: 'Raft', text, chunks: 24, delayMs: 40, firstByteDelayMs: 2000 }]);
  await page.evaluate(() => {
    window.seen = [];
    window.deltas = 0;
    window.addEventListener('nv:delta', () => {
      window.deltas += 1;
      const line = document.getElementById('live-status');
      window.seen.push({ node: line && line.firstChild, text: line && line.textContent, draws: window.draws });
    });
    window.gen.generateFromText('Raft');
  });
  await page.waitForSelector('#result .detail.streaming #live-status');
  const waiting = await page.evaluate(() => ({
    title: document.querySelector('#result .detail-title').textContent,
    line: document.querySelector('#result .detail-meta').textContent,
    bars: [...document.querySelectorAll('#result .sk-bar')].map((b) => b.style.width),
    status: document.getElementById('live-status').textContent,
  }));
  assert.deepEqual(waiting.bars, ['92%', '78%', '86%', '54%']);
  assert.equal(waiting.title, 'Raft');
  assert.equal(waiting.line, '术语 · 生成中…');
  assert.match(waiting.status, /^模型正在思考… · \d+s$/);
  await idle();
  const r = await page.evaluate(() => ({
    deltas: window.deltas,
    sameNode: window.seen.every((x) => x.node && x.node === window.seen[0].node),
    texts: window.seen.map((x) => x.text),
    draws: window.seen.map((x) => x.draws),
    title: document.querySelector('#result .detail-title').textContent,
    body: document.querySelector('#result .field-body').textContent,
  }));
  assert.ok(r.deltas >= 20, `deltas: ${r.deltas}`);
  assert.ok(r.sameNode, 'every chunk rewrote the same text node');
  assert.equal(r.draws.at(-1) - r.draws[0], 0, 'no full redraw while the chunks came in');
  const counts = r.texts.map((x) => Number((x.match(/已输出 (\d+) 字/) || [0, 0])[1]));
  const tail = counts.slice(-8);
  assert.ok(tail.every((n, i) => i === 0 || n >= tail[i - 1]) && tail.at(-1) > tail[0], 'the count grows with the text: ' + counts.join(','));
  assert.ok(r.texts.some((x) => /^模型正在思考… · \d+s$/.test(x)), 'nothing to show while the model thinks');
  // The last count is the cleaned text: no thinking, no heading marks, bold marks or backquotes.
  const clean = '定义\nRaft 是一种共识算法。\n\n通俗解释\n大家投票选一个领头的。';
  assert.equal(counts.at(-1), clean.length);
  assert.match(r.texts.at(-1), /^生成中… 已输出 \d+ 字 · \d+s$/);
  assert.equal(r.title, 'Raft', 'the stored entry replaces the waiting view');
  assert.equal(r.body, 'Raft 是一种共识算法。');
  assert.deepEqual(errors(), []);
});

test('typed text survives background redraws; Enter while an input method composes does not submit', async () => {
  const errors = await open({ terms: [entry('a', 'Alpha', 'term', { 定义: '原文', 案例: '例子' })], ui: { selectedId: 'a' } });
  const input = page.locator('#composer-input');
  await input.click();
  await input.pressSequentially('半个');
  await page.evaluate(() => { window.app.render(); window.app.setTheme('dark'); window.app.render(); });
  assert.equal(await input.inputValue(), '半个');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'composer-input', 'the focus stays');
  await input.pressSequentially('词');
  assert.equal(await input.inputValue(), '半个词', 'typing goes on where it was');

  const enters = [{ isComposing: true }, { keyCode: 229 }];
  for (const extra of enters) {
    await page.evaluate((extra) => {
      const ev = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, isComposing: !!extra.isComposing });
      if (extra.keyCode) Object.defineProperty(ev, 'keyCode', { value: extra.keyCode });
      document.getElementById('composer-input').dispatchEvent(ev);
    }, extra);
  }
  assert.equal(await input.inputValue(), '半个词');
  assert.equal(await page.evaluate(() => window.app.state.job), null, 'no job started');
  // The composer hides during a search and comes back with its text.
  await page.evaluate(() => { window.app.state.ui.keyword = 'x'; window.app.render(); });
  assert.equal(await page.evaluate(() => document.getElementById('composer').hidden), true);
  await page.evaluate(() => { window.app.state.ui.keyword = ''; window.app.render(); });
  assert.equal(await input.inputValue(), '半个词');
  await input.press('Escape');
  assert.equal(await input.inputValue(), '');

  // An edit draft survives the redraws of a running job.
  await page.click('#result .detail-actions .btn-primary');
  const area = page.locator('#edit-form textarea[data-field="定义"]');
  await area.click();
  await area.press('End');
  await area.pressSequentially('，加上');
  await page.evaluate(() => { window.app.render(); window.app.render(); });
  await area.pressSequentially('更多');
  await page.fill('#edit-term', 'Alpha2');
  await page.evaluate(() => window.app.render());
  assert.equal(await area.inputValue(), '原文，加上更多');
  assert.equal(await page.inputValue('#edit-term'), 'Alpha2');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('composer')).display), 'none', 'the composer hides while editing');
  await page.click('#edit-form .btn-ghost');
  assert.equal(await page.$('#edit-form'), null);
  assert.equal(await page.evaluate(() => window.app.state.terms[0].fields.定义), '原文', 'cancel drops the draft');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('composer')).display), 'block');
  assert.deepEqual(errors(), []);
});

test('edit and rename (duplicates and empty names refused), language versions, translation, category moves', async () => {
  const bi = { 定义: '中文定义', 通俗解释: '中文解释' };
  const en = { Definition: 'English definition', 'Plain explanation': 'English plain' };
  const errors = await open({
    terms: [
      entry('a', 'Alpha', 'term', bi, { versions: { zh: bi, en }, versionMeta: { en: { origin: 'translated', ms: 900, usage: { prompt_tokens: 5, completion_tokens: 7, total_tokens: 12 } } }, usage: { prompt_tokens: 1, completion_tokens: 2, total_tokens: 9 } }),
      entry('b', 'Beta'),
      entry('w', 'Alpha', 'word'),
      entry('z', 'Zeta', 'word'),
    ],
    ui: { selectedId: 'a', expanded: { term: true } },
  });
  // Viewing: the switch shows both versions; English shows the English fields and the translation's figures.
  assert.deepEqual(await page.$$eval('#result .lang-btn', (bs) => bs.map((b) => [b.textContent, b.classList.contains('on')])), [['中', true], ['EN', false]]);
  assert.match(await page.textContent('#result .detail-stats'), /创建用时 1\.2 秒.*消耗 9.*部分数据/);
  await page.click('#result .lang-btn:has-text("EN")');
  assert.deepEqual(await page.$$eval('#result .field-body', (bs) => bs.map((b) => b.textContent)), ['English definition', 'English plain']);
  assert.match(await page.textContent('#result .detail-stats'), /翻译用时 900 毫秒.*消耗 12.*精确值.*↑5 ↓7/);
  assert.equal(await page.evaluate(() => window.app.state.ui.viewLang), 'en');

  // Editing the English version leaves the Chinese fields alone.
  await page.click('#result .detail-actions .btn-primary');
  assert.deepEqual(await page.$$eval('#edit-form [data-field]', (cs) => cs.map((c) => c.getAttribute('data-field'))), ['Definition', 'Plain explanation']);
  await page.fill('#edit-form [data-field="Definition"]', '  Edited English  ');
  await page.fill('#edit-term', ' Beta ');
  await page.click('#edit-form .btn-primary');
  assert.equal(await page.textContent('#edit-term-err'), '这个分类里已经有同名词条了');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'edit-term');
  assert.equal(await page.inputValue('#edit-form [data-field="Definition"]'), '  Edited English  ', 'the form keeps what was typed');
  await page.fill('#edit-term', '   ');
  await page.click('#edit-form .btn-primary');
  assert.equal(await page.textContent('#edit-term-err'), '词条名不能为空');
  await page.fill('#edit-term', 'Alpha Prime');
  await page.click('#edit-form .btn-primary');
  assert.equal(await page.$('#edit-form'), null);
  assert.equal(await toastText(), '已保存');
  const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('glossary_terms_v1')).find((e) => e.id === 'a'));
  assert.equal(saved.term, 'Alpha Prime');
  assert.deepEqual(saved.versions.en, { Definition: 'Edited English', 'Plain explanation': 'English plain' });
  assert.deepEqual(saved.fields, bi);
  assert.ok(saved.updatedAt > T0);
  assert.equal(await page.textContent('#result .detail-title'), 'Alpha Prime');
  assert.ok((await sidebarRows()).some(([t, on]) => t === 'Alpha Prime' && on));

  // A move into a category holding the same name is refused; another move goes through.
  await page.evaluate(() => { window.app.saveEditedFields('a', {}, null, 'Alpha'); window.app.select('w'); });
  await page.click('#result .cat-chip');
  await page.click('#floating-menu button.menu-item:has-text("术语")');
  assert.match(await toastText(), /「Alpha」在这个分类下已经有了/);
  assert.equal(await page.evaluate(() => window.app.state.terms.find((e) => e.id === 'w').categoryId), 'word');
  await page.click('#result .cat-chip');
  await page.click('#floating-menu button.menu-item:has-text("概念")');
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('glossary_terms_v1')).find((e) => e.id === 'w').categoryId), 'concept');
  assert.match(await page.textContent('#result .cat-chip'), /概念/);

  // A Chinese entry under the English interface offers a translation; afterwards the switch shows both.
  await page.evaluate(() => { window.app.setLanguage('en'); window.app.select('b'); });
  assert.match(await page.textContent('#result .lang-hint'), /This entry is in Chinese/);
  await page.click('#result .lang-hint button');
  await page.waitForFunction(() => !document.querySelector('#result .lang-hint'));
  assert.deepEqual(await page.$$eval('#result .lang-btn', (bs) => bs.map((b) => [b.textContent, b.classList.contains('on')])), [['中', false], ['EN', true]]);
  assert.deepEqual(await page.$$eval('#result .field-label', (ls) => ls.map((l) => l.textContent)), ['Definition']);
  await page.click('#result .lang-btn:has-text("中")');
  assert.deepEqual(await page.$$eval('#result .field-body', (bs) => bs.map((b) => b.textContent)), ['Beta 的定义']);
  await page.evaluate(() => window.app.select('z'));
  await page.evaluate(() => window.app.select('b'));
  assert.equal(await page.$eval('#result .lang-btn.on', (b) => b.textContent), 'EN', 'another entry resets the version shown');
  assert.deepEqual(errors(), []);
});

test('search: hits in the content pane with highlighted snippets, the sidebar whole; no hits offers generation', async () => {
  const errors = await open({
    terms: [
      entry('m', 'monkey', 'word', { 定义: '一种动物。' }),
      entry('k', 'Keyboard', 'product', { 定义: '输入设备，每个 key 对应一个字符。' + '很长的说明，'.repeat(20) + '再提 KEY 一次。' }),
      entry('a', 'API key', 'term', { 定义: 'An API key identifies   the\ncaller.' }),
      entry('o', 'Other', 'term', { 定义: '无关' }, { versions: { zh: { 定义: '无关' }, en: { Definition: 'mentions key in English only' } } }),
    ],
    ui: { expanded: { term: true, word: true, product: true } },
  });
  const rowsBefore = await sidebarRows();
  await page.evaluate(() => { window.app.state.ui.keyword = 'key'; window.app.render(); });
  const r = await page.evaluate(() => ({
    title: document.querySelector('.sv-title').textContent,
    items: [...document.querySelectorAll('.sv-item')].map((i) => ({
      name: i.querySelector('.sv-name').innerHTML,
      cat: i.querySelector('.sv-cat').textContent,
      snip: i.querySelector('.sv-snip').textContent,
      marks: [...i.querySelectorAll('.sv-snip mark')].map((m) => m.textContent),
    })),
    composerHidden: document.getElementById('composer').hidden,
  }));
  assert.equal(r.title, '找到 4 条匹配「key」');
  assert.deepEqual(r.items.map((i) => i.name), ['<mark>Key</mark>board', 'API <mark>key</mark>', 'mon<mark>key</mark>', 'Other']);
  assert.deepEqual(r.items.map((i) => i.cat), ['产品/公司', '术语', '单词', '术语']);
  assert.match(r.items[0].snip, /^输入设备，每个 key 对应一个字符。很长的说明，.*…$/);
  assert.deepEqual(r.items[0].marks, ['key']);
  assert.equal(r.items[1].snip, 'An API key identifies the caller.…', 'white space runs made one space');
  assert.equal(r.items[2].snip, '一种动物。', 'no field holds the keyword: the first field, no ellipsis');
  assert.equal(r.composerHidden, true);
  assert.deepEqual(await sidebarRows(), rowsBefore, 'the sidebar stays whole');
  // A keyword of spaces is no search.
  await page.evaluate(() => { window.app.state.ui.keyword = '   '; window.app.render(); });
  assert.equal(await page.$('.search-view'), null);
  // A hit opens its entry and ends the search.
  await page.evaluate(() => { window.app.state.ui.keyword = 'KEY'; window.app.render(); });
  await page.click('.sv-item:has-text("API")');
  assert.equal(await page.textContent('#result .detail-title'), 'API key');
  assert.equal(await page.evaluate(() => window.app.state.ui.keyword), '');

  // Closing the search empties the field and its filled mark; "try another keyword" focuses the field.
  await page.evaluate(async () => {
    const field = document.getElementById('search');
    field.value = 'key';
    field.closest('.combo-search').classList.add('has-value');
    document.getElementById('search-clear').hidden = false;
    window.app.state.ui.keyword = 'key';
    (await import('/js/ui/search.js')).closeSearch();
  });
  assert.deepEqual(await page.evaluate(() => [document.getElementById('search').value, document.querySelector('.combo-search').classList.contains('has-value'),
    document.getElementById('search-clear').hidden, JSON.parse(localStorage.getItem('glossary_ui_v1')).keyword, !!document.querySelector('.search-view')]), ['', false, true, '', false]);
  await page.evaluate(() => { window.app.state.ui.keyword = 'nothing here'; window.app.render(); });
  await page.click('.sv-actions .btn-line');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');

  // No hits: the empty view generates the keyword in the composer's category.
  await page.evaluate(() => { window.app.state.ui.composerCategory = 'concept'; window.app.state.ui.keyword = ' 零知识证明 '; window.app.render(); });
  assert.equal(await page.textContent('.sv-title'), '没有找到「零知识证明」');
  assert.match(await page.textContent('.sv-empty'), /本地词库里还没有这个词/);
  await page.click('.sv-empty .btn-primary');
  await idle();
  const made = await page.evaluate(() => window.app.state.terms.find((e) => e.term === '零知识证明'));
  assert.equal(made.categoryId, 'concept');
  assert.equal(await page.evaluate(() => window.app.state.ui.keyword), '');
  assert.equal(await page.textContent('#result .detail-title'), '零知识证明');
  assert.deepEqual(errors(), []);
});

test('statistics show the counts', async () => {
  const today = new Date().toISOString();
  const old = new Date(Date.now() - 8 * 86400000).toISOString();
  const errors = await open({
    terms: [
      entry('a', 'A', 'term', { 定义: 'x' }, { createdAt: today, usage: { total_tokens: 100 }, versions: { zh: { 定义: 'x' }, en: { Definition: 'y' } } }),
      entry('b', 'B', 'term', { 定义: 'x' }, { createdAt: old, usage: { total_tokens: 0, prompt_tokens: 30, completion_tokens: 12 } }),
      entry('c', 'C', 'word', { 定义: 'x' }, { createdAt: today, usage: { prompt_tokens: 5 } }),
      entry('d', 'D', 'gone', { 定义: 'x' }, { createdAt: old }),
    ],
    articles: [{ id: 'p', title: 'P', text: 't', createdAt: today }],
  });
  await page.evaluate(async () => (await import('/js/ui/stats.js')).openStats());
  const r = await page.evaluate(() => ({
    title: document.querySelector('.modal-head').textContent,
    wide: document.querySelector('.modal').classList.contains('modal--wide'),
    cards: [...document.querySelectorAll('.stat-cell')].map((c) => [c.children[0].textContent, c.children[1].textContent]),
    bars: [...document.querySelectorAll('.bar-row')].slice(0, 3).map((b) => [b.querySelector('.bar-name').textContent, b.querySelector('.bar-fill').style.width, b.querySelector('.bar-num').textContent]),
    kv: [...document.querySelectorAll('.kv > span')].map((x) => x.textContent),
    foot: [...document.querySelectorAll('.modal-foot button')].map((b) => b.textContent),
  }));
  assert.equal(r.title, '统计');
  assert.ok(r.wide);
  assert.deepEqual(r.cards, [['4', '词条总数'], ['3', '已用分类'], ['1', '已翻译'], ['142', '累计 token']]);
  assert.deepEqual(r.bars, [['术语', '100%', '2'], ['单词', '50%', '1'], ['缩写', '0%', '0']]);
  assert.deepEqual([r.kv[0], r.kv[2], r.kv[3], r.kv[4], r.kv[5], r.kv[6], r.kv[7]], ['本地占用', '文章', '1', '本周新增', '2', '存储后端', '浏览器本地存储']);
  assert.match(r.kv[1], /^\d+\.\d MB$/);
  assert.ok(r.foot.includes('关闭'));
  await page.click('.modal-foot button:has-text("关闭")');
  assert.equal(await page.$('.modal-dialog'), null);
  assert.deepEqual(errors(), []);
});

test('sidebar: folders and articles created, moved and deleted; entry deletion; unknown categories; the storage meter', async () => {
  const art = (id, title, extra = {}) => ({ id, title, url: '', text: title + ' text', layoutText: '', plainText: '', preserveLines: false, chars: 10, termCount: 0, createdAt: T0, lastUsedAt: T0, folderId: null, ...extra });
  const errors = await open({
    terms: [entry('a', 'Alpha'), entry('g', 'Ghost', 'synced-cat')],
    articles: [art('p1', 'Paper one', { termCount: 3, url: 'https://e.com/1' }), art('p2', 'Paper two', { folderId: 'deleted-folder' })],
    ui: { expanded: { 'synced-cat': true } },
  });
  const articleList = () => page.evaluate(() => {
    const sec = document.querySelector('#sidebar .art-sec');
    return {
      folders: [...sec.querySelectorAll('.art-folder')].map((f) => [f.querySelector('.fname').textContent, f.querySelector('.fcount').textContent, [...f.querySelectorAll('.art-row .t')].map((t) => t.textContent)]),
      sub: !!sec.querySelector('.art-sublabel'),
      unfiled: [...sec.querySelectorAll(':scope > .cat-body > .art-row .t')].map((t) => t.textContent),
      count: sec.querySelector('.cat-head .count').textContent,
    };
  });
  assert.deepEqual(await articleList(), { folders: [], sub: false, unfiled: ['Paper one', 'Paper two'], count: '2' }, 'an article whose folder is gone is unfiled');
  assert.equal(await page.$eval('#sidebar .art-row[data-id="p1"] .m', (m) => m.textContent), '3 个词 · 2024-3-1');
  assert.match(await page.$eval('#sidebar .art-row[data-id="p1"]', (r) => r.title), /^https:\/\/e\.com\/1 — 左键打开 · 右键管理$/);

  // Unknown category: its own section after the known ones, with the star.
  const last = await page.evaluate(() => {
    const cats = [...document.querySelectorAll('#sidebar .cat:not(.art-sec)')];
    const c = cats.at(-1);
    return [c.dataset.cat, c.querySelector('.name').textContent, c.querySelector('.item .t').textContent];
  });
  assert.deepEqual(last, ['synced-cat', 'synced-cat', 'Ghost']);

  // New folder from the article menu: created and the article moved into it.
  await page.click('#sidebar .art-row[data-id="p1"]', { button: 'right' });
  const items = await page.$$eval('#floating-menu > button', (bs) => bs.map((b) => b.textContent));
  assert.deepEqual(items, ['移动到', '\u3000未归类', '＋ 新建文件夹', '🗑 删除文章']);
  await page.click('#floating-menu button:has-text("新建文件夹")');
  await page.fill('.modal-dialog input', '论文');
  await page.press('.modal-dialog input', 'Enter');
  assert.equal(await toastText(), '文件夹已创建');
  assert.deepEqual(await articleList(), { folders: [['论文', '1', ['Paper one']]], sub: true, unfiled: ['Paper two'], count: '2' });

  // Move the other article into the folder, then the first one out of it.
  await page.click('#sidebar .art-row[data-id="p2"]', { button: 'right' });
  await page.click('#floating-menu button:has-text("📁 论文")');
  assert.equal(await toastText(), '已移动');
  assert.deepEqual((await articleList()).folders, [['论文', '2', ['Paper one', 'Paper two']]]);
  await page.click('#sidebar .art-row[data-id="p1"]', { button: 'right' });
  assert.equal(await page.$('#floating-menu button:has-text("📁 论文")'), null, 'the folder holding it is not offered');
  await page.click('#floating-menu button:has-text("未归类")');
  assert.deepEqual(await articleList(), { folders: [['论文', '1', ['Paper two']]], sub: true, unfiled: ['Paper one'], count: '2' });

  // Rename, close and delete the folder; its article goes back to unfiled.
  await page.click('#sidebar .art-folder-head', { button: 'right' });
  await page.click('#floating-menu button:has-text("重命名文件夹")');
  await page.fill('.modal-dialog input', '读过的');
  await page.click('.modal-dialog .btn-primary');
  assert.equal((await articleList()).folders[0][0], '读过的');
  await page.click('#sidebar .art-folder-head');
  assert.equal(await page.$eval('#sidebar .art-folder', (f) => f.classList.contains('open')), false);
  await page.click('#sidebar .art-folder-head', { button: 'right' });
  await page.click('#floating-menu button:has-text("删除文件夹")');
  assert.match(await page.textContent('.modal-body'), /删除「读过的」？里面的文章会回到「未归类」/);
  await page.click('.modal-dialog .btn-danger-solid');
  assert.equal(await toastText(), '文件夹已删除');
  assert.deepEqual(await articleList(), { folders: [], sub: false, unfiled: ['Paper one', 'Paper two'], count: '2' });

  // Delete an article.
  await page.click('#sidebar .art-row[data-id="p2"]', { button: 'right' });
  await page.click('#floating-menu button:has-text("删除文章")');
  assert.equal(await page.textContent('.modal-body'), '确定删除「Paper two」？删除后无法恢复。');
  await page.click('.modal-dialog .btn-danger-solid');
  assert.equal(await toastText(), '文章已删除');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('glossary_articles_v1')).map((a) => a.id)), ['p1']);

  // The folder limit: the 41st folder is refused.
  await page.evaluate(() => localStorage.setItem('glossary_art_folders_v1', JSON.stringify(Array.from({ length: 40 }, (_, i) => ({ id: 'f' + i, name: 'F' + i, createdAt: '2024-01-01T00:00:00.000Z' })))));
  await page.evaluate(() => window.app.render());
  await page.click('#sidebar .art-add');
  await page.fill('.modal-dialog input', 'one more');
  await page.press('.modal-dialog input', 'Enter');
  assert.equal(await toastText(), '文件夹数量已达上限');
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('glossary_art_folders_v1')).length), 40);

  // Delete an entry through its context menu (scrolled into view first: scrolling closes a menu).
  await page.locator('#sidebar .cat[data-cat="synced-cat"] .item').scrollIntoViewIfNeeded();
  await frames(page);
  await page.click('#sidebar .cat[data-cat="synced-cat"] .item', { button: 'right' });
  await page.click('#floating-menu button:has-text("删除")');
  assert.equal(await page.textContent('.modal-head'), '删除「Ghost」？');
  await page.click('.modal-dialog .btn-danger-solid');
  assert.equal(await toastText(), '已删除');
  assert.equal(await page.$('#sidebar .cat[data-cat="synced-cat"]'), null);

  // The storage meter: 4 MiB is 80 % with the warning; never above 100 %.
  const meter = (bytes) => page.evaluate(async (bytes) => {
    const { Store } = await import('/js/core/store.js');
    const real = Store.usageBytes;
    Store.usageBytes = () => bytes;
    window.app.render();
    Store.usageBytes = real;
    const foot = document.querySelector('.sidebar-foot');
    return [foot.classList.contains('warn'), foot.querySelector('.meter > i').style.width, foot.querySelector('.side-usage').textContent, !foot.querySelector('.side-warn').hidden];
  }, bytes);
  assert.deepEqual(await meter(4 * 1024 * 1024), [true, '80%', '已用 4.00 MB / 5 MB · 浏览器本地存储', true]);
  assert.deepEqual((await meter(9 * 1024 * 1024)).slice(0, 2), [true, '100%']);
  assert.deepEqual((await meter(1024)).slice(0, 2).concat((await meter(1024))[3]), [false, '0%', false]);
  assert.deepEqual(errors(), []);
});

test('sidebar groups and cross-links: a closed group opens for the selected entry; links skip code and headings', async () => {
  const now = new Date().toISOString();
  const errors = await open({
    terms: [
      entry('k', 'Kafka', 'term', { 定义: '## Kafka 与 Raft\n用 Raft 而不是 ZK。`Raft` 在代码里，[Raft](https://raft.github.io) 是链接。\n\n```\nRaft\n```\nRaftify 和 Kafka 自己都不链接。' }, { updatedAt: now }),
      entry('r', 'Raft', 'concept', { 定义: '共识算法。' }),
    ],
    ui: { selectedId: 'k', expanded: { term: true }, collapsedGroups: { 'term:today': true } },
  });
  assert.equal(await page.$eval('#sidebar .cat[data-cat="term"] .tg', (g) => g.classList.contains('open')), true, 'shown open for the selected entry');
  assert.deepEqual(await sidebarRows(), [['Kafka', true]]);
  const links = await page.$$eval('#result a.term-link', (as) => as.map((a) => [a.textContent, a.dataset.termId, a.title, a.getAttribute('href'), a.parentElement.tagName]));
  assert.deepEqual(links, [['Raft', 'r', 'Raft', '#', 'P']], 'only the plain-text mention');
  await page.click('#result a.term-link');
  assert.equal(await page.textContent('#result .detail-title'), 'Raft');
  assert.equal(await page.evaluate(() => location.hash), '', 'the navigation is cancelled');
  // Another entry selected: the user's closed group stays closed.
  assert.equal(await page.$eval('#sidebar .cat[data-cat="term"] .tg', (g) => g.classList.contains('open')), false);
  assert.deepEqual(errors(), []);
});

test('entry view: the error block, the source chip, copy, the font-size steps, deletion, opening at the top', async () => {
  const long = Array.from({ length: 40 }, (_, i) => '第 ' + i + ' 段。').join('\n\n');
  const errors = await open({
    terms: [
      entry('f', 'Broken', 'term', {}, { error: 'no_template' }),
      entry('p', '一段话', 'passage', { 这段话在说什么: '讲的是缓存。', 来源: '《设计数据密集型应用》', 关键概念: '缓存' }),
      entry('l', 'Long', 'term', { 定义: long, 案例: '例' }),
    ],
    ui: { selectedId: 'f', expanded: { term: true } },
    config: { fontScale: 3 },
  });
  assert.equal(await page.textContent('#result .detail-body'), '⚠ 生成失败：模型没有按模板输出（缺少 ### 标题）');
  assert.equal(await page.$$eval('#result .field', (f) => f.length), 0);
  assert.deepEqual(await page.$eval('#sidebar .item[data-id="f"]', (r) => [r.classList.contains('badge-err'), r.querySelector('.m').textContent.endsWith(' · 失败')]), [true, true]);

  await page.evaluate(() => window.app.select('p'));
  assert.equal(await page.textContent('#result .detail-source'), '来自《《设计数据密集型应用》》');
  assert.deepEqual(await page.$$eval('#result .field-label', (ls) => ls.map((l) => l.textContent)), ['这段话在说什么', '关键概念']);
  await page.evaluate(() => {
    window.copied = null;
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t) => { window.copied = t; } } });
  });
  await page.click('#result .detail-actions button:has-text("复制")');
  await page.waitForFunction(() => window.copied !== null);
  assert.equal(await page.evaluate(() => window.copied), '# 一段话\n\n## 这段话在说什么\n\n讲的是缓存。\n\n## 来源\n\n《设计数据密集型应用》\n\n## 关键概念\n\n缓存');
  assert.equal(await toastText(), '已复制');

  // Font size: step 3 of 0..4; two quick clicks move two steps; the ends disable their button.
  const scale = () => page.evaluate(() => [getComputedStyle(document.querySelector('#result .detail')).getPropertyValue('--read-scale'),
    document.querySelectorAll('#result .fsdots i.on').length, ...[...document.querySelectorAll('#result .fsbtn')].map((b) => b.disabled)]);
  assert.deepEqual(await scale(), ['1.06', 4, false, false]);
  await page.click('#result .fsbtn:has-text("+")');
  assert.deepEqual(await scale(), ['1.12', 5, false, true]);
  await page.click('#result .fsbtn:has-text("−")');
  await page.click('#result .fsbtn:has-text("−")');
  await page.click('#result .fsbtn:has-text("−")');
  await page.click('#result .fsbtn:has-text("−")');
  assert.deepEqual(await scale(), ['0.88', 1, true, false]);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('glossary_config_v1')).fontScale), 0);

  // A long entry scrolled down; another entry opens at its top, a redraw keeps the position.
  await page.evaluate(() => window.app.select('l'));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
  await page.evaluate(() => { document.getElementById('pane-scroll').scrollTop = 600; window.app.render(); });
  assert.equal(await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(document.getElementById('pane-scroll').scrollTop)))), 600);
  await page.evaluate(() => window.app.select('p'));
  assert.equal(await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(document.getElementById('pane-scroll').scrollTop)))), 0);

  // Deleting from the entry view asks first.
  await page.click('#result .detail-actions .btn-danger');
  assert.equal(await page.textContent('.modal-head'), '删除「一段话」？');
  await page.click('.modal-dialog .btn-ghost');
  assert.equal(await page.evaluate(() => window.app.state.terms.length), 3);
  await page.click('#result .detail-actions .btn-danger');
  await page.click('.modal-dialog .btn-danger-solid');
  assert.equal(await page.evaluate(() => window.app.state.terms.map((e) => e.id).join()), 'f,l');
  assert.equal(await page.$('#result .detail'), null, 'nothing selected: the pane is left to the home panel');
  assert.deepEqual(errors(), []);
});

test('the sidebar kept between redraws always equals one drawn from scratch', async () => {
  const day = 86400000;
  const at = (d) => new Date(Date.now() - d * day).toISOString();
  const terms = Array.from({ length: 60 }, (_, i) => entry('e' + i, 'T' + i, ['term', 'word', 'code', 'lost-cat'][i % 4], { 定义: 'x' },
    { updatedAt: at([0, 2, 9, 40, 400][i % 5]), viewCount: i % 3, error: i % 11 === 0 ? 'parse' : null }));
  const errors = await open({ terms, ui: { expanded: { term: true, word: true } } });
  const r = await page.evaluate(async () => {
    const { state, render, select, removeTerm, saveEditedFields, setLanguage, setCategoryOf } = window.app;
    const st = await import('/js/core/state.js');
    const art = await import('/js/core/articles.js');
    let seed = 5;
    const rnd = (n) => (seed = (seed * 48271) % 2147483647) % n;
    const pick = () => state.terms[rnd(state.terms.length)];
    const ops = [
      () => select(pick().id),
      () => { const cats = ['term', 'word', 'code', 'lost-cat', 'abbr']; const c = cats[rnd(cats.length)]; state.ui.expanded = { ...state.ui.expanded, [c]: !state.ui.expanded[c] }; render(); },
      () => { const g = ['term:today', 'term:week', 'word:month', 'word:older', 'code:today'][rnd(5)]; state.ui.collapsedGroups = { ...state.ui.collapsedGroups, [g]: !state.ui.collapsedGroups?.[g] }; render(); },
      () => saveEditedFields(pick().id, { 定义: 'y' + rnd(9) }, null, 'N' + rnd(1000)),
      () => removeTerm(pick().id),
      () => { st.addTerm({ term: 'New' + rnd(1000), categoryId: 'term', fields: { 定义: 'z' } }); st.saveTerms(); render(); },
      () => setLanguage(rnd(2) ? 'en' : 'zh'),
      () => setCategoryOf(pick().id, ['term', 'word', 'concept'][rnd(3)]),
      () => { state.ui.view = rnd(2) ? 'reader' : null; state.ui.activeArticleId = art.listArticles()[0]?.id ?? null; render(); },
      () => { art.addArticle({ title: 'A' + rnd(100), text: 'text ' + rnd(100), termCount: rnd(3) }); render(); },
      () => { const f = art.addFolder('F' + rnd(10)); const a = art.listArticles()[rnd(3)]; if (f && a) art.moveArticle(a.id, f.id); render(); },
      () => { const f = art.listFolders()[0]; if (f) art.removeFolder(f.id); render(); },
      () => { const t = pick(); t.viewCount = (t.viewCount || 0) + 1; render(); },
      () => render(),
      // The selection moves into a group the user closed (shown open for it), and out again.
      () => {
        state.ui.collapsedGroups = { ...state.ui.collapsedGroups, 'term:today': true };
        render();
        const today = state.terms.filter((t) => t.categoryId === 'term' && st.groupKey(t.updatedAt) === 'today');
        if (today.length) select(today[rnd(today.length)].id);
      },
    ];
    const clean = (html) => html.replace(/ data-nav="[^"]*"/g, '');
    const mismatches = [];
    for (let i = 0; i < 120; i++) {
      const op = rnd(ops.length);
      ops[op]();
      const kept = clean(document.getElementById('sidebar').innerHTML);
      // A sidebar element of its own draws everything anew.
      const old = document.getElementById('sidebar');
      const fresh = old.cloneNode(false);
      old.replaceWith(fresh);
      render();
      const scratch = clean(fresh.innerHTML);
      if (kept !== scratch) mismatches.push({ step: i, op, kept: kept.length, scratch: scratch.length });
    }
    // The selection leaves a group the user closed and comes back into it, nothing else changing.
    state.ui.expanded = { ...state.ui.expanded, term: true };
    state.ui.collapsedGroups = {};
    st.addTerm({ term: 'Today A', categoryId: 'term' });
    st.addTerm({ term: 'Today B', categoryId: 'term' });
    st.addTerm({ term: 'Elsewhere', categoryId: 'word' });
    st.saveTerms();
    const [a, b, w] = state.terms.slice(0, 3).map((t) => t.id).reverse();
    for (const id of [a, b, w]) select(id);
    state.ui.collapsedGroups = { 'term:today': true };
    select(w);
    select(a);
    const kept = clean(document.getElementById('sidebar').innerHTML);
    const old = document.getElementById('sidebar');
    const fresh = old.cloneNode(false);
    old.replaceWith(fresh);
    render();
    if (kept !== clean(fresh.innerHTML)) mismatches.push({ step: 'closed group' });
    return { mismatches, rows: document.querySelectorAll('#sidebar .item').length };
  });
  assert.deepEqual(r.mismatches, []);
  assert.ok(r.rows > 0);
  assert.deepEqual(errors(), []);
});

test('the entry view laid out while idle leaves nothing behind and changes nothing', async () => {
  const errors = await open({ terms: [entry('a', 'Alpha'), entry('b', 'Beta', 'word', { 释义: '**粗** `code`' })], ui: { expanded: { term: true } } });
  const r = await page.evaluate(async () => {
    const { prepareDetail } = await import('/js/ui/detail.js');
    const { state } = window.app;
    const snapshot = () => JSON.stringify([document.body.innerHTML, state.ui, state.terms, { ...localStorage }]);
    const before = snapshot();
    const draws = window.draws;
    prepareDetail();
    const same = snapshot() === before;
    // With no entry to draw it does nothing.
    const terms = state.terms;
    state.terms = [];
    prepareDetail();
    state.terms = terms;
    return { same, redraws: window.draws - draws, empty: snapshot() === before };
  });
  assert.deepEqual(r, { same: true, redraws: 0, empty: true });
  assert.deepEqual(errors(), []);
});
