// The exports and the import under node, with the page's real state and store (browser-storage backend in
// memory): the backup's member order, the corpus's primary language and members, the Markdown document
// against files written by hand, the download names and types, the import's failures and its handling of
// hostile records, clearing and restoring.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { resolveObjectURL } from 'node:buffer';
import { FIXTURES_DIR } from '../lib/env.mjs';

// The downloads: the page clicks a hidden link to a blob address; the blob is read back from that address.
const clicks = [];
globalThis.document = {
  createElement: () => ({ style: {}, click() { clicks.push({ name: this.download, href: this.href }); }, remove() {} }),
  body: { appendChild() {} },
};
async function lastDownload() {
  const { name, href } = clicks.at(-1);
  const blob = resolveObjectURL(href);
  return { name, type: blob.type, text: await blob.text() };
}

const { initStore, Store, KEYS } = await import('../../web/js/core/store.js');
const st = await import('../../web/js/core/state.js');
const { setLang } = await import('../../web/js/core/i18n.js');
const app = await import('../../web/js/app.js');
const { BACKUP_KEYS, primaryLanguage } = await import('../../web/js/app/formats.js');
const { isoNow } = await import('../../web/js/core/util.js');
await initStore();
st.loadAll();

const toasts = [];
const answers = [];
const asked = [];
app.useInterface({
  toast: (msg, ms) => toasts.push([msg, ms]),
  confirm: async (opts) => { asked.push(opts); return answers.shift() ?? false; },
});
let draws = 0;
app.register(() => { draws += 1; });

const T0 = '2024-01-01T00:00:00.000Z';
const entry = (id, term, extra = {}) => {
  const fields = extra.fields ?? { 定义: `${term} 的定义` };
  return {
    id, term, categoryId: 'term', lang: 'zh', fields, versions: { zh: fields }, versionMeta: {}, tags: [], pinned: false,
    createdAt: T0, updatedAt: T0, lastViewedAt: null, viewCount: 0, generationMs: null, usage: null, error: null, ...extra,
  };
};
function library(terms, lang = 'zh') {
  st.state.terms = terms;
  st.state.config.language = lang;
  setLang(lang);
  toasts.length = 0;
  clicks.length = 0;
}
const today = () => new Date().toISOString().slice(0, 10);
const file = (value, name = 'backup.json') => new File([typeof value === 'string' ? value : JSON.stringify(value)], name, { type: 'application/json' });

test('the three downloads: names with the UTC date, content types, the toast with the file name', async () => {
  library([]);
  const cases = [
    [app.exportJSON, `vesko-${today()}.json`, 'application/json', '[]'],
    [app.exportCorpus, `vesko-corpus-${today()}.json`, 'application/json', null],
    [app.exportMarkdown, `vesko-${today()}.md`, 'text/markdown', null],
  ];
  for (const [run, name, type, text] of cases) {
    run();
    const d = await lastDownload();
    assert.equal(d.name, name);
    assert.equal(d.type, type);
    if (text !== null) assert.equal(d.text, text);
    assert.deepEqual(toasts.at(-1), [`已导出到系统「下载」文件夹：${name}`, 3600]);
  }
  setLang('en');
  app.exportJSON();
  assert.deepEqual(toasts.at(-1), [`Exported to your Downloads folder: vesko-${today()}.json`, 3600]);
});

test('backup: members in file order, refs only when the entry mentions others, suspect when held', async () => {
  // Members assigned out of order, and a stray one, as a long-lived entry object may hold them.
  const a = { suspect: ['repeat'], error: null, id: 'a', term: 'Kafka', stray: 1 };
  Object.assign(a, entry('a', 'Kafka', { fields: { 定义: '日志系统，依赖 ZooKeeper。' }, pinned: true, tags: ['mq'] }));
  const b = entry('b', 'ZooKeeper');
  const c = entry('c', 'Alone');
  library([a, b, c]);
  app.exportJSON();
  const { text } = await lastDownload();
  assert.ok(text.startsWith('[\n  {\n    "id": "a",'), 'two-space indentation');
  const got = JSON.parse(text);
  assert.deepEqual(got.map((e) => Object.keys(e)), [
    [...BACKUP_KEYS, 'suspect', 'refs'],
    [...BACKUP_KEYS],
    [...BACKUP_KEYS],
  ]);
  assert.deepEqual(got[0].refs, [{ id: 'b', term: 'ZooKeeper', count: 1, fields: ['定义'], category: '术语' }]);
  assert.deepEqual(got[0].suspect, ['repeat']);
  assert.equal(got[0].pinned, true);
  assert.deepEqual(got[1], b);
});

