// The article workbench, the reading view, the Ask popover and the explain-together panel in chromium: the
// whole page (index.html) on browser storage against the loopback stand-in for the relay and the model.
// One file over 600 lines: the cases share one chromium, one stand-in and its scripted answers, and the
// workbench's seeded articles; split, each part would start and seed its own.
import test from 'node:test';
import assert from 'node:assert/strict';
import util from 'node:util';
import {
  startSuite, openSeeded, recordToasts, toastsOf, waitToast as waitToastIn, pageErrors as errorsIn, frames, watchTimers,
  timersRun, pageTurn, watchAnswers, answersRead, K, T0, entryRecord, pauseClock,
} from '../lib/page-suite.mjs';
import { pandocDocx, chromiumPdf, pagedHtml, tempDir } from '../lib/docs.mjs';
import { DOCX_MARKDOWN, DOCX_TEXT, TEXT_PDF_PAGES, TEXT_PDF_TEXT } from '../lib/docread-files.mjs';
import { t } from '../../web/js/core/i18n.js';

const entry = (id, term, categoryId = 'term', fields = { 定义: `${term} 的定义。`, 通俗解释: `${term} 的大白话。` }) =>
  entryRecord(id, term, categoryId, fields);

const ARTICLE = [
  'API gateway 是微服务架构的入口，它把请求转发给后面的服务，并负责鉴权和限流。',
  '每个服务都暴露自己的 API，通过 Kafka 交换事件，用 Redis 做缓存。',
  'Kubernetes 负责调度容器，etcd 保存集群状态。',
].join('\n\n');

// 15 extracted terms; Redis and etcd are already in the dictionary's term category.
const EXTRACTED = ['API gateway', 'API', 'Kafka', 'Redis', 'Kubernetes', 'etcd', '微服务', '鉴权', '限流', '容器', '集群', '缓存', '事件', '调度', '服务网格'];

const suite = await startSuite({ standin: true });
const s = suite.standin;
const browser = suite.browser;

const relayConfig = () => ({ keyMode: 'proxy', relayUrl: s.relayBase('main'), relayFallbacks: [], deviceId: 'dev-reader', language: 'zh' });

// Every text the page's toast is given is recorded (see page-suite).
const setup = (context) => recordToasts(context);

// Loads the page afresh on an empty origin with `seed` (storage key -> value) written first.
async function fresh(page, seed = {}) {
  await openSeeded(page, suite, { seed: { [K.config]: relayConfig(), [K.ui]: { seenSetup: true }, ...seed } });
  await page.waitForFunction(() => document.querySelector('#sidebar .cat'));
}

const { context: mainContext, page } = await suite.newPage();
await setup(mainContext);

const toasts = (p = page) => toastsOf(p);
const statusText = (p = page) => p.textContent('#reader .reader-status');
const stored = (key, p = page) => p.evaluate((k) => JSON.parse(localStorage.getItem(k) || 'null'), key);
const pageErrors = (p = page) => errorsIn(p);

const waitToast = (text, p = page) => waitToastIn(p, text);

// Selects the `nth` occurrence of `needle` in the reading body (text nodes flattened) and lifts the mouse.
async function selectText(needle, nth = 0, p = page) {
  await p.evaluate(async ({ needle, nth }) => {
    const body = document.getElementById('reader-read-body');
    const nodes = [];
    const starts = [];
    let flat = '';
    const w = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let n = w.nextNode(); n; n = w.nextNode()) { nodes.push(n); starts.push(flat.length); flat += n.data; }
    let at = -1;
    for (let k = 0; k <= nth; k++) at = flat.indexOf(needle, at + 1);
    if (at < 0) throw new Error('not in the body: ' + needle);
    const place = (o) => { let i = nodes.length - 1; while (i > 0 && starts[i] > o) i--; return [nodes[i], o - starts[i]]; };
    const r = document.createRange();
    r.setStart(...place(at));
    r.setEnd(...place(at + needle.length));
    // In view first (the scroll it causes has to settle, or it would dismiss the pill).
    const top = r.getBoundingClientRect().top;
    if (top < 60 || top > innerHeight - 120) {
      r.startContainer.parentElement.scrollIntoView({ block: 'center' });
      // Its scroll events are dispatched with the next frame; after two, none is left to come.
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    }
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    body.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  }, { needle, nth });
  await p.waitForSelector('.read-pill-wrap');
}

async function pasteAndRead(text, p = page) {
  await p.click('.composer-import button');
  await p.waitForSelector('#reader-text');
  await p.fill('#reader-text', text);
  await p.click('.reader-readstart');
  await p.waitForSelector('#reader-read-body');
}

