// The batch dialog and the job panel of the real desktop page in chromium against the stand-in: opening
// the dialog (button and N), a typed batch becoming one job of the new terms in the chosen category, the
// dialog's refusals, the panel following a job through pause, resume and stop, retrying a failed item
// and downloading the failed list, folding, and the composer keeping text that a running job refused.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';
import { newPage } from '../lib/browser.mjs';
import { KEYS, entry, loadPage, relayConfig } from '../lib/desktop-page.mjs';

const suite = await startSuite({ standin: true });
const { standin: s, server, browser } = suite;

const { page } = await newPage(browser);
await page.goto(server.url + 'index.html');

async function open({ terms = [], ui = {}, config = {} } = {}) {
  s.reset();
  const errors = await loadPage(page, {
    [KEYS.terms]: terms,
    [KEYS.config]: relayConfig(s, 'jobs', config),
    [KEYS.ui]: { seenSetup: true, ...ui },
  });
  await page.evaluate(() => {
    window.toasts = [];
    const box = document.getElementById('toast');
    new MutationObserver(() => { if (box.textContent) window.toasts.push(box.textContent); }).observe(box, { childList: true, characterData: true, subtree: true });
  });
  return errors;
}

const idle = () => page.evaluate(() => window.app.runner.idle());
const jobItems = () => page.evaluate(() => (window.app.currentJob()?.items || []).map((i) => [i.term, i.categoryId, i.status]));
const dialogOpen = () => page.evaluate(() => !!document.querySelector('.modal-dialog .modal--wide'));
const chips = () => page.$$eval('.batch .chip', (cs) => cs.map((c) => [c.textContent, c.classList.contains('dup'), c.title]));
const hint = () => page.$eval('.batch-hint', (h) => [h.textContent, h.classList.contains('warn')]);
const goButton = () => page.$eval('.modal-foot .btn-primary', (b) => [b.textContent, b.disabled]);
const panel = () => page.evaluate(() => {
  const host = document.getElementById('job-panel');
  return {
    hidden: host.hidden,
    min: host.classList.contains('min'),
    dot: host.querySelector('.job-head .dot-s')?.className.replace('dot-s ', ''),
    status: host.querySelector('.job-head .st')?.textContent,
    bar: host.querySelector('.bar > i')?.style.width,
    rows: [...host.querySelectorAll('.job-item')].map((r) => [r.querySelector('.nm').textContent, r.querySelector('.dot-s').className.replace('dot-s ', ''), r.lastChild.textContent]),
    actions: [...host.querySelectorAll('.job-foot button')].map((b) => b.textContent),
  };
});

test('the new-entry button and N open the batch dialog; N typed into a field stays a letter', async () => {
  const errors = await open({ ui: { composerCategory: 'abbr' } });
  await page.click('#btn-new');
  assert.ok(await dialogOpen());
  assert.equal(await page.textContent('.modal-head'), '新建词条');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'batch-input');
  assert.deepEqual(await page.$$eval('.batch-tabs > button', (bs) => bs.map((b) => [b.textContent, b.classList.contains('on'), !!b.querySelector('svg.tab-ic')])), [
    ['术语', false, true], ['单词', false, true], ['缩写', true, true], ['代码', false, true], ['产品/公司', false, true],
    ['人物', false, true], ['概念', false, true], ['语境', false, true], ['自定义', false, true],
  ]);
  assert.deepEqual(await page.$eval('.batch-tabs .tab-ic', (i) => [getComputedStyle(i).width, getComputedStyle(i).height]), ['12px', '12px']);
  assert.equal(await page.getAttribute('#batch-input', 'placeholder'), '输入词条，一行一个；支持批量');
  assert.ok((await page.$eval('#batch-input', (t) => t.offsetHeight)) >= 110);
  assert.deepEqual(await hint(), ['用换行、逗号或分号分隔。已存在的词会标灰并跳过。', false]);
  assert.deepEqual(await goButton(), ['生成', true]);
  await page.keyboard.press('Escape');
  assert.equal(await dialogOpen(), false);

  await page.keyboard.press('n');
  assert.ok(await dialogOpen());
  await page.click('.modal-foot .btn-ghost');
  assert.equal(await dialogOpen(), false);

  await page.focus('#search');
  await page.keyboard.press('n');
  assert.equal(await page.inputValue('#search'), 'n');
  assert.equal(await dialogOpen(), false);
  await page.keyboard.press('Escape');

  assert.equal(await page.evaluate(async () => {
    const { state } = window.app;
    const cats = state.categories;
    state.categories = [];
    const r = (await import('/js/ui/batch.js')).openBatchModal();
    state.categories = cats;
    return r;
  }), null, 'no categories, no dialog');
  assert.deepEqual(errors(), []);
});