test('corpus: the primary language of an entry, content and translations never overlapping', async () => {
  const zh = { 定义: '中文定义' };
  const en = { Definition: 'English definition' };
  const fr = { Définition: 'Définition française' };
  const cases = [
    // [what, entry members, language, content, translations]
    ['Chinese with an English translation', { lang: 'zh', fields: zh, versions: { zh, en } }, 'zh', zh, { en }],
    ['lang "en" but only a Chinese version', { lang: 'en', fields: zh, versions: { zh } }, 'zh', zh, undefined],
    ['lang set, no version with content', { lang: 'en', fields: en, versions: { en: {}, zh: {} } }, 'en', en, undefined],
    ['lang set, its version empty, others filled', { lang: 'zh', fields: {}, versions: { zh: {}, fr, en } }, 'fr', fr, { en }],
    ['no lang: the first version with content', { lang: '', fields: en, versions: { en, zh } }, 'en', en, { zh }],
    ['no lang and no versions', { lang: undefined, fields: zh, versions: {} }, 'zh', zh, undefined],
    ['a third language as primary', { lang: 'fr', fields: fr, versions: { fr, en, zh } }, 'fr', fr, { en, zh }],
  ];
  for (const [what, extra, language, content, translations] of cases) {
    const e = entry('x', 'X', extra);
    assert.equal(primaryLanguage(e), language, what);
    library([e]);
    app.exportCorpus();
    const doc = JSON.parse((await lastDownload()).text);
    const c = doc.terms[0];
    assert.equal(c.language, language, what);
    assert.deepEqual(c.content, content, what);
    assert.deepEqual(c.translations, translations, what);
    const texts = [...Object.values(c.content), ...Object.values(c.translations || {}).flatMap((v) => Object.values(v))];
    assert.equal(new Set(texts).size, texts.length, what + ': a text occurs twice');
  }
});

test('corpus: members in order, stats, the note, optional members, a missing category shown by its id', async () => {
  const zh = { 定义: '事件流平台，常与 ZooKeeper 一起部署，ZooKeeper 负责协调。' };
  library([
    entry('k', 'Kafka', { fields: zh, versions: { zh, en: { Definition: 'An event log.' } } }),
    entry('z', 'ZooKeeper', { categoryId: 'gone', lang: 'fr', fields: { D: 'Coordination.' }, versions: { fr: { D: 'Coordination.' } }, createdAt: null, updatedAt: '' }),
    entry('r', 'Raft', { fields: { 定义: '比 ZooKeeper 的协议简单，Kafka 也用。' } }),
  ]);
  app.exportCorpus();
  const doc = JSON.parse((await lastDownload()).text);
  assert.deepEqual(Object.keys(doc), ['format', 'version', 'generator', 'homepage', 'exportedAt', 'stats', 'note', 'terms']);
  assert.deepEqual([doc.format, doc.version, doc.generator, doc.homepage], ['vesko-corpus', 1, 'Vesko (维斯珂)', '']);
  assert.ok(Math.abs(Date.parse(doc.exportedAt) - Date.now()) < 60000);
  assert.deepEqual(doc.stats, { terms: 3, edges: 3, languages: ['zh', 'en', 'fr'] });
  assert.equal(doc.note, 'content 是该词条主语言正文；translations 是其余语言版本。两者不重叠，可全部索引而不会产生重复块。refs 是词条间引用（count 为提及次数，fields 为出现的字段名）。');
  assert.deepEqual(doc.terms.map((c) => Object.keys(c)), [
    ['id', 'term', 'category', 'language', 'content', 'translations', 'createdAt', 'updatedAt', 'refs'],
    ['id', 'term', 'category', 'language', 'content'],
    ['id', 'term', 'category', 'language', 'content', 'createdAt', 'updatedAt', 'refs'],
  ]);
  assert.equal(doc.terms[1].category, 'gone');
  assert.deepEqual(doc.terms[0].refs, [{ id: 'z', term: 'ZooKeeper', count: 2, fields: ['定义'], category: 'gone' }]);
  assert.deepEqual(doc.terms[2].refs.map((r) => [r.term, r.category]), [['Kafka', '术语'], ['ZooKeeper', 'gone']]);

  // Labels follow the interface language.
  setLang('en');
  app.exportCorpus();
  assert.equal(JSON.parse((await lastDownload()).text).terms[0].category, 'Terms');

  library([]);
  app.exportCorpus();
  const empty = JSON.parse((await lastDownload()).text);
  assert.deepEqual([empty.terms, empty.stats], [[], { terms: 0, edges: 0, languages: [] }]);
});

