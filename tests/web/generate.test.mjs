// Generation around the runner, under node with the page's real state and store (browser-storage
// backend in memory): job building and its duplicate rules, materialization, toasts, reloads, closing,
// the input filter, translation against the stand-in.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startStandin } from '../fixtures/standin.mjs';

// The few document hosts the generation code touches.
const toasts = [];
const composerBox = { value: '', focused: false, focus() { this.focused = true; }, dispatchEvent() { return true; } };
const toastHost = {
  isConnected: true, offsetWidth: 0, classList: { add() {}, remove() {} },
  set textContent(v) { toasts.push(v); }, get textContent() { return toasts.at(-1) ?? ''; },
};
const doc = new EventTarget();
doc.getElementById = (id) => (id === 'toast' ? toastHost : id === 'composer-input' ? composerBox : null);
globalThis.document = doc;
globalThis.window = new EventTarget();

const { initStore, Store, KEYS } = await import('../../web/js/core/store.js');
const st = await import('../../web/js/core/state.js');
const gen = await import('../../web/js/app.js');
const { createJob } = await import('../../web/js/llm/jobs.js');
const { LLMError } = await import('../../web/js/llm/client.js');
await initStore();
st.loadAll();

const s = await startStandin();
const { toast } = await import('../../web/js/ui/toast.js');
// The page's toast, handed in as the desktop start-up does.
gen.useInterface({ toast });
// The last toast's display timer would hold the process for seconds.
test.after(() => { toast('', 0); return s.close(); });

const tick = () => new Promise((r) => setImmediate(r));
const answer = (term, extra = '') => ({ raw: '', fields: { 定义: `${term} 是一个经过充分说明的测试术语，用来检查词条写入词库的每一条规则。${extra}` }, error: null, usage: { prompt_tokens: 1, completion_tokens: 2, total_tokens: 3 }, ms: 42 });
let plan = (a) => answer(a.term);
const calls = [];
const held = [];
gen.runner.call = async (a) => {
  calls.push({ term: a.term, category: a.category?.id, lang: a.lang });
  a.onDelta('流 ' + a.term);
  const r = plan(a);
  if (r === 'hold') {
    return new Promise((resolve, reject) => {
      held.push(() => resolve(answer(a.term)));
      a.signal.addEventListener('abort', () => { const e = new Error('aborted'); e.name = 'AbortError'; reject(e); });
    });
  }
  if (r instanceof Error) throw r;
  return r;
};
gen.runner.sleep = () => tick();

async function fresh() {
  gen.clearJob();
  await gen.runner.idle();
  st.state.terms = [];
  st.saveTerms();
  st.state.ui.selectedId = null;
  st.state.ui.expanded = {};
  st.state.ui.composerCategory = 'term';
  st.state.config.language = 'zh';
  toasts.length = 0;
  calls.length = 0;
  held.length = 0;
  plan = (a) => answer(a.term);
}
const until = async (cond) => { for (let i = 0; i < 1000 && !cond(); i++) await tick(); assert.ok(cond(), 'condition never held'); };

