// The explain host under node: the page's real state, store (on norvane's real dispatcher and a SQLite
// file), model client and checks, the stand-in relay for the model, and a command channel whose
// explain_reply and take_startup_term are recorded here while every database command goes to the harness.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeSandbox } from '../lib/norvane.mjs';
import { startHarness } from '../lib/dispatch.mjs';
import { freshModules } from '../lib/store-kit.mjs';
import { startStandin } from '../fixtures/standin.mjs';

const logs = [];
const orig = { warn: console.warn, error: console.error, log: console.log };
for (const k of ['warn', 'error', 'log']) console[k] = (...a) => logs.push(a.map(String).join(' '));

const sb = makeSandbox('vesko-host-');
const h = await startHarness(sb);
const s = await startStandin();

// The channel: replies are kept by request id; `failWrites` makes every db_batch fail with that text;
// `failNext` ({text, gate}) makes the next one fail with its text once `gate` has resolved.
const chan = {
  listeners: new Map(),
  replies: new Map(),
  waiters: new Map(),
  startupTerm: null,
  failWrites: null,
  failNext: null,
  refuseReplies: false,
  listenFails: null,
};
const channel = {
  invoke(cmd, args) {
    if (cmd === 'explain_reply') {
      if (chan.refuseReplies) return Promise.reject('no pending request');
      chan.replies.set(args.reqId, args.payload);
      chan.waiters.get(args.reqId)?.(args.payload);
      return Promise.resolve(null);
    }
    if (cmd === 'take_startup_term') {
      const t = chan.startupTerm;
      chan.startupTerm = null;
      return t instanceof Error ? Promise.reject(t.message) : Promise.resolve(t);
    }
    if (cmd === 'db_batch' && chan.failWrites) return Promise.reject(chan.failWrites);
    if (cmd === 'db_batch' && chan.failNext) {
      const { text, gate } = chan.failNext;
      chan.failNext = null;
      return gate.then(() => Promise.reject(text));
    }
    return h.invoke(cmd, args);
  },
  listen(event, fn) {
    if (chan.listenFails === event) return Promise.reject('listen refused');
    if (!chan.listeners.has(event)) chan.listeners.set(event, new Set());
    chan.listeners.get(event).add(fn);
    return Promise.resolve(() => chan.listeners.get(event).delete(fn));
  },
  window: { setTitle: async () => null, setTheme: async () => null },
};
globalThis.window = globalThis;
window.__NORVANE__ = channel;

const [store, st, host, i18n, app] = await freshModules('js/core/store.js', 'js/core/state.js', 'js/core/explain-host.js', 'js/core/i18n.js', 'js/app.js');
// The controller's "open this entry", registered as the desktop start-up does.
host.setOpenEntry(app.select);
await store.initStore();
st.loadAll();
Object.assign(st.state.config, { keyMode: 'proxy', relayUrl: s.relayBase('host'), relayFallbacks: [], deviceId: 'dev-host' });

after(async () => {
  Object.assign(console, orig);
  await s.close();
  await h.stop();
  sb.cleanup();
});

let nextReq = 1;
const emit = (event, payload) => { for (const fn of chan.listeners.get(event) || []) fn(payload); };
// Sends a service event and resolves with the page's reply to it.
function ask(event, payload) {
  const reqId = nextReq++;
  const got = new Promise((resolve) => chan.waiters.set(reqId, resolve));
  emit(event, { ...payload, reqId });
  return got;
}
const sql = (q, params = []) => h.invoke('db_query', { sql: q, params });
const chats = () => s.log({ route: 'chat' });
const lastUserText = (r) => r.json.messages.filter((m) => m.role === 'user').at(-1).content;

function fresh(lang = 'zh') {
  s.reset();
  st.state.terms.splice(0, st.state.terms.length);
  st.saveTerms();
  i18n.setLang(lang);
  logs.length = 0;
}