test('ten lines with duplicates and blank lines become one job of the new terms in the chosen category', async () => {
  const errors = await open({ terms: [entry('k', 'Kafka', 'concept'), entry('r', 'Raft', 'term')] });
  await page.click('#btn-new');
  await page.click('.batch-tabs > button:has-text("概念")');
  await page.fill('#batch-input', 'kafka\nRaft\n\nGossip\n  \nCRDT\nkafka\nVector clock\n\nLamport');
  assert.deepEqual(await chips(), [
    ['kafka', true, '已存在，将跳过'], ['Raft', false, ''], ['Gossip', false, ''], ['CRDT', false, ''], ['Vector clock', false, ''], ['Lamport', false, ''],
  ]);
  assert.deepEqual(await goButton(), ['生成 5 条', false]);
  // In another category other names exist.
  await page.click('.batch-tabs > button:has-text("术语")');
  assert.deepEqual((await chips()).filter((c) => c[1]).map((c) => c[0]), ['Raft']);
  await page.click('.batch-tabs > button:has-text("概念")');
  assert.deepEqual(await page.$$eval('.batch-tabs > button.on', (bs) => bs.map((b) => b.textContent)), ['概念']);

  // Shift+Enter is a new line, and the Enter of an input method picks a candidate.
  await page.press('#batch-input', 'Shift+Enter');
  assert.match(await page.inputValue('#batch-input'), /Lamport\n$/);
  await page.$eval('#batch-input', (t) => t.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true })));
  assert.ok(await dialogOpen());

  await page.click('.modal-foot .btn-primary');
  assert.equal(await dialogOpen(), false);
  assert.deepEqual((await jobItems()).map((i) => i.slice(0, 2)), ['Raft', 'Gossip', 'CRDT', 'Vector clock', 'Lamport'].map((t) => [t, 'concept']));
  assert.equal(await page.evaluate(() => window.app.state.ui.composerCategory), 'concept');
  await idle();
  const chats = s.log({ route: 'chat' }).map((c) => c.json.messages.at(-1).content);
  assert.equal(chats.length, 5);
  assert.ok(!chats.some((c) => /kafka/i.test(c)));
  assert.deepEqual(await page.evaluate(() => window.app.state.terms.filter((e) => e.categoryId === 'concept').map((e) => e.term).sort()),
    ['CRDT', 'Gossip', 'Kafka', 'Lamport', 'Raft', 'Vector clock']);
  assert.deepEqual(errors(), []);
});