test('new entries: category fallbacks, fields, usage, time, selection, events, live text', async () => {
  await fresh();
  const generated = [];
  const deltas = [];
  doc.addEventListener('nv:generated', () => generated.push(1));
  window.addEventListener('nv:delta', (e) => deltas.push(e.detail));
  const job = gen.startJob(['TCP', ' UDP ', ''], 'term');
  await gen.runner.idle();
  assert.deepEqual(job.items.map((i) => [i.term, i.status]), [['TCP', 'done'], ['UDP', 'done']]);
  assert.equal(job.focusKey, 'TCP\u0000term');
  const tcp = st.findByKey('TCP', 'term');
  assert.deepEqual([tcp.lang, tcp.generationMs, tcp.usage.total_tokens, tcp.versions.zh['定义'] !== undefined], ['zh', 42, 3, true]);
  // every update opens the first entry it made: items are written one update each, so the last one is open
  assert.equal(st.state.ui.selectedId, st.findByKey('UDP', 'term').id);
  assert.equal(st.state.ui.expanded.term, true);
  assert.equal(generated.length, 2);
  assert.deepEqual(deltas[0], { key: 'TCP\u0000term', raw: '流 TCP' });
  assert.equal(gen.live.size, 0);
  assert.deepEqual(job.items.map((i) => i.termId), [tcp.id, st.findByKey('UDP', 'term').id]);
  assert.ok(toasts.includes('全部完成'));
  assert.deepEqual(Store.get(KEYS.terms, []).map((e) => e.term).sort(), ['TCP', 'UDP']);

  // an unknown category is never written: the composer's category, else the first one
  st.state.ui.composerCategory = 'code';
  gen.startJob(['Vim'], 'deleted-category');
  await gen.runner.idle();
  assert.equal(st.findByKey('Vim', 'code').categoryId, 'code');
  st.state.ui.composerCategory = 'also-gone';
  gen.startJob(['Emacs'], undefined);
  await gen.runner.idle();
  assert.equal(st.findByKey('Emacs', st.state.categories[0].id).categoryId, 'term');
  assert.deepEqual(calls.map((c) => c.category), ['term', 'term', 'code', 'term']);
});

test('a case variant is opened and skipped with its note; the same word in another category is new', async () => {
  await fresh();
  const react = st.addTerm({ term: 'React', categoryId: 'term', fields: { 定义: 'x' } });
  st.saveTerms();
  const job = gen.startJob(['react'], 'term');
  await gen.runner.idle();
  assert.deepEqual(job.items.map((i) => [i.status, i.termId, i.materialized]), [['skipped', react.id, true]]);
  assert.equal(st.state.ui.selectedId, react.id);
  assert.ok(toasts.includes('「React」已存在（大小写不同视为不同词条），已为你打开'));
  assert.equal(toasts.includes('全部完成'), false, 'a job of skipped items shows no end toast');
  assert.equal(calls.length, 0);
  // exact duplicate in the same category: skipped without the note; another category: a new entry
  toasts.length = 0;
  const j2 = gen.startJob(['React', 'react'], 'code');
  await gen.runner.idle();
  assert.deepEqual(j2.items.map((i) => i.status), ['done', 'done']);
  assert.ok(st.findByKey('React', 'code') && st.findByKey('react', 'code'));
  assert.equal(st.findByKey('React', 'term').fields['定义'], 'x');
  const j3 = gen.startJob(['React', 'Angular'], 'term');
  await gen.runner.idle();
  assert.deepEqual(j3.items.map((i) => i.status), ['skipped', 'done']);
  assert.equal(toasts.some((m) => m.includes('大小写不同')), false);
});

test('regeneration replaces fields and the existing version of its language, found by entry id', async () => {
  await fresh();
  const e = st.addTerm({ term: 'React', categoryId: 'term', lang: 'zh', fields: { 定义: '旧' } });
  st.setTermVersion(e.id, 'en', { Definition: 'old' }, { usage: null, ms: 1 });
  const only = st.addTerm({ term: 'Vue', categoryId: 'term', lang: 'zh', fields: { 定义: '旧' } });
  st.saveTerms();
  plan = (a) => ({ ...answer(a.term), fields: { Definition: `new text for ${a.term}, a library that builds interfaces from components.` } });
  const job = gen.startJob(['react', 'Vue'], 'term', { force: true, lang: 'en' });
  await gen.runner.idle();
  assert.deepEqual(calls.map((c) => [c.term, c.lang]), [['react', 'en'], ['Vue', 'en']]);
  assert.equal(st.findByKey('react', 'term'), null, 'the forced case variant updated the entry, not a new one');
  const r = st.findById(e.id);
  assert.deepEqual([r.lang, r.fields.Definition.startsWith('new text'), r.versions.en.Definition.startsWith('new text'), r.versions.zh['定义'], r.error], ['en', true, true, '旧', null]);
  assert.deepEqual([r.versionMeta.en.ms, r.versionMeta.en.usage.total_tokens], [42, 3]);
  const v = st.findById(only.id);
  assert.equal(v.versions.en, undefined, 'a missing version is not created by regeneration');
  assert.deepEqual(job.items.map((i) => i.termId), [e.id, only.id]);
});