test('Markdown: the documents written by hand (order, blank fields, related entries with counts, LF only)', async () => {
  const golden = (name) => fs.readFileSync(path.join(FIXTURES_DIR, 'exports', name), 'utf8');
  const lib = () => [
    entry('k', 'Kafka', { updatedAt: '2024-03-02T00:00:00.000Z', fields: { 定义: 'Kafka 是分布式日志，靠 ZooKeeper 选主；ZooKeeper 也存元数据。', 通俗解释: '   ', 案例: '第一行\r\n第二行' } }),
    entry('r', 'Raft', { categoryId: 'gone', createdAt: '2024-02-01T00:00:00.000Z', updatedAt: null, fields: { 定义: '一种共识算法，Kafka 用它替代 ZooKeeper。', 备注: '' } }),
    entry('z', 'ZooKeeper', { categoryId: 'concept', pinned: true, fields: { 定义: '分布式协调服务。' } }),
  ];
  const cases = [
    ['zh', lib(), 'library.zh.md'],
    ['en', lib(), 'library.en.md'],
    ['zh', [], 'empty.zh.md'],
  ];
  for (const [lang, terms, name] of cases) {
    library(terms, lang);
    app.exportMarkdown();
    const { text } = await lastDownload();
    const lines = text.split('\n');
    assert.match(lines[2], /\d/, 'the date line');
    lines[2] = '<date>';
    assert.equal(lines.join('\n'), golden(name), name);
    assert.ok(!text.includes('\r'), name);
  }
});

test('import: failures change nothing and name the cause; a second import of the same file adds 0', async () => {
  library([entry('a', 'Alpha')]);
  const cases = [
    ['{"not": "an array"}', '导入失败：not an array'],
    ['[{"term": "x",]', /^导入失败：.+/],
    ['', /^导入失败：.+/],
  ];
  for (const [text, want] of cases) {
    const r = await app.importJSONFile(file(text));
    assert.equal(r.ok, false);
    const [msg, ms] = toasts.at(-1);
    if (typeof want === 'string') assert.equal(msg, want);
    else assert.match(msg, want);
    assert.equal(ms, 3000);
    assert.deepEqual(st.state.terms.map((e) => e.id), ['a']);
  }
  const big = new File([new Uint8Array(70 * 1024 * 1024)], 'big.json');
  assert.deepEqual(await app.importJSONFile(big), { ok: false, error: '文件超过 64 MB' });
  assert.deepEqual(toasts.at(-1), ['导入失败：文件超过 64 MB', 3000]);

  const backup = [entry('b', 'Beta'), entry('c', 'Gamma', { updatedAt: '2024-02-02T00:00:00.000Z', viewCount: 4, suspect: ['x'], refs: [{ id: 'b' }] })];
  const before = draws;
  assert.deepEqual(await app.importJSONFile(file(backup)), { ok: true, added: 2, skipped: 0 });
  assert.equal(toasts.at(-1)[0], '导入成功 2 条');
  assert.ok(draws > before, 'redrawn');
  assert.deepEqual(st.state.terms.map((e) => e.id), ['a', 'b', 'c'], 'appended at the end');
  const { suspect, refs, ...kept } = backup[1];
  assert.deepEqual(st.state.terms[2], kept, 'ids and times kept; suspect and refs dropped');
  assert.deepEqual(Store.get(KEYS.terms).map((e) => e.id), ['a', 'b', 'c'], 'saved');

  assert.deepEqual(await app.importJSONFile(file(backup)), { ok: true, added: 0, skipped: 0 });
  assert.equal(toasts.at(-1)[0], '导入成功 0 条');
  setLang('en');
  await app.importJSONFile(file(backup));
  assert.equal(toasts.at(-1)[0], 'Imported 0 entries');
});