test('paste, extract, pick and generate: entries in the library, the article stored, terms marked while reading', async () => {
  s.reset();
  await fresh(page, { [K.terms]: [entry('e-redis', 'Redis'), entry('e-etcd', 'etcd')] });
  await page.click('.composer-import button');
  await page.waitForSelector('#reader-text');
  assert.equal(await page.textContent('.reader-title'), t('readerTitle'));
  assert.equal(await page.isDisabled('.reader-find'), true, 'nothing to extract yet');

  // Typing: the counter and the buttons follow at once, the draft is saved after a pause.
  await page.fill('#reader-text', ARTICLE);
  assert.equal(await page.textContent('.reader-count'), `${ARTICLE.length} / 20,000`);
  assert.equal(await page.isDisabled('.reader-find'), false);
  await page.waitForFunction((k) => (JSON.parse(localStorage.getItem(k) || '{}').readerDraft || '').length > 0, K.ui);
  assert.equal((await stored(K.ui)).readerDraft, ARTICLE);

  s.script([{ match: '文章开始', text: EXTRACTED.map((x) => `${x} | ${x}的一句话说明`).join('\n'), chunks: 6 }]);
  await page.click('.reader-find');
  await page.waitForSelector('#pick-list .pick');
  const extract = s.log({ route: 'chat' })[0];
  assert.match(extract.json.messages[1].content, /API gateway 是微服务架构的入口/);
  assert.match(extract.json.messages[0].content, /最多 12 行/);

  const rows = await page.$$eval('#pick-list .pick', (ls) => ls.map((l) => ({
    term: l.querySelector('.pick-term').textContent,
    checked: l.querySelector('input').checked,
    disabled: l.querySelector('input').disabled,
    badge: l.querySelector('.pick-badge')?.textContent ?? null,
  })));
  assert.deepEqual(rows.map((r) => r.term), EXTRACTED);
  assert.deepEqual(rows.filter((r) => r.disabled).map((r) => [r.term, r.badge]), [['Redis', '已收录'], ['etcd', '已收录']]);
  // 13 can be ticked: the first 12 are, and one toast says at most 12.
  assert.deepEqual(rows.filter((r) => r.checked).map((r) => r.term), EXTRACTED.filter((x) => x !== 'Redis' && x !== 'etcd').slice(0, 12));
  assert.deepEqual(await toasts(), ['一次最多生成 12 条', '找到 15 个术语']);
  assert.equal(await page.textContent('#pick-foot'), '已选 12 个词 · 2 个已收录');
  assert.equal(await page.textContent('#reader-gen'), '生成 12 个词条');
  assert.match(await page.textContent('.reader-cand-count'), /^候选词（15） · \d+ token · \d+\.\d 秒$/);
  // A 13th tick is refused.
  await page.click('#pick-list .pick:has-text("服务网格") input');
  assert.equal(await page.isChecked('#pick-list .pick:has-text("服务网格") input'), false);

  // The article is in the library, marked as the one shown; the draft is gone.
  const [art] = await stored(K.articles);
  assert.deepEqual([art.title, art.termCount, art.text], ['API gateway 是微服务架构的入口，它把请求转发给后面的服务，并负责鉴权和限流。', 15, ARTICLE]);
  const ui = await stored(K.ui);
  assert.deepEqual([ui.view, ui.activeArticleId, ui.readerDraft], ['reader', art.id, '']);
  assert.equal(await page.getAttribute('#sidebar .art-row.active', 'data-id'), art.id);
  assert.ok(await page.isVisible('.reader-del'), 'a stored article can be deleted');

  // Keep three, add one by hand (a second time is a duplicate), generate the four.
  await page.click('.reader-selectall .link-btn:nth-of-type(2)');
  for (const term of ['API gateway', 'Kafka', 'Kubernetes']) await page.click(`#pick-list .pick[title="${term}"] input`);
  await page.fill('#reader-add-input', 'Envoy');
  await page.press('#reader-add-input', 'Enter');
  await page.fill('#reader-add-input', 'envoy');
  await page.click('.reader-add .btn');
  assert.deepEqual((await toasts()).slice(-2), ['已补进列表', '列表里已经有这个词了']);
  assert.equal(await page.textContent('#pick-list .pick[title="Envoy"] .pick-badge'), '手动');
  assert.equal(await page.textContent('#reader-gen'), '生成 4 个词条');
  await page.click('#reader-gen');
  assert.equal(await page.isHidden('#reader'), true, 'the workbench makes way for the job');
  await waitToast('已开始生成 4 条词条');
  await page.waitForFunction(() => window.__toasts.includes('全部完成'), null, { timeout: 20000 });
  const names = (await stored(K.terms)).map((e) => e.term).sort();
  assert.deepEqual(names, ['API gateway', 'Envoy', 'Kafka', 'Kubernetes', 'Redis', 'etcd']);
  assert.equal(await page.textContent('#sidebar .cat[data-cat="term"] .count'), '6');
  // The finished job stays in its panel in the lower right until it is closed.
  await page.click('#job-panel [data-action="close"]');

  // Back to the article from the sidebar: the same picking view, then the reading view with its marks.
  await page.evaluate(() => { document.getElementById('pick-list').__kept = true; });
  await page.click(`#sidebar .art-row[data-id="${art.id}"]`);
  await page.waitForSelector('#pick-list');
  assert.equal(await page.evaluate(() => document.getElementById('pick-list').__kept), true, 'elements reused');
  await page.click('.reader-back');
  await page.click('.reader-readstart');
  await page.waitForSelector('#reader-read-body .read-term');
  const marks = await page.$$eval('#reader-read-body .read-term', (ms) => ms.map((m) => [m.tagName, m.textContent, m.dataset.id || null]));
  const byName = Object.fromEntries((await stored(K.terms)).map((e) => [e.term, e.id]));
  const B = (name, id = byName[name]) => ['BUTTON', name, id];
  const M = (name) => ['MARK', name, null];
  assert.deepEqual(marks, [
    B('API gateway'), M('微服务'), M('鉴权'), M('限流'), // the longer name where both start
    M('API'), B('Kafka'), M('事件'), B('Redis', 'e-redis'), M('缓存'), // the later API alone by the shorter name
    B('Kubernetes'), M('调度'), M('容器'), B('etcd', 'e-etcd'), M('集群'),
  ]);
  // A click on a mark with an entry opens it; the workbench hides.
  await page.click('#reader-read-body button.read-term[data-id="e-redis"]');
  assert.equal(await page.isHidden('#reader'), true);
  assert.equal(await page.textContent('#result .detail-title'), 'Redis');
  assert.deepEqual(pageErrors(), []);
});

