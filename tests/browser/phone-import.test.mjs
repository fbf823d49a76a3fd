// The phone's import and reading screens in chromium at 390 x 844 with touch, against the stand-in: pasted
// text (19 against 20 characters, the caret kept), files (a DOCX, an unknown type, a name without a point,
// a scanned PDF that needs the desktop), extraction with stored and hand-added terms, the generation it
// starts; the reading overlay with sentence taps, the long press on a word (real touch events, the 460 ms
// timer held and fired by the test), answers that arrive late, saving and copying.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import fs from 'node:fs';
import { openPhone, pageModules, entry, relayConfig, waitToast } from '../lib/phone.mjs';
import { tempDir, pandocDocx, imagesPdf } from '../lib/docs.mjs';

const suite = await startSuite({ standin: true });
const { standin: s, server, browser } = suite;
const dir = tempDir('vesko-phone-import-');
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

const ARTICLE = '共识算法让一组机器对同一个值达成一致。Raft 把问题拆成领导者选举和日志复制！\n\n我们把向量数据库用在检索里。';
const seedOf = (terms = []) => ({
  glossary_terms_v1: terms,
  glossary_config_v1: relayConfig(s.relayBase('main')),
  glossary_ui_v1: { seenSetup: true, composerCategory: 'term' },
});
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
const passageAnswer = (what) => `### 这段话在说什么\n${what}\n\n### 关键概念\n共识 —— 大家意见一致\n\n### 通俗解释\n打个比方：${what}`;

async function openImport(page) {
  await pageModules(page);
  await page.tap('#fab-new');
  await page.tap('#sheet-import');
  await page.waitForFunction(() => window.m.shell.currentScreen() === 'import');
}

test('pasted text: both buttons wait for 20 characters; the caret stays; files of each kind', async () => {
  s.reset();
  const { context, page } = await openPhone(browser, server, { seed: seedOf() });
  try {
    await openImport(page);
    assert.equal(await page.textContent('#import-title'), '导入文章');
    assert.equal(await page.getAttribute('#import .file-in', 'accept'), '.txt,.md,.markdown,.json,.csv,.log,.html,.htm,.pdf,.docx,text/*');
    const disabled = () => page.$$eval('#import .find, #import .read', (b) => b.map((x) => x.disabled));
    assert.deepEqual(await disabled(), [true, true]);
    const area = page.locator('#import textarea.article');
    await area.tap();
    await page.keyboard.type('一二三四五六七八九十一二三四五六七八九');
    assert.deepEqual(await disabled(), [true, true], '19 characters');
    const same = await area.evaluateHandle((e) => e);
    // a redraw in between keeps the text area, its text and the caret
    await page.evaluate(() => window.m.app.render());
    await page.keyboard.type('十');
    assert.deepEqual(await disabled(), [false, false], 'the twentieth enables both');
    assert.equal(await area.evaluate((e, old) => e === old, same), true);
    assert.equal(await area.evaluate((e) => [e.selectionStart, document.activeElement === e].join()), '20,true');
    assert.equal(await page.textContent('#import .find'), '找出术语');
    // white space does not count
    await area.fill('   ' + '字'.repeat(19) + '   ');
    assert.deepEqual(await disabled(), [true, true]);

    // files: an unknown type, a name without a point, a DOCX, a scanned PDF
    const pick = (name, buffer, mimeType = 'application/octet-stream') => page.setInputFiles('#import .file-in', { name, mimeType, buffer });
    await pick('notes.xyz', Buffer.from('hello'));
    await page.waitForSelector('#import .status');
    assert.equal(await page.textContent('#import .status'), '不支持 .xyz 格式');
    await pick('README', Buffer.from('hello'));
    await page.waitForFunction(() => document.querySelector('#import .status').textContent === '不支持 .README 格式');
    const docx = pandocDocx('# 共识\n\nRaft 是一种易懂的共识算法，用领导者来复制日志。\n\n第二段的内容。\n', dir);
    await pick('笔记.docx', docx);
    await page.waitForFunction(() => /^已读取/.test(document.querySelector('#import .status')?.textContent || ''));
    const text = await area.inputValue();
    assert.match(text, /Raft 是一种易懂的共识算法/);
    assert.equal(await page.textContent('#import .status'), `已读取 笔记.docx · ${Array.from(text).length.toLocaleString('zh-CN')} 字`);
    assert.equal(await page.evaluate(async () => (await import('/js/mobile/import.js')).importState().sourceTitle), '笔记');
    assert.equal(await page.$eval('#import .file-in', (e) => e.value), '', 'emptied so that the same file can be chosen again');
    const png = path.join(dir, 'scan.png');
    execFileSync('convert', ['-size', '300x400', 'xc:white', '-font', 'Noto-Sans-CJK-SC', '-pointsize', '28', '-fill', 'black', '-annotate', '+30+100', '扫描的文字', png]);
    await pick('scan.pdf', imagesPdf([png], { dpi: 72, dir }), 'application/pdf');
    await page.waitForFunction(() => /桌面/.test(document.querySelector('#import .status')?.textContent || ''), null, { timeout: 20000 });
    assert.equal(await page.textContent('#import .status'), '扫描 PDF 的 OCR 只在桌面端可用；请用 Vesko 桌面版导入');
    assert.equal(await area.inputValue(), text, 'the article read before stays');
  } finally {
    await context.close();
  }
});