test('without the command channel nothing listens; a refused listen stops the registration', async () => {
  const [h2] = await freshModules('js/core/explain-host.js');
  delete window.__NORVANE__;
  try {
    assert.deepEqual(await h2.initExplainHost(), { ok: false, why: 'no_channel' });
  } finally {
    window.__NORVANE__ = channel;
  }
  const [h3] = await freshModules('js/core/explain-host.js');
  const before = new Map([...chan.listeners].map(([k, v]) => [k, v.size]));
  chan.listenFails = 'vesko-save';
  logs.length = 0;
  try {
    assert.deepEqual(await h3.initExplainHost(), { ok: false, why: 'listen_failed' });
  } finally {
    chan.listenFails = null;
  }
  assert.ok(logs.some((l) => l.startsWith('[explain] 事件注册失败')), logs.join('\n'));
  assert.equal(chan.listeners.get('vesko-explain').size, (before.get('vesko-explain') || 0) + 1);
  assert.equal(chan.listeners.get('vesko-open-term')?.size || 0, before.get('vesko-open-term') || 0, 'later listeners are not registered');
  // Those extra listeners belong to a page that never started; drop them again.
  for (const set of chan.listeners.values()) set.clear();
});

test('start: the three events are listened to and the start-up entry is opened', async () => {
  fresh();
  const e = st.addTerm({ term: 'Startup', fields: { 定义: 'd' } });
  st.saveTerms();
  chan.startupTerm = e.id;
  assert.deepEqual(await host.initExplainHost(), { ok: true });
  assert.deepEqual([...chan.listeners.keys()].sort(), ['vesko-explain', 'vesko-open-term', 'vesko-save']);
  assert.equal(st.state.ui.selectedId, e.id);

  // An open-term event with an unknown id changes nothing; a known one opens the entry.
  const other = st.addTerm({ term: 'Other', fields: { 定义: 'o' } });
  emit('vesko-open-term', { termId: 'no-such-id' });
  assert.equal(st.state.ui.selectedId, e.id);
  emit('vesko-open-term', { termId: other.id });
  assert.equal(st.state.ui.selectedId, other.id);

  // The start-up term is taken once per start: an unknown id is logged, a failed command ignored.
  const [h4] = await freshModules('js/core/explain-host.js');
  chan.startupTerm = 'gone-id';
  logs.length = 0;
  assert.deepEqual(await h4.initExplainHost(), { ok: true });
  assert.ok(logs.includes('[explain] --term 指定的词条不存在：gone-id'), logs.join('\n'));
  const [h5] = await freshModules('js/core/explain-host.js');
  chan.startupTerm = new Error('boom');
  assert.deepEqual(await h5.initExplainHost(), { ok: true });
  // Keep exactly one page's listeners: the first start's.
  for (const set of chan.listeners.values()) while (set.size > 1) set.delete([...set].at(-1));
});

test('modeOf', () => {
  const rows = [
    ['', 'term'],
    ['   ', 'term'],
    ['API', 'term'],
    ['Node.js', 'passage'],
    ['3.5', 'passage'],
    ['a, b', 'passage'],
    ['你好，世界', 'passage'],
    ['全角．点', 'passage'],
    ['key:value', 'term'],
    ['键：值', 'passage'],
    ['one two three four five', 'term'],
    ['one two three four five six', 'passage'],
    ['x'.repeat(60), 'term'],
    ['x'.repeat(61), 'passage'],
    ['字'.repeat(30), 'term'],
    ['字'.repeat(31), 'passage'],
    ['  spaced term  ', 'term'],
  ];
  for (const [text, mode] of rows) assert.equal(host.modeOf(text), mode, JSON.stringify(text));
});