test('fetching a page through the relay: a bad address, a page, a failure', async () => {
  s.reset();
  await fresh(page);
  await page.click('.composer-import button');
  await page.fill('#reader-text', '原来的正文');
  await page.fill('#reader-url', 'ftp://example.test/a');
  await page.press('#reader-url', 'Enter');
  assert.equal(await statusText(), '请粘贴以 http:// 或 https:// 开头的链接');
  assert.equal(await page.getAttribute('#reader .reader-status', 'role'), 'alert');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'reader-url');
  assert.equal(s.log({ route: 'fetch' }).length, 0);

  const address = 'HTTPS://example.test/posts/1';
  const text = '  服务网格把服务间通信从业务代码里剥离出来，交给旁路代理处理。\n\nEnvoy 是常见的数据面实现。  ';
  s.setPage(address, { text, title: '  服务网格入门 ', url: 'https://example.test/posts/1' });
  await page.fill('#reader-url', address);
  await page.click('.reader-fetch');
  await page.waitForFunction(() => /已抓取/.test(document.querySelector('#reader .reader-status')?.textContent || ''));
  const got = text.trim();
  assert.equal(await statusText(), `已抓取 ${got.length} 字，检查下方正文后点「找出术语」`);
  assert.equal(await page.inputValue('#reader-text'), got);
  const [req] = s.log({ route: 'fetch' });
  assert.equal(new URLSearchParams(req.query).get('url'), address);
  assert.equal(req.headers['x-device-id'], 'dev-reader');
  // Reading shows the page's title; extraction stores its address.
  s.script([{ match: '文章开始', text: 'Envoy | 数据面代理' }]);
  await page.click('.reader-find');
  await page.waitForSelector('#pick-list .pick');
  assert.equal(await page.textContent('.reader-title'), '服务网格入门');
  const [art] = await stored(K.articles);
  assert.deepEqual([art.url, art.title, art.text], ['https://example.test/posts/1', '服务网格入门', got]);

  // A page the relay cannot fetch: the article stays.
  await page.click('.reader-back');
  await page.fill('#reader-url', 'https://example.test/missing');
  await page.click('.reader-fetch');
  await page.waitForFunction(() => /抓取失败/.test(document.querySelector('#reader .reader-status')?.textContent || ''));
  assert.equal(await statusText(), '抓取失败：' + t('errServer'));
  assert.equal(await page.inputValue('#reader-text'), got);
  assert.equal(await page.isDisabled('.reader-fetch'), false);
  assert.deepEqual(pageErrors(), []);
});

test('a page that never answers is given up after 30 seconds', async () => {
  s.reset();
  const { context, page: p } = await suite.newPage();
  try {
    await setup(context);
    await fresh(p);
    await p.clock.install();
    await p.click('.composer-import button');
    // Time stands still from here; only runFor moves it.
    await pauseClock(p);
    s.script([{ hang: true }], 'fetch');
    await p.fill('#reader-url', 'https://slow.example.test/');
    await p.click('.reader-fetch');
    await s.waitFor((q) => q.route === 'fetch');
    assert.equal(await p.textContent('.reader-fetch'), '正在抓取网页…');
    assert.equal(await p.isDisabled('.reader-fetch'), true);
    assert.equal(await p.isDisabled('.reader-readstart'), true);
    await p.clock.runFor(29_900);
    assert.equal(await statusText(p), '正在抓取网页…');
    await p.clock.runFor(200);
    await p.waitForFunction(() => /抓取失败/.test(document.querySelector('#reader .reader-status')?.textContent || ''));
    assert.equal(await statusText(p), '抓取失败：' + t('genFailed'));
    assert.equal(await p.textContent('.reader-fetch'), '抓取');
    assert.equal(await p.isDisabled('.reader-fetch'), false);
    const req = await s.waitFor((q) => q.route === 'fetch' && q.aborted);
    assert.equal(req.aborted, true, 'the request was abandoned');
  } finally {
    await context.close();
  }
});

test('documents dropped on the workbench: DOCX, PDF, an unknown type and the legacy .doc', async () => {
  const dir = tempDir('vesko-reader-');
  const printer = await browser.newPage();
  const docx = pandocDocx(DOCX_MARKDOWN, dir);
  const pdf = await chromiumPdf(printer, pagedHtml(TEXT_PDF_PAGES));
  await printer.close();
  await fresh(page, { [K.ui]: { seenSetup: true, readerDraft: '打了一半的字' } });
  await page.click('.composer-import button');
  assert.equal(await page.inputValue('#reader-text'), '打了一半的字');
  const drop = (name, b64) => page.evaluate(({ name, b64 }) => {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], name));
    const zone = document.getElementById('reader');
    zone.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
    const marked = zone.classList.contains('dragging');
    const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt });
    zone.dispatchEvent(over);
    zone.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    return { marked, accepted: over.defaultPrevented, after: zone.classList.contains('dragging') };
  }, { name, b64: Buffer.from(b64).toString('base64') });
  const loaded = (name) => page.waitForFunction((name) => (document.querySelector('#reader .reader-status')?.textContent || '').includes('已读取 ' + name), name);

  const d = await drop('笔记.docx', docx);
  assert.deepEqual(d, { marked: true, accepted: true, after: false });
  await loaded('笔记.docx');
  assert.equal(await page.inputValue('#reader-text'), DOCX_TEXT);
  assert.equal(await statusText(), `已读取 笔记.docx · ${DOCX_TEXT.length} 字`);

  // A PDF dropped while reading goes back to the input phase first.
  await page.click('.reader-readstart');
  await page.waitForSelector('#reader-read-body');
  await drop('notes.pdf', pdf);
  await loaded('notes.pdf');
  assert.equal(await page.inputValue('#reader-text'), TEXT_PDF_TEXT);
  assert.equal(await statusText(), `${t('filePdfWarn')} · 已读取 notes.pdf · ${TEXT_PDF_TEXT.length.toLocaleString('zh-CN')} 字`);
  await page.click('.reader-readstart');
  assert.equal(await page.textContent('.reader-title'), 'notes');

  await page.click('.reader-back');
  await drop('data.xyz', Buffer.from('x'));
  assert.equal(await statusText(), '不支持 .xyz 格式');
  await drop('old.doc', Buffer.from('x'));
  await page.waitForFunction(() => /老版二进制/.test(document.querySelector('#reader .reader-status')?.textContent || ''));
  assert.equal(await statusText(), t('fileDocUnsupported'));
  assert.equal(await page.getAttribute('#reader .reader-status', 'role'), 'alert');
  assert.equal(await page.inputValue('#reader-text'), TEXT_PDF_TEXT, 'an unreadable file leaves the text alone');
  // Loaded texts are not the typed draft.
  assert.equal((await stored(K.ui)).readerDraft, '打了一半的字');
  assert.deepEqual(pageErrors(), []);
});