test('extraction: stored terms unticked, a hand-added term ticked, duplicates refused; generating starts one job', async () => {
  s.reset();
  s.script([{ match: '文章', text: 'Raft | 一种共识算法\nPaxos | 更早的共识算法\n日志复制 | 把操作记录同步到各个节点' }]);
  const { context, page } = await openPhone(browser, server, { seed: seedOf([entry('p', 'paxos')]) });
  try {
    await openImport(page);
    // an earlier import from a file, then pasted text: the article is stored under the first ticked term
    await page.setInputFiles('#import .file-in', { name: 'old.txt', mimeType: 'text/plain', buffer: Buffer.from('一篇很早的文章，内容足够长，超过二十个字符了吧。') });
    await page.waitForFunction(() => /^已读取 old\.txt/.test(document.querySelector('#import .status')?.textContent || ''));
    assert.equal(await page.evaluate(async () => (await import('/js/mobile/import.js')).importState().sourceTitle), 'old');
    await page.fill('#import textarea.article', '');
    await page.fill('#import textarea.article', ARTICLE);
    await page.tap('#import .cats .cat:nth-child(1)');
    await page.tap('#import .find');
    await page.waitForSelector('#import .cands');
    const chat = s.log({ route: 'chat' }).at(-1).json.messages.at(-1).content;
    assert.match(chat, /向量数据库/);
    assert.equal(await page.textContent('#import .found'), '找到 3 个术语');
    assert.deepEqual(await page.$$eval('#import .cand', (r) => r.map((x) => [x.querySelector('.cand-t').textContent, x.querySelector('input').checked])),
      [['Raft', true], ['Paxos', false], ['日志复制', true]], 'an entry of the category in other letter case is left unticked');
    assert.deepEqual(await texts(page, '#import .cand-h'), ['一种共识算法', '更早的共识算法', '把操作记录同步到各个节点']);
    // adding by hand: a candidate in other letter case is refused; a new one is ticked and tagged
    await page.fill('#import .add-in', 'RAFT');
    await page.press('#import .add-in', 'Enter');
    await waitToast(page, /列表里已经有这个词了/);
    assert.equal(await page.inputValue('#import .add-in'), '');
    await page.fill('#import .add-in', '  选举  ');
    await page.tap('#import .btnrow.paste .btn');
    await waitToast(page, /已补进列表/);
    assert.deepEqual(await page.$$eval('#import .cand', (r) => r.map((x) => [x.querySelector('.cand-t').textContent, x.querySelector('input').checked, !!x.querySelector('.tag')])).then((r) => r.at(-1)), ['选举', true, true]);
    assert.equal(await page.textContent('#import .btn.primary.wide'), '生成 3');
    await page.tap('#import .btn:has-text("全选")');
    assert.equal(await page.textContent('#import .btn.primary.wide'), '生成 4');
    await page.tap('#import .btn:has-text("全不选")');
    assert.equal(await page.$eval('#import .btn.primary.wide', (b) => [b.textContent, b.disabled].join()), '生成,true');
    await page.tap('#import .cand:nth-child(3) input');
    await page.tap('#import .cand:nth-child(1) input');
    await page.tap('#import .btn.primary.wide');
    await waitToast(page, /已开始生成 2 条词条/);
    assert.equal(await page.evaluate(() => window.m.shell.currentScreen()), 'list');
    await page.evaluate(() => window.m.app.runner.idle());
    assert.deepEqual(await page.evaluate(() => window.m.app.state.job.items.map((i) => i.term)), ['Raft', '日志复制'], 'ticked terms in list order');
    const art = await page.evaluate(() => JSON.parse(localStorage.getItem('glossary_articles_v1'))[0]);
    assert.deepEqual([art.title, art.text, art.termCount], ['Raft', ARTICLE, 2]);
    // the import state was forgotten
    await page.tap('#fab-new');
    await page.tap('#sheet-import');
    assert.equal(await page.inputValue('#import textarea.article'), '');
    assert.equal(await page.$$eval('#import .cands', (x) => x.length), 0);

    // no terms found, and a failing model
    await page.fill('#import textarea.article', ARTICLE);
    await page.tap('#import .find');
    await page.waitForFunction(() => /没找到/.test(document.querySelector('#import .status')?.textContent || ''));
    s.script([{ status: 401, body: { error: { message: 'nope' } } }]);
    await page.tap('#import .find');
    await page.waitForFunction(() => /^生成失败：/.test(document.querySelector('#import .status')?.textContent || ''));
  } finally {
    await context.close();
  }
});