test('materialization: suspicious results are stored, counted once per update; refusals store nothing', async () => {
  await fresh();
  const job = createJob(['ai', 'Go'], 'term', 'zh');
  for (const it of job.items) { it.status = 'done'; it.result = { raw: '', fields: { 定义: '很短' }, error: null, usage: null, ms: 5 }; }
  job.finishedAt = new Date().toISOString();
  gen.runner.attach(job);
  const ai = st.findByKey('ai', 'term');
  assert.deepEqual(ai.suspect, ['tooShort', 'nameAbsent']);
  assert.equal(toasts.filter((m) => m.startsWith('这些内容看起来不太可靠')).length, 1);
  assert.ok(toasts.includes('这些内容看起来不太可靠，请自行核实（2）'));
  // attaching again: already materialized, nothing twice
  gen.runner.attach(job);
  assert.equal(toasts.filter((m) => m.startsWith('这些内容看起来不太可靠')).length, 1);
  assert.equal(st.state.terms.length, 2);

  await fresh();
  plan = (a) => (a.term === 'Zorblax' ? { raw: '[REJECT] 不是可识别的术语', fields: {}, error: 'rejected', rejectReason: '不是可识别的术语', usage: null, ms: 3 }
    : { raw: '### 定义', fields: {}, error: 'parse', usage: null, ms: 3 });
  const j2 = gen.startJob(['Zorblax', 'Empty'], 'term');
  await gen.runner.idle();
  assert.deepEqual(j2.items.map((i) => i.errorKind), ['rejected', 'parse']);
  assert.equal(st.state.terms.length, 0);
  assert.ok(toasts.includes('完成，2 条失败'));
});

test('one job at a time: a running job refuses the next; a paused one is replaced, its entries stay', async () => {
  await fresh();
  plan = (a) => (a.term === 'Slow' ? 'hold' : answer(a.term));
  const first = gen.startJob(['Done1', 'Slow', 'Later'], 'term');
  await until(() => held.length === 1);
  assert.equal(gen.jobBusy(), true);
  assert.equal(gen.startJob(['Other'], 'term'), null);
  assert.ok(toasts.includes('已有一个生成任务在进行，等它完成后再提交。'));
  assert.equal(gen.runner.job, first);
  assert.equal(first.paused, false);
  gen.pauseJob();
  assert.equal(gen.jobBusy(), false);
  const second = gen.startJob(['Other'], 'term');
  assert.ok(second);
  await gen.runner.idle();
  await gen.runner.idle();
  assert.equal(st.state.job, second);
  assert.deepEqual(second.items.map((i) => i.status), ['done']);
  assert.deepEqual(first.items.map((i) => i.status), ['done', 'failed', 'waiting'], 'the replaced job was cancelled');
  assert.ok(st.findByKey('Done1', 'term'), 'the replaced job keeps its finished entries');
  assert.equal(calls.filter((c) => c.term === 'Later').length, 0);
});

test('a page reload leaves the job paused; a sync reload leaves the running job alone', async () => {
  await fresh();
  plan = (a) => (a.term === 'Two' ? 'hold' : answer(a.term));
  const job = gen.startJob(['One', 'Two', 'Three'], 'term');
  await until(() => held.length === 1);
  // a reload of state while the runner works (a sync pass)
  st.loadAll();
  assert.equal(st.state.job, job);
  assert.equal(job.paused, false);
  held[0]();
  await gen.runner.idle();
  assert.deepEqual(job.items.map((i) => i.status), ['done', 'done', 'done']);

  // a page reload: the stored job comes back paused, with its running item to be run again on Resume
  const stored = createJob(['A', 'B'], 'term', 'zh');
  stored.items[0].status = 'running';
  Store.set(KEYS.job, stored);
  gen.runner.close();
  st.state.job = null;
  st.loadAll();
  assert.equal(st.state.job.id, stored.id);
  assert.equal(st.state.job.paused, true);
  await tick();
  assert.equal(calls.filter((c) => c.term === 'A').length, 0, 'nothing runs without Resume');
  gen.resumeJob();
  await gen.runner.idle();
  assert.deepEqual(st.state.job.items.map((i) => i.status), ['done', 'done']);
});