const popState = (p = page) => p.evaluate(() => {
  const pop = document.getElementById('explain-pop');
  const q = (sel) => pop.querySelector(sel)?.textContent ?? null;
  return {
    hidden: pop.hidden,
    kicker: q('.explain-kicker'),
    term: q('.explain-term'),
    source: q('.explain-source'),
    labels: [...pop.querySelectorAll('.explain-label')].map((e) => e.textContent),
    quotes: [...pop.querySelectorAll('.explain-quote')].map((e) => e.textContent),
    acts: [...pop.querySelectorAll('.explain-act')].map((b) => (b.disabled ? '(' + b.textContent + ')' : b.textContent)),
    left: pop.style.left,
    top: pop.style.top,
    err: q('.err-text'),
  };
});

test('the Ask popover: a selection explained by the model, saved as an entry, answered from the library, opened', async () => {
  s.reset();
  await fresh(page);
  await pasteAndRead(ARTICLE);
  await selectText('Kafka');
  const pill = await page.$eval('.read-pill-wrap', (w) => ({ texts: [...w.querySelectorAll('.read-pill')].map((b) => b.textContent), left: w.style.left, top: w.style.top }));
  assert.deepEqual(pill.texts, ['问 Vesko', '＋ 收集']);
  assert.match(pill.left, /^\d+px$/);
  await page.click('.read-pill:not(.add)');
  assert.equal(await page.$('.read-pill-wrap'), null, 'the pill goes');
  await page.waitForFunction(() => document.querySelector('#explain-pop .explain-def'));
  let st = await popState();
  assert.equal(st.hidden, false);
  assert.deepEqual([st.kicker, st.term], ['问 VESKO · 选中文字', 'Kafka']);
  assert.match(st.source, /^云端生成 · [\d,]+ tokens · \d+\.\ds$/);
  assert.deepEqual(st.labels, ['定义', '通俗解释', '例子']);
  assert.deepEqual(st.acts, ['存为词条', '复制']);
  const [chat] = s.log({ route: 'chat' });
  assert.match(chat.json.messages.at(-1).content, /「Kafka」/);

  // Pressing inside keeps it; saving redraws it in place.
  await page.click('#explain-pop .explain-body');
  const where = [st.left, st.top];
  await page.click('#explain-pop .explain-act:has-text("存为词条")');
  await waitToast('已存入词库，可以随时回看');
  st = await popState();
  assert.equal(st.hidden, false);
  assert.deepEqual(st.acts, ['打开词条', '(已在词库)', '复制']);
  assert.deepEqual([st.left, st.top], where, 'not moved after saving');
  const saved = (await stored(K.terms)).find((e) => e.term === 'Kafka');
  assert.equal(saved.categoryId, 'term');
  assert.deepEqual(Object.keys(saved.fields), ['定义', '通俗解释', '案例']);

  // Asked again: the library answers at no cost.
  await page.keyboard.press('Escape');
  assert.equal((await popState()).hidden, true);
  await selectText('Kafka');
  await page.click('.read-pill:not(.add)');
  await page.waitForFunction(() => /词库/.test(document.querySelector('#explain-pop .explain-source')?.textContent || ''));
  st = await popState();
  assert.equal(st.source, '来自你的 Vesko 词库 · 0 token');
  assert.deepEqual(st.acts, ['打开词条', '(已在词库)', '复制']);
  assert.equal(s.log({ route: 'chat' }).length, 1);

  // Dragging the popover past the window's edge stops 4 pixels inside; a resize closes it.
  const head = await page.$('#explain-pop .explain-kicker');
  const box = await head.boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down();
  await page.mouse.move(-400, -400, { steps: 3 });
  await page.mouse.up();
  st = await popState();
  assert.deepEqual([st.left, st.top], ['4px', '4px']);
  assert.equal(await page.evaluate(() => document.getElementById('explain-pop').classList.contains('dragging')), false);

  // A passage, answered late: closing meanwhile drops the answer (seen once the page has read it whole).
  await watchAnswers(page);
  const read = await answersRead(page);
  s.script([{ match: '原文开始', text: '### 这段话在说什么\n服务之间用事件通信。\n\n### 关键概念\nKafka —— 消息队列\n\n### 通俗解释\n像邮局一样转交消息。', firstByteDelayMs: 400 }]);
  await selectText('通过 Kafka 交换事件，用 Redis 做缓存');
  await page.click('.read-pill:not(.add)');
  await page.waitForFunction(() => document.querySelector('#explain-pop .explain-term')?.textContent === '选中段落');
  await page.keyboard.press('Escape');
  await s.waitFor((q) => q.route === 'chat' && q.endedAt && /原文开始/.test(q.body));
  await page.waitForFunction((n) => window.__answersRead > n, read);
  await pageTurn(page);
  assert.equal((await popState()).hidden, true, 'the late answer does not reopen it');
  s.script([{ match: '原文开始', text: '### 这段话在说什么\n服务之间用事件通信。\n\n### 关键概念\nKafka —— 消息队列\n\n### 通俗解释\n像邮局一样转交消息。' }]);
  await selectText('通过 Kafka 交换事件，用 Redis 做缓存');
  await page.click('.read-pill:not(.add)');
  await page.waitForFunction(() => document.querySelector('#explain-pop .explain-def'));
  st = await popState();
  assert.deepEqual([st.kicker, st.term, st.labels], ['问 VESKO · 选中段落', '选中段落', ['这段话在说什么', '通俗解释', '关键概念']]);
  assert.deepEqual(st.quotes, ['通过 Kafka 交换事件，用 Redis 做缓存', 'Kafka —— 消息队列']);
  await page.setViewportSize({ width: 1100, height: 760 });
  await page.waitForFunction(() => document.getElementById('explain-pop').hidden);

  // Opening the saved entry from a fresh question.
  await selectText('Kafka');
  await page.click('.read-pill:not(.add)');
  await page.waitForSelector('#explain-pop .explain-act:has-text("打开词条")');
  await page.click('#explain-pop .explain-act:has-text("打开词条")');
  assert.equal((await popState()).hidden, true);
  assert.equal(await page.isHidden('#reader'), true);
  assert.equal(await page.textContent('#result .detail-title'), 'Kafka');
  await page.setViewportSize({ width: 1180, height: 780 });
  assert.deepEqual(pageErrors(), []);
});