// The centre of the character at `index` of the first sentence text containing `needle`.
const charPoint = (page, needle, index) => page.evaluate(({ needle, index }) => {
  const span = [...document.querySelectorAll('.m-read .m-sent')].find((x) => x.textContent.includes(needle));
  const node = span.firstChild;
  const at = node.data.indexOf(needle) + index;
  const r = document.createRange();
  r.setStart(node, at);
  r.setEnd(node, at + 1);
  const b = r.getBoundingClientRect();
  return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
}, { needle, index });

test('reading: a tap explains one sentence; a later tap wins; a long press explains the widened word; a move cancels', async () => {
  s.reset();
  let releaseFirst;
  s.script([
    { match: '共识算法让一组机器', text: passageAnswer('第一句'), until: new Promise((r) => { releaseFirst = r; }) },
    { match: 'Raft 把问题拆成', text: passageAnswer('第二句'), times: 2 },
  ]);
  const stored = entry('v', '向量数据库', { fields: { 定义: '保存嵌入向量并按相似度检索的数据库。', 通俗解释: '按意思找东西的仓库。' } });
  const { context, page } = await openPhone(browser, server, { seed: seedOf([stored]), hold: [460] });
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.slice(0, -1) });
    await openImport(page);
    await page.fill('#import textarea.article', ARTICLE);
    await page.tap('#import .read');
    await page.waitForSelector('#m-read:not([hidden])');
    assert.equal(await page.textContent('.m-rtitle'), '导入文章');
    assert.equal(await page.evaluate(() => document.body.classList.contains('m-reading')), true);
    assert.deepEqual(await page.$$eval('.m-para', (ps) => ps.map((p) => [...p.querySelectorAll('.m-sent')].map((x) => x.textContent))),
      [['共识算法让一组机器对同一个值达成一致。', 'Raft 把问题拆成领导者选举和日志复制！'], ['我们把向量数据库用在检索里。']]);

    // the first answer is slow; a second tap meanwhile shows only the second
    await page.tap('.m-sent >> nth=0');
    await page.waitForFunction(() => !document.querySelector('.m-drawer').hidden);
    assert.equal(await page.textContent('.m-src'), '问 Vesko 中…');
    assert.equal(await page.$$eval('.m-dbody .skel', (x) => x.length), 3);
    assert.equal(await page.isHidden('.m-dacts'), true);
    await page.tap('.m-sent >> nth=1');
    assert.deepEqual(await page.$$eval('.m-sent.on', (x) => x.map((e) => e.textContent)), ['Raft 把问题拆成领导者选举和日志复制！'], 'one sentence lit');
    await page.waitForFunction(() => document.querySelector('.m-src').textContent === '云端生成');
    assert.match(await page.textContent('.m-dbody'), /第二句/);
    releaseFirst();
    await s.waitFor((e) => e.route === 'chat' && e.endedAt && /共识算法让一组机器/.test(e.body));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    assert.match(await page.textContent('.m-dbody'), /第二句/);
    assert.doesNotMatch(await page.textContent('.m-dbody'), /第一句/);
    assert.deepEqual(await texts(page, '.m-plabel'), ['这段话在说什么', '通俗解释', '关键概念']);

    // a long press: real touch events; the 460 ms timer is held and fired by the test
    const cdp = await context.newCDPSession(page);
    const touch = (type, p) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: p ? [{ x: p.x, y: p.y }] : [] });
    const live460 = () => page.evaluate(() => window.__held.filter((h) => h.ms === 460 && h.live).length);
    const p = await charPoint(page, '数据库', 0);
    await touch('touchStart', p);
    await touch('touchMove', { x: p.x + 11, y: p.y });
    assert.equal(await live460(), 0, 'an 11 px move cancels the long press');
    await touch('touchCancel'); // the finger went on to scroll: no tap either
    const chats = s.log({ route: 'chat' }).length;
    await touch('touchStart', p);
    await touch('touchMove', { x: p.x + 6, y: p.y + 8 });
    assert.equal(await live460(), 1, 'a 10 px move does not');
    await page.evaluate(() => { const h = window.__held.find((x) => x.ms === 460 && x.live); h.live = false; h.fn(); });
    await touch('touchEnd');
    await page.waitForFunction(() => document.querySelector('.m-src').textContent.startsWith('来自你的 Vesko 词库'));
    assert.equal(await page.textContent('.m-dterm'), '向量数据库', 'widened to the stored compound');
    assert.equal(await page.textContent('.m-src'), '来自你的 Vesko 词库 · 0 token');
    assert.deepEqual(await texts(page, '.m-plabel'), ['定义', '通俗解释']);
    assert.equal(s.log({ route: 'chat' }).length, chats, 'a local entry costs no call');
    assert.deepEqual(await page.$$eval('.m-sent.on', (x) => x.length), 1, 'the tap after the press explained no sentence');
    assert.match(await page.$eval('.m-sent.on', (e) => e.textContent), /^Raft/);

    // copy and save the current explanation
    await page.tap('.m-copy');
    await waitToast(page, /已复制/);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '向量数据库\n\n保存嵌入向量并按相似度检索的数据库。\n\n按意思找东西的仓库。');
    await page.tap('.m-sent >> nth=1');
    await page.waitForFunction(() => document.querySelector('.m-src').textContent === '云端生成');
    await page.tap('.m-save');
    await waitToast(page, /已存入词库/);
    assert.equal(await page.$eval('.m-save', (b) => [b.textContent, b.disabled].join()), '已存入词库,true');
    const saved = await page.evaluate(() => window.m.app.state.terms.find((e) => e.categoryId === 'passage'));
    assert.equal(saved.fields.原文, 'Raft 把问题拆成领导者选举和日志复制！');
    // the scale buttons, and closing: the drawer's pending answer is dropped
    await page.tap('.m-larger');
    assert.equal(await page.evaluate(() => window.m.app.state.ui.readScale), 1.1);
    assert.equal(await page.$eval('.m-rbody', (e) => e.style.getPropertyValue('--read-scale')), '1.1');
    await page.tap('.m-back');
    assert.equal(await page.isHidden('#m-read'), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains('m-reading')), false);
  } finally {
    await context.close();
  }
});