test('import: hostile and broken records are refused or cleaned one by one, never touching the others', async () => {
  library([entry('a', 'Alpha'), entry('taken', 'Taken')]);
  const records = JSON.parse(`[
    {"id": "p1", "term": "Proto", "fields": {"__proto__": "原型数据", "定义": "ok", "n": 5, "o": {"polluted": true}}},
    {"id": "p2", "term": "Top", "__proto__": {"polluted": true}, "fields": {"定义": "top"}},
    {"id": "p3", "term": "VersionKey", "versions": {"__proto__": {"定义": "x"}}},
    {"id": "p4", "term": "ArrayFields", "fields": ["a"]},
    {"id": "p5", "term": "TextVersion", "versions": {"en": "hello"}},
    {"id": "p6", "term": "NestedUsage", "usage": "lots"},
    {"id": "p7", "term": 42},
    {"id": "p8", "term": "BadCount", "viewCount": "5"},
    {"id": "p9", "term": "BadTags", "tags": "a,b"},
    {"id": "p10", "term": "BadCategory", "categoryId": {"id": "term"}},
    "a text",
    null,
    [1, 2],
    {"id": 7, "term": "NumberId"},
    {"id": "taken", "term": "OtherName"},
    {"id": "dup", "term": "First"},
    {"id": "dup", "term": "Second"},
    {"id": "p11", "term": "First"},
    {"id": "p12", "term": "Alpha"},
    {"id": "p13", "term": "Legacy", "definition": "旧定义", "simple_explain": 3, "created_at": "2023-05-05T00:00:00.000Z", "view_count": 2, "tab": "word"},
    {"id": "p14", "term": "Versions", "lang": "en", "fields": {"Definition": "d"}, "versions": {"en": {"Definition": "d", "x": {"y": 1}}, "zh": {"定义": "中"}}, "versionMeta": {"zh": {"origin": "translated", "usage": {"total_tokens": 3}}}}
  ]`);
  const r = await app.importJSONFile(file(records));
  assert.equal(({}).polluted, undefined, 'Object.prototype untouched');
  assert.deepEqual(r, { ok: true, added: 8, skipped: 11 });
  assert.equal(toasts.at(-1)[0], '导入成功 8 条，跳过 11 条无效记录');
  const added = st.state.terms.slice(2);
  assert.deepEqual(added.map((e) => e.term), ['Proto', 'Top', 'NumberId', 'OtherName', 'First', 'Second', 'Legacy', 'Versions']);
  const by = Object.fromEntries(added.map((e) => [e.term, e]));

  // "__proto__" stays a field heading holding data; the number and the object are not kept.
  assert.deepEqual(Object.entries(by.Proto.fields), [['__proto__', '原型数据'], ['定义', 'ok']]);
  assert.equal(Object.getPrototypeOf(by.Proto.fields), Object.prototype);
  assert.deepEqual(Object.entries(by.Proto.versions.zh), [['__proto__', '原型数据'], ['定义', 'ok']]);
  assert.equal(Object.getPrototypeOf(by.Top), Object.prototype);
  // Ids: a number, an id of another entry and a repeated id get fresh ones; the others are kept.
  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  assert.match(by.NumberId.id, UUID);
  assert.match(by.OtherName.id, UUID);
  assert.equal(by.First.id, 'dup');
  assert.match(by.Second.id, UUID);
  assert.equal(by.Proto.id, 'p1');
  assert.equal(new Set(st.state.terms.map((e) => e.id)).size, st.state.terms.length, 'ids stay unique');
  // Older shapes still come in; only text values stay in fields and versions.
  assert.deepEqual([by.Legacy.fields, by.Legacy.categoryId, by.Legacy.createdAt, by.Legacy.updatedAt, by.Legacy.viewCount],
    [{ 定义: '旧定义' }, 'word', '2023-05-05T00:00:00.000Z', '2023-05-05T00:00:00.000Z', 2]);
  assert.deepEqual(by.Versions.versions, { en: { Definition: 'd' }, zh: { 定义: '中' } });
  assert.deepEqual(by.Versions.versionMeta, { zh: { origin: 'translated', usage: { total_tokens: 3 } } });
  // What was there before is untouched.
  assert.deepEqual(st.state.terms.slice(0, 2), [entry('a', 'Alpha'), entry('taken', 'Taken')]);
  // What was stored reads back the same.
  assert.deepEqual(Store.get(KEYS.terms).slice(2).map((e) => Object.entries(e.fields)), added.map((e) => Object.entries(e.fields)));
});