const barState = (p = page) => p.evaluate(() => {
  const bar = document.getElementById('collect-bar');
  const hl = typeof CSS !== 'undefined' && CSS.highlights ? CSS.highlights.get('vesko-picked') : null;
  return {
    hidden: bar.hidden,
    chips: [...bar.querySelectorAll('.cb-chip')].map((c) => c.querySelector('b').textContent + ':' + c.querySelector('.cb-text').textContent),
    acts: [...bar.querySelectorAll('.cb-act')].map((b) => b.textContent),
    ranges: hl ? hl.size : 0,
    painted: hl ? [...hl].map((r) => r.toString()) : [],
  };
});

async function collectText(needle, nth = 0, p = page) {
  await selectText(needle, nth, p);
  await p.click('.read-pill.add');
}

test('three collected selections explained together: a library answer at once, the others from one call; save all, clear', async () => {
  s.reset();
  await fresh(page, { [K.terms]: [entry('e-kafka', 'Kafka')] });
  await pasteAndRead(ARTICLE);
  const passage = 'API gateway 是微服务架构的入口，它把请求转发给后面的服务';
  await collectText('Kafka');
  await collectText(passage);
  await collectText('Kubernetes');
  assert.equal(await page.evaluate(() => window.getSelection().isCollapsed), true, 'collecting clears the selection');
  await collectText('Kafka');
  await waitToast('这段已经在收集里了');
  let bar = await barState();
  assert.equal(bar.hidden, false);
  assert.deepEqual(bar.chips, ['1:Kafka', '2:API gateway 是微服务架构…', '3:Kubernetes']);
  assert.deepEqual(bar.acts, ['一起解释 3 段', '清空']);
  assert.deepEqual(bar.painted, ['Kafka', passage, 'Kubernetes']);

  s.script([{
    match: '文字 1',
    text: [
      JSON.stringify({ i: 1, term: '网关是入口', definition: '网关把外部请求转给内部服务。', plain: '像大楼的前台。', example: '鉴权和限流都在这里做。' }),
      JSON.stringify({ i: 2, term: 'Kubernetes', definition: '容器编排系统。', plain: '替你安排容器住在哪台机器。', example: '' }),
    ].join('\n'),
    chunks: 8,
    delayMs: 20,
  }]);
  await page.click('.cb-act.pri');
  await page.waitForSelector('dialog.modal-dialog .explain-collect-item');
  assert.equal(await page.textContent('dialog .modal-head'), '一起解释');
  assert.equal(await page.textContent('dialog .explain-batch-lead'), '已收集 3 段。同一篇文章里选的段落会一起解释；本地词库已收录的直接命中，不花额度。');
  const cards = () => page.$$eval('dialog .explain-collect-item', (cs) => cs.map((c) => ({
    id: c.dataset.id,
    state: c.querySelector('.explain-source').textContent,
    title: c.querySelector('.explain-term').textContent,
    save: [...c.querySelectorAll('.explain-act')].map((b) => (b.disabled ? '(' + b.textContent + ')' : b.textContent)),
  })));
  await page.waitForFunction(() => [...document.querySelectorAll('dialog .explain-collect-item .explain-source')].every((e) => e.textContent !== '问 Vesko 中…'));
  assert.deepEqual(await cards(), [
    { id: 'b0', state: '来自你的 Vesko 词库 · 0 token', title: 'Kafka', save: ['(已存入词库)'] },
    { id: 'b1', state: '云端生成', title: '网关是入口', save: ['存入词库'] },
    { id: 'b2', state: '云端生成', title: 'Kubernetes', save: ['存入词库'] },
  ]);
  const chats = s.log({ route: 'chat' }).filter((c) => /文字 1/.test(c.body));
  assert.equal(chats.length, 1, 'one call for the two misses');
  assert.match(chats[0].body, /文字 1：\\n.*API gateway/);
  assert.doesNotMatch(chats[0].body, /文字 3/);

  await page.click('dialog .modal-foot .btn-primary');
  await waitToast('已存入 2 条');
  assert.deepEqual((await cards()).map((c) => c.save[0]), ['(已存入词库)', '(已存入词库)', '(已存入词库)']);
  const count = (await toasts()).length;
  await page.click('dialog .modal-foot .btn-primary');
  assert.equal((await toasts()).length, count, 'nothing left to save: no toast');
  const terms = await stored(K.terms);
  const gate = terms.find((e) => e.categoryId === 'passage');
  assert.equal(gate.term, 'API gateway 是微服务架构的入…', 'the first 20 characters');
  assert.deepEqual(Object.keys(gate.fields), ['这段话在说什么', '关键概念', '通俗解释', '原文']);
  assert.ok(terms.some((e) => e.term === 'Kubernetes' && e.categoryId === 'term'));
  // The saves redrew the page: the collected passages are found again in the new reading body.
  bar = await barState();
  assert.deepEqual(bar.painted, ['Kafka', passage, 'Kubernetes']);

  await page.click('dialog .modal-foot .btn-line:has-text("清空收集")');
  assert.equal(await page.$('dialog.modal-dialog'), null);
  bar = await barState();
  assert.deepEqual([bar.hidden, bar.chips.length, bar.ranges], [true, 0, 0]);
  assert.deepEqual(pageErrors(), []);
});