test('reading a file: a saved passage carries the file name as its source; a failed answer shows the error form', async () => {
  s.reset();
  s.script([{ match: '易懂的共识算法', text: passageAnswer('它在介绍 Raft') }, { match: '第二段', status: 401, body: { error: { message: 'bad key' } } }]);
  const { context, page } = await openPhone(browser, server, { seed: seedOf() });
  try {
    await openImport(page);
    await page.setInputFiles('#import .file-in', { name: '共识笔记.md', mimeType: 'text/markdown', buffer: Buffer.from('Raft 是一种易懂的共识算法，用领导者来复制日志。\n\n第二段的内容也要足够长才行。') });
    await page.waitForFunction(() => /^已读取/.test(document.querySelector('#import .status')?.textContent || ''));
    await page.tap('#import .read');
    assert.equal(await page.textContent('.m-rtitle'), '共识笔记');
    await page.tap('.m-sent >> nth=0');
    await page.waitForFunction(() => document.querySelector('.m-src').textContent === '云端生成');
    await page.tap('.m-save');
    await waitToast(page, /已存入词库/);
    const saved = await page.evaluate(() => window.m.app.state.terms.find((e) => e.categoryId === 'passage'));
    assert.equal(saved.fields.来源, '共识笔记');
    assert.equal(saved.fields.这段话在说什么, '它在介绍 Raft');
    await page.tap('.m-sent >> nth=1');
    await page.waitForFunction(() => document.querySelector('.m-src').classList.contains('err'));
    assert.equal(await page.isHidden('.m-dacts'), true);
    assert.equal(await page.$$eval('.m-dbody > *', (x) => x.length), 0);
    // opening again resets the drawer and the text
    await page.tap('.m-back');
    await page.fill('#import textarea.article', '另一篇文章，另一段足够长的正文内容在这里。');
    await page.tap('#import .read');
    assert.equal(await page.isHidden('.m-drawer'), true);
    assert.deepEqual(await texts(page, '.m-sent'), ['另一篇文章，另一段足够长的正文内容在这里。']);
  } finally {
    await context.close();
  }
});