test('the dialog refuses without terms, with only existing ones, and while a job runs; a paused job is replaced', async () => {
  await open({ terms: [entry('k', 'Kafka')] });
  await page.click('#btn-new');
  await page.press('#batch-input', 'Enter');
  assert.deepEqual(await hint(), ['先输入至少一个词。', true]);
  await page.fill('#batch-input', 'KAFKA');
  assert.deepEqual(await goButton(), ['生成', true]);
  assert.deepEqual(await hint(), ['这些词已经在这个分类里了，换一个分类或换几个词试试。', true]);
  await page.press('#batch-input', 'Enter');
  assert.deepEqual(await hint(), ['这些词已经在这个分类里了，换一个分类或换几个词试试。', true]);
  assert.equal(await page.evaluate(() => window.app.currentJob()), null);
  await page.keyboard.press('Escape');

  // A job that runs: the dialog keeps its text and stays open; the composer keeps its text too.
  let releaseAlpha;
  s.script([{ match: 'Alpha', text: '### 定义\nAlpha。', chunks: 2, pauseAfter: 1, release: new Promise((r) => { releaseAlpha = r; }) }]);
  await page.evaluate(() => window.app.startJob(['Alpha', 'Beta'], 'term'));
  await s.waitFor((r) => r.route === 'chat' && r.chunks >= 1);
  await page.fill('#composer-input', 'Omega');
  await page.press('#composer-input', 'Enter');
  assert.equal(await page.inputValue('#composer-input'), 'Omega');
  assert.equal(await page.evaluate(() => window.toasts.at(-1)), '已有一个生成任务在进行，等它完成后再提交。');
  await page.click('#btn-new');
  await page.fill('#batch-input', 'Omega');
  await page.click('.modal-foot .btn-primary');
  assert.deepEqual(await hint(), ['已有一个生成任务在进行，等它完成后再提交。', true]);
  assert.ok(await dialogOpen());
  assert.equal(await page.inputValue('#batch-input'), 'Omega');

  // Paused, it is replaced by the new job; its finished entry stays.
  await page.evaluate(() => window.app.pauseJob());
  releaseAlpha();
  await page.waitForFunction(() => window.app.currentJob().items[0].status === 'done');
  await page.click('.modal-foot .btn-primary');
  assert.equal(await dialogOpen(), false);
  assert.deepEqual((await jobItems()).map((i) => i.slice(0, 2)), [['Omega', 'term']]);
  await idle();
  assert.deepEqual(await page.evaluate(() => window.app.state.terms.map((e) => e.term).sort()), ['Alpha', 'Kafka', 'Omega']);
});

test('the panel follows a job: pause, resume, a failed item retried, the failed list, folding, stop', async () => {
  const errors = await open();
  assert.equal((await panel()).hidden, true);
  let releaseA;
  s.script([
    { match: 'Alpha', text: '### 定义\nAlpha 是第一个。', chunks: 2, pauseAfter: 1, release: new Promise((r) => { releaseA = r; }) },
    { match: 'Beta', status: 404, body: '{"error":{"type":"not_found_error","message":"model  gone"}}' },
  ]);
  await page.evaluate(() => window.app.startJob(['Alpha', 'Beta', 'Gamma'], 'term'));
  await s.waitFor((r) => r.route === 'chat' && r.chunks >= 1);
  let p = await panel();
  assert.deepEqual([p.hidden, p.dot, p.status, p.bar], [false, 'running', '完成 0/3', '0%']);
  assert.deepEqual(p.rows, [['Alpha', 'running', '生成中'], ['Beta', 'waiting', '等待中'], ['Gamma', 'waiting', '等待中']]);
  assert.deepEqual(p.actions, ['暂停', '后台运行', '关闭']);

  // Pause while Alpha streams: Alpha finishes, Beta waits.
  await page.click('#job-panel [data-action="pause"]');
  assert.deepEqual((await panel()).actions, ['继续', '后台运行', '关闭']);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'resume', 'the focus stays on the action');
  releaseA();
  await page.waitForFunction(() => window.app.currentJob().items[0].status === 'done');
  p = await panel();
  assert.deepEqual([p.dot, p.status, p.bar], ['waiting', '完成 1/3', '33%']);
  assert.deepEqual(p.rows.map((r) => r[1]), ['done', 'waiting', 'waiting']);
  assert.equal(s.log({ route: 'chat' }).length, 1);

  await page.click('#job-panel [data-action="resume"]');
  await idle();
  p = await panel();
  const gone = '内置服务的模型已下线或暂不可用 —— 稍后重试，或改用「用自己的 Key」直连';
  assert.deepEqual([p.dot, p.status, p.bar], ['failed', '完成 2/3 · 1 条失败', '100%']);
  assert.deepEqual(p.rows[1], ['Beta', 'failed', gone]);
  assert.equal(await page.getAttribute('#job-panel .job-item:nth-child(2) .er', 'title'), gone);
  assert.deepEqual(p.actions, ['重试失败项 (1)', '导出失败清单', '回填输入框', '关闭']);

  // The failed list, from the panel and from the top bar's menu.
  for (const via of ['panel', 'menu']) {
    const click = via === 'panel' ? page.click('#job-panel [data-action="export"]')
      : page.click('#btn-export').then(() => page.click('#floating-menu button:has-text("导出失败清单")'));
    const [download] = await Promise.all([page.waitForEvent('download'), click]);
    assert.equal(download.suggestedFilename(), 'vesko-failed.txt');
    const text = await (await download.createReadStream()).toArray().then((b) => Buffer.concat(b).toString('utf8'));
    assert.equal(text, 'Beta\tupstream\t' + gone);
  }
  await page.click('#job-panel [data-action="refill"]');
  assert.equal(await page.inputValue('#composer-input'), 'Beta');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'composer-input');

  // Retry: the failed item runs again.
  await page.click('#job-panel [data-action="retry"]');
  await idle();
  p = await panel();
  assert.deepEqual([p.dot, p.status], ['done', '完成 3/3']);
  assert.deepEqual(p.actions, ['关闭']);
  assert.deepEqual(await page.evaluate(() => window.app.state.terms.map((e) => e.term).sort()), ['Alpha', 'Beta', 'Gamma']);

  // Folding: a click or Enter on the head.
  await page.click('#job-panel .job-head');
  p = await panel();
  assert.equal(p.min, true);
  assert.deepEqual(await page.$eval('#job-panel .job-head', (h) => [h.getAttribute('aria-expanded'), h.title]), ['false', '展开']);
  assert.equal(await page.isVisible('#job-panel .job-body'), false);
  await page.focus('#job-panel .job-head');
  await page.keyboard.press('Enter');
  assert.equal((await panel()).min, false);
  await page.click('#job-panel [data-action="close"]');
  assert.equal((await panel()).hidden, true);
  assert.equal(await page.evaluate(() => localStorage.getItem('glossary_job_v1')), null);

  // A running job: run in the background folds the panel; close stops it and aborts its call.
  s.script([{ match: 'Delta', hang: true }]);
  await page.evaluate(() => window.app.startJob(['Delta', 'Epsilon'], 'term'));
  const call = await s.waitFor((r) => r.route === 'chat' && /Delta/.test(r.body));
  await page.click('#job-panel [data-action="background"]');
  assert.equal((await panel()).min, true);
  await page.click('#job-panel .job-head');
  await page.click('#job-panel [data-action="close"]');
  assert.equal((await panel()).hidden, true);
  await s.waitFor((r) => r === call && r.aborted);
  await idle();
  assert.equal(s.log({ route: 'chat' }).filter((c) => /Epsilon/.test(c.body)).length, 0);
  assert.deepEqual(errors(), []);
});