test('collecting limits: eight passages, 4000 characters; a 2001-character selection offers no pill', async () => {
  await fresh(page);
  const paras = Array.from({ length: 10 }, (_, i) => `第${i}段` + '文'.repeat(i === 9 ? 2001 : 497));
  await pasteAndRead(paras.join('\n'));
  for (let i = 0; i < 7; i++) await collectText(paras[i]);
  assert.equal((await barState()).chips.length, 7);
  await collectText(paras[7] + paras[8].slice(0, 100));
  await waitToast('选得太多了，最多 4000 字');
  await collectText('第7段');
  await collectText('第8段');
  await waitToast('最多收集 8 段');
  assert.equal((await barState()).chips.length, 8);
  // 2000 characters offer the pill, 2001 do not.
  await selectText(paras[9].slice(0, 2000));
  await page.evaluate(() => {
    const body = document.getElementById('reader-read-body');
    const p = body.lastElementChild;
    const r = document.createRange();
    r.selectNodeContents(p);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(r);
    body.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  });
  await page.waitForFunction(() => !document.querySelector('.read-pill-wrap'));
  // A chip's remove button drops that passage only.
  await page.click('#collect-bar .cb-chip:nth-child(2) .cb-x');
  assert.deepEqual((await barState()).chips.map((c) => c.split(':')[0]), ['1', '2', '3', '4', '5', '6', '7']);
  assert.equal((await barState()).ranges, 7);
});

test('a reset takes the pill, the collection and its highlight down and starts the workbench again', async () => {
  await fresh(page);
  await page.click('.composer-import button');
  await page.waitForSelector('#reader-text');
  await page.selectOption('.reader-maxsel', '8');
  await page.fill('#reader-text', ARTICLE);
  await page.waitForFunction((k) => (JSON.parse(localStorage.getItem(k) || '{}').readerDraft || '').length > 0, K.ui);
  await page.click('.reader-readstart');
  await page.waitForSelector('#reader-read-body');
  await collectText('Kafka');
  await collectText('Redis');
  await selectText('Kubernetes');
  assert.equal((await barState()).ranges, 2);

  await page.evaluate(async () => (await import('/js/ui/reader.js')).resetReader());
  assert.equal(await page.$('.read-pill-wrap'), null);
  assert.deepEqual(await barState(), { hidden: true, chips: [], acts: [], ranges: 0, painted: [] });

  // Opened again: the input phase with the stored draft and the first choice of the limit; reading again
  // shows nothing collected.
  await page.evaluate(async () => (await import('/js/ui/reader.js')).openReader());
  await page.waitForSelector('#reader-text');
  assert.equal(await page.inputValue('#reader-text'), ARTICLE);
  assert.equal(await page.inputValue('.reader-maxsel'), '12');
  await page.click('.reader-readstart');
  await page.waitForSelector('#reader-read-body');
  assert.equal((await barState()).hidden, true);
  assert.deepEqual(pageErrors(), []);
});

test('the reading scale steps within its bounds and is kept in the interface state', async () => {
  await fresh(page);
  await pasteAndRead(ARTICLE);
  const scale = () => page.evaluate(() => ({
    css: document.getElementById('reader-read-body').style.getPropertyValue('--read-scale'),
    stored: JSON.parse(localStorage.getItem('glossary_ui_v1')).readScale,
    down: document.querySelector('.read-font-btn:first-child').disabled,
    up: document.querySelector('.read-font-btn:last-child').disabled,
  }));
  assert.deepEqual(await scale(), { css: '1', stored: undefined, down: false, up: false });
  const ups = [];
  for (let i = 0; i < 6; i++) {
    await page.click('.read-font-btn:last-child');
    ups.push((await scale()).css);
  }
  assert.deepEqual(ups, ['1.1', '1.2', '1.3', '1.4', '1.5', '1.6']);
  assert.deepEqual(await scale(), { css: '1.6', stored: 1.6, down: false, up: true });
  const body = await page.$('#reader-read-body');
  const downs = [];
  for (let i = 0; i < 8; i++) {
    await page.click('.read-font-btn:first-child');
    downs.push((await scale()).css);
  }
  assert.deepEqual(downs, ['1.5', '1.4', '1.3', '1.2', '1.1', '1', '0.9', '0.85']);
  assert.deepEqual(await scale(), { css: '0.85', stored: 0.85, down: true, up: false });
  assert.equal(await body.evaluate((b) => b.isConnected), true, 'nothing was redrawn');
  const size = await page.$eval('#reader-read-body .read-para', (p) => getComputedStyle(p).fontSize);
  assert.ok(Math.abs(parseFloat(size) - 18 * 0.85) < 0.01, size);
  // A stored scale outside the bounds reads as the bound after a reload.
  await fresh(page, { [K.ui]: { seenSetup: true, readScale: '3' } });
  await pasteAndRead(ARTICLE);
  assert.deepEqual(await scale(), { css: '1.6', stored: '3', down: false, up: true });
});