test('import: an entry this device deleted comes back as its newest change; a refused write puts everything back', async () => {
  library([entry('keep', 'Keep'), entry('gone', 'Gone')]);
  st.saveTerms();
  st.removeTerm('gone');
  st.saveTerms();
  const started = new Date().toISOString();
  await app.importJSONFile(file([entry('gone', 'Gone'), entry('fresh', 'Fresh')]));
  const byId = Object.fromEntries(st.state.terms.map((e) => [e.id, e]));
  assert.ok(byId.gone.updatedAt >= started, 'a deleted id comes back with a new change time');
  assert.equal(byId.fresh.updatedAt, T0, 'an id never held here keeps its time');

  // Browser storage refuses the write: nothing is imported and the failure is named.
  const ls = (await import('../../web/js/core/store/local.js')).local();
  const setItem = ls.setItem;
  ls.setItem = function (k, v) { if (k === KEYS.terms) throw new Error('QuotaExceededError'); return setItem.call(this, k, v); };
  try {
    const ids = st.state.terms.map((e) => e.id);
    const r = await app.importJSONFile(file([entry('more', 'More')]));
    assert.deepEqual(r, { ok: false, error: 'QuotaExceededError' });
    assert.deepEqual(toasts.at(-1), ['导入失败：QuotaExceededError', 3000]);
    assert.deepEqual(st.state.terms.map((e) => e.id), ids);
  } finally {
    ls.setItem = setItem;
  }
});

test('clear all asks first; restore puts the snapshot back in place of the whole list', async () => {
  library([entry('a', 'Alpha'), entry('b', 'Beta')]);
  st.state.ui.selectedId = 'a';
  st.saveTerms();
  Store.set(KEYS.snapshot, { label: 'manual', at: '2024-05-01T08:00:00.000Z', data: JSON.stringify(st.state.terms) });

  answers.push(false);
  assert.equal(await app.clearAll(), false);
  assert.equal(st.state.terms.length, 2);
  assert.deepEqual(asked.at(-1), { title: '清空所有词条', body: '确认清空所有词条？建议先导出备份。', confirmText: '删除', cancelText: '取消', danger: true });
  answers.push(true);
  assert.equal(await app.clearAll(), true);
  assert.deepEqual([st.state.terms, st.state.ui.selectedId, Store.get(KEYS.terms), toasts.at(-1)[0]], [[], null, [], '已清空']);

  // Made after the backup: lost by the restore.
  st.addTerm({ term: 'Later' });
  st.saveTerms();
  answers.push(false);
  assert.equal(await app.confirmRestore(), false);
  const q = asked.at(-1);
  assert.equal(q.title, '从备份恢复');
  assert.equal(q.danger, true);
  assert.match(q.body, /2 条词条/);
  assert.match(q.body, /2024/);
  assert.match(q.body, /其他设备/);
  assert.equal(st.state.terms.length, 1, 'cancelled: nothing changes');

  const started = new Date().toISOString();
  answers.push(true);
  assert.equal(await app.confirmRestore(), true);
  assert.equal(toasts.at(-1)[0], '已恢复到上一版');
  assert.deepEqual(st.state.terms.map((e) => e.term), ['Alpha', 'Beta']);
  assert.ok(st.state.terms.every((e) => e.updatedAt >= started), 'entries that were not live come back as the newest change');
  assert.deepEqual(Store.get(KEYS.terms).map((e) => e.term), ['Alpha', 'Beta']);

  // A newer backup; then one entry is edited. Restoring keeps the time of the unchanged entry and makes the
  // backup's version of the edited one its newest change.
  Store.set(KEYS.snapshot, { label: 'manual', at: isoNow(), data: JSON.stringify(st.state.terms) });
  const [alpha, beta] = st.state.terms;
  st.updateTerm(beta.id, { fields: { 定义: 'edited' }, updatedAt: '2030-01-01T00:00:00.000Z' });
  beta.updatedAt = '2030-01-01T00:00:00.000Z';
  st.saveTerms();
  const before = new Date().toISOString();
  assert.equal(await app.restoreSnapshot(), true);
  assert.equal(st.state.terms[0].updatedAt, alpha.updatedAt);
  assert.deepEqual(st.state.terms[1].fields, { 定义: 'Beta 的定义' });
  assert.ok(st.state.terms[1].updatedAt >= before && st.state.terms[1].updatedAt < '2030', st.state.terms[1].updatedAt);

  const cases = [
    ['no snapshot', null],
    ['data that is no JSON', { label: 'manual', at: T0, data: '[{' }],
    ['data that is no array', { label: 'manual', at: T0, data: '{"a":1}' }],
  ];
  for (const [what, snap] of cases) {
    if (snap) Store.set(KEYS.snapshot, snap);
    else Store.remove(KEYS.snapshot);
    assert.equal(await app.restoreSnapshot(), false, what);
  }
  Store.remove(KEYS.snapshot);
  assert.equal(await app.confirmRestore(), false);
  assert.equal(toasts.at(-1)[0], '还没有可恢复的备份');
});