test('a job of 350 items shows 300 rows; the counts and the bar cover all 350; outside texts stay text', async () => {
  await open();
  await page.evaluate(() => {
    const { state, render } = window.app;
    const items = Array.from({ length: 350 }, (_, i) => ({ term: 'T' + i, categoryId: 'term', status: i < 175 ? 'done' : 'waiting', attempts: 0, error: null, errorKind: null }));
    items[0] = { ...items[0], term: '<img src=x onerror="window.hit=1">', status: 'failed', errorKind: 'rejected', error: 'reason <b>bold</b> & "quoted"' };
    state.job = { id: 'j350', createdAt: '2024-01-01T00:00:00.000Z', categoryId: 'term', lang: 'zh', paused: true, aborted: false, items, focusKey: null };
    render();
  });
  const p = await panel();
  assert.equal(p.rows.length, 300);
  assert.deepEqual(p.rows.at(-1), ['T299', 'waiting', '等待中']);
  assert.deepEqual([p.status, p.bar], ['完成 174/350 · 1 条失败', '50%']);
  assert.deepEqual(p.actions, ['重试失败项 (1)', '继续', '导出失败清单', '回填输入框', '后台运行', '关闭']);
  assert.deepEqual(p.rows[0], ['<img src=x onerror="window.hit=1">', 'failed', '生成失败 · reason <b>bold</b> & "quoted"']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#job-panel img, #job-panel b').length + (window.hit || 0)), 0);
  // The list keeps its place when the panel is drawn again.
  await page.$eval('#job-panel .job-body', (b) => { b.scrollTop = 900; });
  await page.evaluate(() => window.app.render());
  assert.equal(await page.$eval('#job-panel .job-body', (b) => b.scrollTop), 900);
  await page.evaluate(() => window.app.clearJob());
});