test('an article reopened from the sidebar: its layout, then the same view with its scroll and collection after a trip to an entry', async () => {
  const lines = Array.from({ length: 80 }, (_, i) => `第 ${i + 1} 行   扫描出来的文字，Kafka 保持原来的位置`);
  const scanned = {
    id: 'art-scan', title: '扫描件', url: '', text: lines.join('\n'), layoutText: lines.join('\n'), plainText: lines.join('\n'),
    preserveLines: true, chars: 1000, termCount: 0, createdAt: T0, lastUsedAt: T0, folderId: null,
  };
  const other = { ...scanned, id: 'art-other', title: '另一篇', text: '另一篇的正文。', layoutText: '', plainText: '', preserveLines: false };
  await fresh(page, {
    [K.terms]: [entry('e-alpha', 'Alpha')],
    [K.articles]: [scanned, other],
    [K.ui]: { seenSetup: true, expanded: { term: true } },
  });
  await page.click('#sidebar .art-row[data-id="art-scan"]');
  await page.waitForSelector('#reader-read-body .read-layout');
  assert.equal(await page.textContent('#reader-read-body .read-layout'), lines.join('\n'));
  assert.equal(await page.textContent('.read-layout-toggle'), '按段落');
  assert.equal(await page.textContent('.reader-title'), '扫描件');
  assert.ok(await page.isVisible('.reader-del'));
  assert.equal(await page.evaluate(() => document.getElementById('pane-inner').className), 'pane-inner reader-open reading-open');
  await watchTimers(page, 100);
  await page.click('.read-layout-toggle');
  assert.equal(await page.$$eval('#reader-read-body .read-para', (ps) => ps.length), 80);
  assert.equal(await page.textContent('.read-layout-toggle'), '原版排版');

  // (the rebuilt view sets its scroll once more a little later: that is waited for)
  await timersRun(page);
  await collectText('第 40 行');
  await page.evaluate(() => {
    const b = document.getElementById('reader-read-body');
    b.scrollTop = 900;
    b.__kept = true;
  });
  await frames(page);
  await page.click('#sidebar .item[data-id="e-alpha"]');
  assert.equal(await page.isHidden('#reader'), true);
  assert.equal((await barState()).hidden, true, 'the collect bar goes with the workbench');
  assert.equal(await page.textContent('#result .detail-title'), 'Alpha');
  assert.equal(await page.evaluate(() => document.getElementById('pane-inner').className), 'pane-inner');

  await page.click('#sidebar .art-row[data-id="art-scan"]');
  await page.waitForFunction(() => document.getElementById('reader-read-body')?.scrollTop === 900);
  assert.equal(await page.evaluate(() => document.getElementById('reader-read-body').__kept), true, 'the same elements');
  const bar = await barState();
  assert.deepEqual([bar.hidden, bar.chips], [false, ['1:第 40 行']]);
  assert.equal(await page.getAttribute('#sidebar .art-row.active', 'data-id'), 'art-scan');

  // While a search is shown, a click on an article ends the search and opens the article.
  await page.evaluate(async () => {
    const app = await import('/js/app.js');
    app.state.ui.keyword = 'Alpha';
    app.render();
  });
  assert.ok(await page.isVisible('#result .search-view'));
  assert.equal(await page.isHidden('#reader'), true);
  await page.click('#sidebar .art-row[data-id="art-other"]');
  await page.waitForSelector('#reader-read-body .read-para');
  assert.equal(await page.textContent('#reader-read-body'), '另一篇的正文。');
  assert.equal(await page.isHidden('#result'), true);
  assert.equal((await stored(K.ui)).keyword, '');
  assert.equal((await barState()).hidden, true, 'another article starts with nothing collected');

  // Editing one character of a scanned article drops its line layout for good.
  await page.click('#sidebar .art-row[data-id="art-scan"]');
  await page.waitForSelector('#reader-read-body .read-layout');
  await page.click('.read-back');
  await page.focus('#reader-text');
  await page.keyboard.press('End');
  await page.keyboard.type('。');
  await page.click('.reader-readstart');
  await page.waitForSelector('#reader-read-body .read-para');
  assert.equal(await page.$('.read-layout-toggle'), null);

  // Deleting the article from the workbench.
  await page.click('.reader-del');
  assert.equal(await page.textContent('dialog .modal-body'), '确定删除「扫描件」？删除后无法恢复。');
  await page.click('dialog .btn-danger-solid');
  await waitToast('文章已删除');
  assert.equal(await page.isHidden('#reader'), true);
  assert.deepEqual((await stored(K.articles)).map((a) => a.id), ['art-other']);
  assert.deepEqual(pageErrors(), []);
});