test('service explain: the checks before the model, a term through the model, the request sent', async () => {
  fresh();
  const rows = [
    [{ text: '   ', mode: 'term', lang: 'zh' }, { ok: false, kind: 'bad_request', message: '没有要解释的文字' }],
    [{ text: 'asdf', mode: 'term', lang: 'zh' }, { ok: false, kind: 'sanity', message: '这不像一个可以解释的词' }],
    [{ text: 'asdf', mode: 'term', lang: 'en' }, { ok: false, kind: 'sanity', message: 'This does not look like an explainable term.' }],
    [{ text: 'HTTP', mode: 'TERM', lang: 'EN' }, { ok: false, kind: 'sanity', message: '这不像一个可以解释的词' }],
  ];
  for (const [payload, want] of rows) assert.deepEqual(await ask('vesko-explain', payload), want, JSON.stringify(payload));
  assert.equal(chats().length, 0, 'no model call for refused input');

  // A user-edited term template is not what explanations use.
  const termCat = st.state.categories.find((c) => c.id === 'term');
  const edited = termCat.promptZh;
  termCat.promptZh = '用户改过的模板';
  try {
    const r = await ask('vesko-explain', { text: ' Kubernetes ', mode: 'term', lang: 'zh', context: 'ignored', truncated: false });
    assert.deepEqual(Object.keys(r), ['ok', 'term', 'definition', 'plain', 'example', 'cached', 'source', 'lang', 'mode', 'usage', 'ms', 'suspicious']);
    assert.equal(r.ok, true);
    assert.equal(r.term, 'Kubernetes');
    assert.match(r.definition, /^Kubernetes 是一个用于测试的术语/);
    assert.match(r.plain, /^把 Kubernetes 想成/);
    assert.match(r.example, /^团队在项目里使用 Kubernetes/);
    assert.deepEqual([r.cached, r.source, r.lang, r.mode, r.suspicious], [false, 'cloud', 'zh', 'term', false]);
    assert.ok(r.usage.total_tokens > 0);
    assert.ok(Number.isFinite(r.ms) && r.ms >= 0);
  } finally {
    termCat.promptZh = edited;
  }
  const [call] = chats();
  assert.deepEqual([call.json.temperature, call.json.max_tokens], [0.5, 2000]);
  assert.ok(!call.json.messages[0].content.includes('用户改过的模板'));
  assert.match(call.json.messages[0].content, /【最高优先级规则 · 必须遵守】/);
  assert.match(lastUserText(call), /直接输出「Kubernetes」的词条/);
});

test('service explain failures: a rejection, a failed call, a reply nobody waits for', async () => {
  // The interface is English while the request is Chinese: the sanity text follows the request,
  // the sentences of error kinds follow the interface.
  fresh('en');
  s.script([{ reject: '不是可识别的术语' }, { status: 401, body: { error: 'bad key' } }, { status: 500, body: 'x' }]);
  assert.deepEqual(await ask('vesko-explain', { text: 'Blorptangle', mode: 'term', lang: 'zh' }),
    { ok: false, kind: 'parse', message: 'Generation failed' });
  assert.deepEqual(await ask('vesko-explain', { text: 'Blorptangle', mode: 'term', lang: 'zh' }),
    { ok: false, kind: 'auth', message: i18n.t('errAuth') });
  assert.notEqual(i18n.t('errAuth'), 'errAuth');
  const server = await ask('vesko-explain', { text: 'Blorptangle', mode: 'term', lang: 'zh' });
  assert.equal(server.kind, 'server');
  assert.deepEqual(await ask('vesko-explain', { text: 'asdf', mode: 'term', lang: 'zh' }),
    { ok: false, kind: 'sanity', message: '这不像一个可以解释的词' });
  // An answer without the expected headings.
  s.script([{ text: '随便说点什么，没有标题' }, { text: '### 别的\n内容' }]);
  assert.deepEqual(await ask('vesko-explain', { text: 'Blorptangle', mode: 'term', lang: 'en' }),
    { ok: false, kind: 'parse', message: 'Model did not follow the template (no ### headings)' });
  assert.deepEqual(await ask('vesko-explain', { text: 'Blorptangle', mode: 'term', lang: 'en' }),
    { ok: false, kind: 'parse', message: 'Generation failed' });

  chan.refuseReplies = true;
  try {
    emit('vesko-explain', { reqId: 999, text: 'asdf', mode: 'term', lang: 'zh' });
    for (let i = 0; i < 100 && !logs.some((l) => l.startsWith('[explain] reply 失败')); i++) await new Promise((r) => setTimeout(r, 5));
  } finally {
    chan.refuseReplies = false;
  }
  assert.ok(logs.some((l) => l === '[explain] reply 失败 no pending request'), logs.join('\n'));
});