test('a closed job is gone for good', async () => {
  await fresh();
  plan = () => 'hold';
  gen.startJob(['Closing', 'Never'], 'term');
  await until(() => held.length === 1);
  gen.clearJob();
  await gen.runner.idle();
  assert.equal(st.state.job, null);
  assert.equal(Store.get(KEYS.job, null), null);
  st.loadAll();
  assert.equal(st.state.job, null);
  assert.equal(calls.length, 1);
  assert.equal(st.state.terms.length, 0);
});

test('generateFromText: the input filter refuses in one toast; retry and refill of failed items', async () => {
  await fresh();
  assert.equal(gen.generateFromText(' , ;'), null);
  const job = gen.generateFromText('HTTP, asdf；aaaa\n12345\nKafka, CSS');
  await gen.runner.idle();
  assert.deepEqual(job.items.map((i) => i.term), ['Kafka', 'CSS']);
  assert.ok(toasts.includes('「HTTP」、「asdf」、「aaaa」 等 1 个 不是可识别的术语，已跳过 —— 不会为了凑答案去编造内容。'));
  toasts.length = 0;
  assert.equal(gen.generateFromText('qwe'), null);
  assert.deepEqual(toasts, ['「qwe」 不是可识别的术语，已跳过 —— 不会为了凑答案去编造内容。']);

  await fresh();
  let fail = true;
  plan = (a) => (a.term === 'Flaky' && fail ? new LLMError('upstream', 'gone') : answer(a.term));
  const j = gen.startJob(['Flaky', 'Fine'], 'term');
  await gen.runner.idle();
  assert.deepEqual(j.items.map((i) => i.status), ['failed', 'done']);
  gen.refillFailed();
  assert.deepEqual([composerBox.value, composerBox.focused], ['Flaky', true]);
  fail = false;
  gen.retryFailed();
  await gen.runner.idle();
  assert.deepEqual(j.items.map((i) => i.status), ['done', 'done']);
});

test('translation adds a version and never overwrites one', async () => {
  await fresh();
  Object.assign(st.state.config, { keyMode: 'proxy', relayUrl: s.relayBase('tr'), relayFallbacks: [], deviceId: 'n' });
  const e = st.addTerm({ term: 'Kafka', categoryId: 'term', lang: 'zh', fields: { 定义: '消息队列', 自创标题: '其他' } });
  st.saveTerms();
  const { setLang } = await import('../../web/js/core/i18n.js');
  setLang('en');
  try {
    await gen.translateTerm(e.id);
    const chat = s.log({ route: 'chat' }).at(-1);
    assert.match(chat.json.messages[1].content, /Use EXACTLY these headings, in this order, with no additions or renames: Definition \| 自创标题/);
    assert.equal(chat.json.temperature, 0.2);
    const r = st.findById(e.id);
    assert.deepEqual(Object.keys(r.versions.en), ['Definition', '自创标题']);
    assert.equal(r.versionMeta.en.origin, 'translated');
    assert.ok(r.versionMeta.en.at && r.versionMeta.en.usage);
    assert.deepEqual(r.fields, { 定义: '消息队列', 自创标题: '其他' }, 'the primary fields stay');
    assert.equal(st.state.ui.translating, null);
    assert.equal(toasts.at(-1), 'Translated');
    // a second translation changes nothing and sends nothing
    const n = s.requests.length;
    await gen.translateTerm(e.id);
    assert.equal(s.requests.length, n);
    // a failure is reported with its sentence
    const e2 = st.addTerm({ term: 'Pulsar', categoryId: 'term', lang: 'zh', fields: { 定义: '消息' } });
    s.script({ status: 401, body: 'bad' });
    await gen.translateTerm(e2.id);
    assert.equal(toasts.at(-1), 'Translation failed：Your API key is invalid or expired — please re-enter it in Settings.');
    assert.equal(st.findById(e2.id).versions.en, undefined);
  } finally {
    setLang('zh');
  }
});