// A stand-in for the desktop's command channel: the store falls back to browser storage (db_info fails),
// the Stowra commands answer as scripted, every call is recorded.
function fakeChannel() {
  const calls = [];
  const script = { probe: ['Command rag_probe not found'], export: [] };
  window.__calls = calls;
  window.__script = script;
  const answer = (queue, fallback) => {
    const next = queue.length ? queue.shift() : fallback;
    return typeof next === 'string' ? Promise.reject(next) : Promise.resolve(next);
  };
  window.__NORVANE__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (cmd === 'rag_probe') return answer(script.probe, { installed: true, ready: true, running: false });
      if (cmd === 'rag_export_article') return answer(script.export, { ok: true, mode: 'auto', path: '/inbox/x.md' });
      if (cmd === 'open_url') return Promise.resolve(null);
      return Promise.reject('Command ' + cmd + ' not found');
    },
    listen: () => Promise.resolve(() => {}),
    window: { setTitle: () => Promise.resolve(), setTheme: () => Promise.resolve() },
  };
}

test('Stowra: install advice while it cannot be reached, then the exact Markdown handed over, and its failures', async () => {
  s.reset();
  const { context, page: p } = await suite.newPage();
  try {
    await setup(context);
    await context.addInitScript(fakeChannel);
    await fresh(p, { [K.config]: { ...relayConfig(), stowraUrl: 'https://stowra.example.test/download' } });
    const calls = (cmd) => p.evaluate((cmd) => window.__calls.filter((c) => c.cmd === cmd), cmd);
    await p.click('.composer-import button');
    // The workbench opens once its module has loaded, which may be after the click.
    await p.waitForFunction(() => window.__calls.some((c) => c.cmd === 'rag_probe'));
    assert.equal((await calls('rag_probe')).length, 1, 'one probe when the row is first drawn');
    await p.click('.reader-rag');
    await waitToast('先贴入要保存的文章', p);

    // The texts carry the page's date of the article: a day between one taken before it was made and
    // one taken after it went over (two days only for a run across midnight).
    const utcDay = () => new Date().toISOString().slice(0, 10);
    const days = (from) => [...new Set([from, utcDay()])];
    const firstFrom = utcDay();
    const address = 'https://example.test/mesh';
    const body = '服务网格把服务间通信交给旁路代理。\n\nEnvoy 是常见的数据面。';
    s.setPage(address, { text: '\n' + body + '\n', title: '服务网格', url: address });
    await p.fill('#reader-url', address);
    await p.click('.reader-fetch');
    await p.waitForFunction(() => /已抓取/.test(document.querySelector('#reader .reader-status')?.textContent || ''));
    s.script([{ match: '文章开始', text: 'Envoy | 数据面代理\n旁路代理 | Sidecar 模式' }]);
    await p.click('.reader-find');
    await p.waitForSelector('#pick-list .pick');

    // Not reachable: the advice, whose link opens the download page outside the page.
    await p.click('.reader-rag');
    await p.waitForSelector('dialog .modal-body a');
    assert.equal(await p.textContent('dialog .modal-head'), 'Stowra 是免费的本地知识库');
    assert.equal(await p.textContent('dialog .modal-body'), 'Stowra 是一款完全免费的个人知识库软件，完全在本地运行，内容不上传。可以安全下载：https://stowra.example.test/download');
    await p.click('dialog .modal-body a');
    assert.equal(p.url(), suite.url('index.html'), 'the page itself never navigates');
    await p.click('dialog .btn-primary');
    assert.deepEqual((await calls('open_url')).map((c) => c.args), [{ url: 'https://stowra.example.test/download' }, { url: 'https://stowra.example.test/download' }]);
    await p.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'rag_probe').length === 2);

    // Ready now: the article goes over as one Markdown text.
    await p.evaluate(() => { window.__script.export.push('not_ready: no vault'); });
    await p.click('.reader-rag');
    await waitToast('Stowra 还没设置知识库', p);
    assert.equal(await p.textContent('.reader-rag'), '存到 Stowra');
    assert.equal(await p.isDisabled('.reader-rag'), false);
    await p.click('.reader-rag');
    await waitToast('已写入 Stowra 收件箱，正在自动入库', p);
    assert.equal(await p.textContent('.reader-rag'), '已存到 Stowra');
    assert.equal(await p.evaluate(() => document.querySelector('.reader-rag').classList.contains('done')), true);
    const exports = await calls('rag_export_article');
    assert.equal(exports.length, 2);
    assert.ok(days(firstFrom).some((today) => util.isDeepStrictEqual(exports[1].args, {
      markdown: '# 服务网格\n\n'
        + `> 来源：https://example.test/mesh · 导入时间：${today} · 收录词条：2 个\n\n`
        + body + '\n\n'
        + '## 摘自本文的词条\n\n- Envoy —— 数据面代理\n- 旁路代理 —— Sidecar 模式\n',
      filenameHint: '服务网格',
    })), JSON.stringify(exports[1].args));

    // An article read without extraction, untitled and from no address.
    await p.click('.reader-back');
    await p.click('.reader-close');
    const secondFrom = utcDay();
    await p.click('.composer-import button');
    await p.fill('#reader-text', '  只有正文  ');
    await p.evaluate(() => { window.__script.export.push({ ok: true, mode: 'manual' }); });
    await p.click('.reader-rag');
    await waitToast('已保存到收件箱；打开 Stowra 后会自动入库', p);
    const last = (await calls('rag_export_article')).at(-1).args;
    assert.ok(days(secondFrom).some((today) => util.isDeepStrictEqual(last, { markdown: `# Vesko 文章\n\n> 导入时间：${today}\n\n只有正文\n`, filenameHint: 'Vesko-article' })), JSON.stringify(last));
    await p.evaluate(() => { window.__script.export.push('not_installed'); });
    await p.click('.reader-rag');
    await waitToast('没检测到 Stowra', p);
    assert.equal((await calls('rag_probe')).length, 2, 'nothing else probes again');
    assert.deepEqual(pageErrors(p), []);
  } finally {
    await context.close();
  }
});