test('service explain: the inspection reads the answer without the thinking block; passages are not inspected', async () => {
  fresh();
  const answer = '### 定义\nKubernetes 是一个开源的容器编排系统，用来自动部署、扩缩和管理容器化的应用程序。\n\n### 通俗解释\nKubernetes 像一个调度员，安排每个容器在哪台机器上运行。';
  s.script([
    { text: '<think>也许这个词是 [虚构] 的</think>\n' + answer },
    { text: '### 定义\nKubernetes 是容器编排。' },
    { match: '【原文开始】', text: '### 这段话在说什么\n它说 asdf 是占位符。\n\n### 关键概念\nasdf —— 占位字符串\n\n### 通俗解释\n就是随便敲的字。' },
  ]);
  const clean = await ask('vesko-explain', { text: 'Kubernetes', mode: 'term', lang: 'zh' });
  assert.deepEqual([clean.ok, clean.suspicious], [true, false]);
  const short = await ask('vesko-explain', { text: 'Kubernetes', mode: 'term', lang: 'zh' });
  assert.deepEqual([short.ok, short.suspicious], [true, true], 'a too short answer is suspicious');

  // In passage mode the same asdf goes to the model, with the passage prompt and its context.
  const p = await ask('vesko-explain', { text: 'asdf', mode: 'passage', lang: 'zh', context: '前后文' });
  assert.deepEqual(p, {
    ok: true, term: 'asdf', definition: '它说 asdf 是占位符。', plain: '就是随便敲的字。', example: 'asdf —— 占位字符串',
    cached: false, source: 'cloud', lang: 'zh', mode: 'passage', usage: p.usage, ms: p.ms, suspicious: false,
  });
  const call = chats().at(-1);
  assert.deepEqual([call.json.temperature, call.json.max_tokens], [0.3, 1200]);
  assert.equal(lastUserText(call), '原文：\n【原文开始】\nasdf\n【原文结束】\n\n上下文（只作参考，不要复述）：\n前后文');
  assert.match(call.json.messages[0].content, /^你是阅读理解助手。[\s\S]*\n### 这段话在说什么\n[\s\S]*总长度不超过 900 字。$/);
  const en = host.passageMessages('Some text.', '', 'en');
  assert.equal(en[1].content, 'Passage:\n【BEGIN】\nSome text.\n【END】');
  assert.ok(en[0].content.includes('one per line: term — one-line meaning (write "none" if there are none)'));
});

test('service save: new entry written before the answer, a version replaced, bad input refused', async () => {
  fresh();
  const r = await ask('vesko-save', { term: '  向量数据库 ', fields: { 定义: '存向量的库' }, lang: 'zh', categoryId: 'term', extra: 1 });
  assert.deepEqual(Object.keys(r), ['ok', 'id', 'term']);
  assert.equal(r.term, '向量数据库');
  // The answer comes after the write: the row is there the moment the answer is.
  const [row] = await sql('SELECT term, category_id, lang, fields, deleted_at FROM terms WHERE id=?', [r.id]);
  assert.deepEqual({ ...row, fields: JSON.parse(row.fields) }, { term: '向量数据库', category_id: 'term', lang: 'zh', fields: { 定义: '存向量的库' }, deleted_at: null });

  // A case variant in English replaces the primary fields and the English version, and keeps the Chinese one.
  const react = st.addTerm({ term: 'React', categoryId: 'code', lang: 'zh', fields: { 定义: '旧' } });
  st.setTermVersion(react.id, 'en', { Definition: 'old' });
  st.saveTerms();
  const again = await ask('vesko-save', { term: 'react', fields: { Definition: 'A UI library' }, lang: 'en', categoryId: 'code' });
  assert.deepEqual(again, { ok: true, id: react.id, term: 'React' });
  const [saved] = await sql('SELECT fields, versions, lang FROM terms WHERE id=?', [react.id]);
  assert.deepEqual(JSON.parse(saved.fields), { Definition: 'A UI library' });
  assert.deepEqual(JSON.parse(saved.versions), { zh: { 定义: '旧' }, en: { Definition: 'A UI library' } });
  assert.equal(saved.lang, 'en');
  assert.equal(st.state.terms.filter((t) => t.categoryId === 'code').length, 1);

  // What counts as fields: missing or null is empty; keys naming object machinery are dropped.
  const parsed = JSON.parse('{"term":"Proto","fields":{"__proto__":{"polluted":"yes"},"定义":"d"}}');
  const proto = await ask('vesko-save', parsed);
  assert.equal(proto.ok, true);
  const entry = st.findById(proto.id);
  assert.deepEqual(Object.keys(entry.fields), ['定义']);
  assert.equal(Object.getPrototypeOf(entry.fields), Object.prototype);
  assert.equal({}.polluted, undefined);
  for (const fields of [undefined, null]) {
    const ok = await ask('vesko-save', { term: 'Empty ' + fields, fields });
    assert.equal(ok.ok, true);
    assert.deepEqual(st.findById(ok.id).fields, {});
  }
  const bad = { ok: false, kind: 'bad_request', message: 'fields 必须是「标题 → 文字」的对象' };
  for (const fields of [[], ['a'], 'text', 7, { 定义: 3 }, { 定义: { nested: 'x' } }, { 定义: null }]) {
    assert.deepEqual(await ask('vesko-save', { term: 'Bad', fields }), bad, JSON.stringify(fields));
  }
  for (const term of ['', '   ', undefined, 12]) {
    assert.deepEqual(await ask('vesko-save', { term, fields: {} }), { ok: false, kind: 'bad_request', message: '词条名为空' }, String(term));
  }
  assert.equal(st.state.terms.some((t) => t.term === 'Bad'), false);
});

test('service save: a failed write is taken back before the next write takes its copy, never over a later edit', async () => {
  const fieldsIn = async (term) =>
    (await sql('SELECT fields FROM terms WHERE term=? AND deleted_at IS NULL', [term])).map((r) => JSON.parse(r.fields));
  const cases = [
    {
      name: 'a new entry leaves the library; a save queued meanwhile does not write it',
      during: () => { st.addTerm({ term: 'Queued meanwhile', fields: { 定义: 'q' } }); st.saveTerms(); },
      library: undefined, stored: [], queued: [{ 定义: 'q' }],
    },
    {
      name: 'an existing entry gets back what the save replaced',
      existing: { 定义: 'old' },
      library: { 定义: 'old' }, stored: [{ 定义: 'old' }],
    },
    {
      name: 'an edit made while the write ran is kept and written next',
      during: () => { st.updateTerm(st.state.terms.find((t) => t.term === 'Unwritten').id, { fields: { 定义: 'mine' } }); st.saveTerms(); },
      library: { 定义: 'mine' }, stored: [{ 定义: 'mine' }],
    },
  ];
  for (const c of cases) {
    fresh();
    if (c.existing) {
      st.addTerm({ term: 'Unwritten', fields: c.existing });
      st.saveTerms();
      assert.equal((await store.Store.entryWritten(st.state.terms[0])).ok, true, c.name);
    }
    let release;
    chan.failNext = { text: 'database is locked', gate: new Promise((r) => { release = r; }) };
    const answer = ask('vesko-save', { term: 'Unwritten', fields: { 定义: 'x' } });
    // The save's write is in flight now (held at the gate).
    assert.deepEqual(st.state.terms.find((t) => t.term === 'Unwritten')?.fields, { 定义: 'x' }, c.name);
    c.during?.();
    release();
    assert.deepEqual(await answer, { ok: false, kind: 'db', message: 'database is locked' }, c.name);
    assert.deepEqual(st.state.terms.find((t) => t.term === 'Unwritten')?.fields, c.library, c.name);
    // Whatever was queued has been written; a later save of another entry succeeds and changes nothing.
    assert.equal((await ask('vesko-save', { term: 'Another', fields: { 定义: 'a' } })).ok, true, c.name);
    assert.deepEqual(await fieldsIn('Unwritten'), c.stored, c.name);
    if (c.queued) assert.deepEqual(await fieldsIn('Queued meanwhile'), c.queued, c.name);
  }
  // Every save failing: each answer says so, and none of them is written by the one that finally succeeds.
  fresh();
  chan.failWrites = 'database or disk is full';
  let r;
  try {
    r = await ask('vesko-save', { term: 'Full', fields: { 定义: 'x' } });
  } finally {
    chan.failWrites = null;
  }
  assert.deepEqual(r, { ok: false, kind: 'db', message: 'database or disk is full' });
  assert.equal((await ask('vesko-save', { term: 'Fine', fields: { 定义: 'y' } })).ok, true);
  assert.deepEqual(await fieldsIn('Full'), []);
  assert.deepEqual(await fieldsIn('Fine'), [{ 定义: 'y' }]);
});

test('explainInApp: a library entry of any category first, then the model', async () => {
  fresh('en');
  const react = st.addTerm({ term: 'react', categoryId: 'code', lang: 'zh', fields: { 定义: 'UI 库', 案例: 'JSX' } });
  st.setTermVersion(react.id, 'en', { 'Plain explanation': 'Builds screens from pieces' });
  st.addTerm({ term: 'Hollow', fields: { 备注: 'no definition' } });
  st.addTerm({ term: 'REACT', categoryId: 'concept', fields: { 备注: 'an empty namesake, found first' } });
  const saved = st.addTerm({ term: '存过的一段话', categoryId: 'passage', fields: { 这段话在说什么: '在说保存', 关键概念: '保存 —— 存下来' } });
  const hit = await host.explainInApp('  React ');
  assert.deepEqual(hit, {
    ok: true, source: 'local', cached: true, term: 'react', definition: null, plain: 'Builds screens from pieces', example: null,
    id: react.id, mode: 'term', lang: 'en',
  });
  const zh = await host.explainInApp('REACT', { lang: 'zh' });
  assert.deepEqual([zh.definition, zh.example, zh.lang], ['UI 库', 'JSX', 'zh']);
  const fromPassage = await host.explainInApp('存过的一段话', { lang: 'zh' });
  assert.deepEqual([fromPassage.id, fromPassage.definition, fromPassage.plain, fromPassage.example], [saved.id, '在说保存', null, '保存 —— 存下来']);
  assert.equal(chats().length, 0);

  const hollow = await host.explainInApp('Hollow', { lang: 'zh' });
  assert.deepEqual([hollow.ok, hollow.source, hollow.term], [true, 'cloud', 'Hollow']);
  assert.equal(chats().length, 1, 'an entry without definition or plain explanation is not a hit');

  // The model client's errors are thrown to in-page callers.
  s.script([{ status: 429, body: 'slow down' }]);
  await assert.rejects(host.explainInApp('Quorum'), (e) => e.kind === 'rate_limit');
});

test('saveExplanation: names, sections and categories; saving again updates the same entry', async () => {
  fresh();
  const passage = '这是一段二十五个字的话，用来检查名字会被截成二十个字';
  assert.equal(Array.from(passage).length, 26);
  const text = passage.slice(0, 25);
  const result = { ok: true, mode: 'passage', definition: '在说截断', example: '截断 —— 只留前面', plain: '名字太长就剪掉' };
  const a = host.saveExplanation({ text: ' ' + text + ' ', result, lang: 'zh', source: '一篇文章' });
  assert.equal(a.ok, true);
  assert.equal(a.term, text.slice(0, 20) + '…');
  const e = st.findById(a.id);
  assert.equal(e.categoryId, 'passage');
  assert.deepEqual(Object.entries(e.fields), [
    ['这段话在说什么', '在说截断'], ['关键概念', '截断 —— 只留前面'], ['通俗解释', '名字太长就剪掉'], ['原文', text], ['来源', '一篇文章'],
  ]);
  const count = st.state.terms.length;
  const b = host.saveExplanation({ text, result: { ...result, plain: '新的解释' }, lang: 'zh' });
  assert.equal(b.id, a.id);
  assert.equal(st.state.terms.length, count);
  assert.equal(st.findById(a.id).fields['通俗解释'], '新的解释');
  assert.equal(st.findById(a.id).fields['来源'], undefined, 'no source given, no source section');

  const t = host.saveExplanation({ text: 'k8s', result: { term: 'Kubernetes', definition: 'An orchestrator', plain: '', example: null }, lang: 'en' });
  const k = st.findById(t.id);
  assert.deepEqual([k.term, k.categoryId, k.lang, k.fields], ['Kubernetes', 'term', 'en', { Definition: 'An orchestrator' }]);
  const short = host.saveExplanation({ text: '二十个字以内的话，不截', result: { definition: '短' } });
  assert.equal(short.term, '二十个字以内的话，不截');
});

test('explainBatch: library hits, lines read as they stream, fill-in calls, missing items', async () => {
  fresh();
  st.addTerm({ term: 'RAG', categoryId: 'abbr', fields: { 定义: '检索增强生成' } });
  const items = [
    { id: 'a', text: '第一段文字，讲缓存。' },
    { text: ' RAG ' },
    { id: 'c', text: '第二段文字，讲索引。', mode: 'passage' },
    { id: 'd', text: '   ' },
    { id: 'e', text: 'Third passage, about queues.' },
    { id: 'f', text: '第四段，讲日志。' },
    { id: 'g', text: '第五段，讲锁。' },
  ];
  const lines = [
    '{"i":2,"term":"索引","definition":"说索引","plain":"像目录","example":"书后索引"}',
    '{"i":2,"term":"重复","definition":"不该用","plain":"x","example":"x"}',
    '{"i":9,"definition":"越界","plain":"x"}',
    '{"i":1,"definition":"  ","plain":""}',
    'not json at all',
    '{"i":"3","definition":"i 不是整数","plain":"x"}',
    '```json {"i":3,"term":"","definition":"说队列","plain":"排队","example":""} ```',
    '{"i":1,"term":"缓存","definition":"说缓存","plain":"像抽屉","example":"浏览器缓存"}',
    '{"i":4,"term":"日志","definition":"说日志","plain":"像日记"}',
  ];
  s.script([
    { match: '文字 1：', text: lines.join('\n'), chunkSize: 15, delayMs: 1 },
    { match: '【原文开始】\n第五段，讲锁。', text: '### 这段话在说什么\n说锁。\n\n### 通俗解释\n像门锁。' },
  ]);
  const seen = [];
  const out = await host.explainBatch(items, { lang: 'zh', context: '文章上下文', onItem: (id, r) => seen.push([id, r.ok ? r.definition : r.kind]) });
  assert.deepEqual(seen, [[1, '检索增强生成'], ['c', '说索引'], ['e', '说队列'], ['a', '说缓存'], ['f', '说日志'], ['g', '说锁。']]);
  assert.deepEqual(out.map((x) => [x.id, x.text]), [
    ['a', '第一段文字，讲缓存。'], [1, 'RAG'], ['c', '第二段文字，讲索引。'], ['e', 'Third passage, about queues.'], ['f', '第四段，讲日志。'], ['g', '第五段，讲锁。'],
  ]);
  assert.deepEqual(out[2].result, { ok: true, source: 'cloud', term: '索引', definition: '说索引', plain: '像目录', example: '书后索引', mode: 'passage', lang: 'zh' });
  assert.equal(out[3].result.term, 'Third passage, about queues.', 'an empty label falls back to the text');
  assert.equal(out[1].result.source, 'local');

  const [batch, single] = chats();
  assert.equal(chats().length, 2);
  assert.deepEqual([batch.json.temperature, batch.json.max_tokens], [0.3, 2600]);
  const sys = batch.json.messages[0].content.split('\n');
  assert.deepEqual(sys, [
    '你是阅读助手。用户从同一篇文章里选了若干段文字，请逐段解释。',
    '',
    '输出格式：每段一行 JSON，共 5 行。不要 Markdown 代码块、不要空行、不要解释你的输出。',
    '{"i":1,"term":"这段的短概括（不超过 12 字）","definition":"一句话说清它是什么","plain":"用大白话讲明白，可以打比方","example":"一个具体例子，或原文里的一句引用"}',
    '',
    'i 从 1 到 5，顺序与下面的编号一致。',
    '要求：只解释给定文字，不要补充它没有的事实；每行必须是完整、合法的 JSON；一段的解释不超过 120 字。',
  ]);
  assert.equal(lastUserText(batch),
    '文字 1：\n第一段文字，讲缓存。\n\n文字 2：\n第二段文字，讲索引。\n\n文字 3：\nThird passage, about queues.\n\n文字 4：\n第四段，讲日志。\n\n文字 5：\n第五段，讲锁。' +
    '\n\n上下文（只作参考，不要复述）：\n文章上下文');
  assert.match(lastUserText(single), /^原文：\n【原文开始】\n第五段，讲锁。\n【原文结束】/);
  const en = host.batchMessages(['x', 'y'], '', 'en');
  assert.equal(en[0].content.split('\n')[3],
    '{"i":1,"term":"short label (max 8 words)","definition":"one sentence saying what it is","plain":"explain it in everyday words, an analogy is welcome","example":"one concrete example or a short quote from the text"}');
  assert.equal(en[1].content, 'Passage 1:\nx\n\nPassage 2:\ny');
});

test('explainBatch: a failed batch call gives three single calls and two missing; cancelling makes none', async () => {
  fresh();
  const items = ['一，', '二，', '三，', '四，', '五，'].map((t, i) => ({ id: i, text: '第' + t + '一段话' }));
  s.script([{ match: '文字 1：', status: 503, body: 'down' }]);
  const seen = [];
  const out = await host.explainBatch(items, { lang: 'zh', onItem: (id, r) => seen.push([id, r.kind || 'ok']) });
  // The passage answers of the stand-in lack the passage headings: each single call ends as a parse failure.
  assert.deepEqual(seen, [[0, 'parse'], [1, 'parse'], [2, 'parse'], [3, 'missing'], [4, 'missing']]);
  assert.deepEqual(out[4].result, { ok: false, kind: 'missing', message: '没有拿到解释' });
  assert.equal(chats().length, 4);
  assert.ok(logs.some((l) => l.startsWith('[explain] 批量调用失败')), logs.join('\n'));

  s.reset();
  s.script([{ match: '文字 1：', hang: true }]);
  const ctl = new AbortController();
  const seen2 = [];
  const running = host.explainBatch(items, { lang: 'zh', signal: ctl.signal, onItem: (id, r) => seen2.push(r.kind) });
  await s.waitFor((e) => e.route === 'chat', 5000);
  ctl.abort();
  await running;
  assert.deepEqual(seen2, ['missing', 'missing', 'missing', 'missing', 'missing']);
  assert.equal(chats().length, 1, 'no single call after the cancel');
});
