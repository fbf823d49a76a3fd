// The entry model, the shared state's load with its repairs, queries and mutations, the term text rules
// and the general helpers. Runs without a document, on the store's in-memory fallback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshModules } from '../lib/store-kit.mjs';

async function fresh() {
  const [st, store, i18n] = await freshModules('js/core/state.js', 'js/core/store.js', 'js/core/i18n.js');
  await store.initStore();
  return { st, S: store.Store, KEYS: store.KEYS, store, i18n };
}

test('migrateTerm repairs legacy and damaged records', async () => {
  const { st } = await fresh();
  const legacy = st.migrateTerm({ term: '  “缓存”  ', definition: '存放副本', simple_explain: '像抽屉', example: '', created_at: '2020-02-02T02:02:02.000Z', junk: 1 });
  assert.deepEqual(legacy.fields, { 定义: '存放副本', 通俗解释: '像抽屉' });
  assert.deepEqual(legacy.versions, { zh: legacy.fields });
  assert.equal(legacy.term, '缓存');
  assert.equal(legacy.createdAt, '2020-02-02T02:02:02.000Z');
  assert.equal(legacy.updatedAt, '2020-02-02T02:02:02.000Z');
  assert.equal(legacy.junk, undefined);
  assert.match(legacy.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(Object.keys(legacy), ['id', 'term', 'categoryId', 'lang', 'fields', 'versions', 'versionMeta', 'tags',
    'pinned', 'createdAt', 'updatedAt', 'lastViewedAt', 'viewCount', 'generationMs', 'usage', 'error']);

  const aliases = st.migrateTerm({ id: 'x', term: 'API', tab: 'acronym', lang: 'en', fields: { Definition: 'd' }, definition: 'ignored',
    versions: 'broken', versionMeta: [], tags: 'a,b', pinned: 1, last_viewed_at: 'L', view_count: 0, viewCount: null,
    creation_duration_ms: 0, token_usage: { total_tokens: 3 }, _error: 'e' });
  assert.deepEqual(aliases, {
    id: 'x', term: 'API', categoryId: 'acronym', lang: 'en', fields: { Definition: 'd' }, versions: { en: { Definition: 'd' } },
    versionMeta: {}, tags: [], pinned: true, createdAt: aliases.createdAt, updatedAt: aliases.updatedAt, lastViewedAt: 'L',
    viewCount: 0, generationMs: 0, usage: { total_tokens: 3 }, error: 'e',
  });
  assert.equal(st.migrateTerm({ term: 'kept', viewCount: 0 }).viewCount, 0);
  const own = st.migrateTerm({ term: 'v', fields: { a: '1' }, versions: { zh: { b: '2' } } });
  assert.deepEqual(own.versions, { zh: { b: '2' } }, 'an existing version of the language is kept');
  for (const bad of [null, 'text', 3, [], {}, { term: '' }, { term: '   ' }, { fields: { a: 1 } }]) assert.equal(st.migrateTerm(bad), null);
});

test('term text: normalize, identity, parsing a typed list, risky names', async () => {
  const { st } = await fresh();
  const [text] = await freshModules('js/core/text.js');
  const cases = [
    ['  “Kubernetes”  ', 'Kubernetes'],
    ['深度\u3000\u3000学习', '深度 学习'],
    ["'quoted'", 'quoted'],
    ['a \t\n b', 'a b'],
    [null, ''],
    [undefined, ''],
  ];
  for (const [input, out] of cases) assert.equal(text.normalizeTerm(input), out, String(input));
  assert.notEqual(text.termKey('API', 'term'), text.termKey('api', 'term'));
  assert.equal(text.termKey(' API ', 'term'), text.termKey('API', 'term'));
  assert.notEqual(text.termKey('API', 'term'), text.termKey('API', 'acronym'));
  assert.deepEqual(text.parseTerms('TCP/IP, 3.5；缓存\n\nTCP/IP'), ['TCP/IP', '3.5', '缓存']);
  assert.deepEqual(text.parseTerms('a|b\tc，d;e\r\nf'), ['a', 'b', 'c', 'd', 'e', 'f']);
  assert.equal(text.hasRiskyChars('3.5'), true);
  assert.equal(text.hasRiskyChars('TCP/IP'), true);
  assert.equal(text.hasRiskyChars('缓存'), false);

  st.state.terms = [
    st.migrateTerm({ id: '1', term: 'API', categoryId: 'term' }),
    st.migrateTerm({ id: '2', term: 'Api', categoryId: 'acronym' }),
  ];
  assert.equal(st.findByKey('API', 'term').id, '1');
  assert.equal(st.findByKey('api', 'term'), null, 'identity is case-sensitive');
  assert.equal(st.findByKeyLoose('api', 'term').id, '1');
  assert.equal(st.findByKeyLoose('api', 'acronym').id, '2');
  assert.equal(st.findByKeyLoose('api', 'concept'), null, 'never an entry of another category');
});

test('loadAll: defaults, repairs of older data, the job left over from an earlier run', async () => {
  const { st, S, KEYS, i18n } = await fresh();
  S.set(KEYS.terms, [{ id: 'a', term: 'A', fields: { 定义: 'x' } }, { id: 'b', term: '' }, 'junk', null]);
  S.set(KEYS.config, { keyMode: 'session', language: 'en', relayUrl: 'https://my-relay.someone.workers.dev/v1', custom: 7 });
  S.set(KEYS.ui, { keyword: 'stale search', selectedId: 'a', seenSetup: true });
  S.set(KEYS.job, { id: 'j1', paused: false, items: [{ status: 'done' }, { status: 'running' }] });
  st.loadAll();
  assert.deepEqual(st.state.terms.map((t) => t.id), ['a']);
  assert.equal(st.state.config.keyMode, 'persist');
  assert.equal(st.state.config.custom, 7, 'members the defaults do not name are kept');
  assert.equal(st.state.config.relayUrl, 'https://my-relay.someone.workers.dev/v1', 'no built-in relay to move it to');
  assert.equal(st.state.config.theme, 'auto');
  assert.equal(st.state.ui.keyword, '');
  assert.equal(st.state.ui.selectedId, 'a');
  assert.equal(st.state.ui.seenSetup, true);
  assert.equal(st.state.ui.composerCategory, 'term');
  assert.equal(st.state.categories.length, 9);
  assert.equal(st.state.job.paused, true, 'a job that nothing runs is paused');
  assert.equal(i18n.getLang(), 'en');

  // the relay repair, for a build that has a built-in relay
  assert.equal(st.repairConfig({ relayUrl: 'https://x.WORKERS.dev/v1' }, 'https://relay.example/v1').relayUrl, 'https://relay.example/v1');
  assert.equal(st.repairConfig({ relayUrl: 'https://mine.example/v1' }, 'https://relay.example/v1').relayUrl, 'https://mine.example/v1');

  // a reload while the runner works on the job leaves it and its pause state alone
  const running = { id: 'j2', paused: false, items: [{ status: 'running' }] };
  st.saveJob(running);
  st.loadAll();
  assert.equal(st.state.job, running);
  assert.equal(running.paused, false);
  st.saveJob(null);
  assert.equal(S.get(KEYS.job), null);

  // stored values of the wrong shape
  S.set(KEYS.terms, { not: 'an array' });
  S.set(KEYS.config, 'nonsense');
  S.set(KEYS.ui, [1, 2]);
  S.set(KEYS.job, 'x');
  st.loadAll();
  assert.deepEqual(st.state.terms, []);
  assert.deepEqual({ ...st.state.config }, { ...st.DEFAULT_CONFIG, relayFallbacks: [] });
  assert.equal(st.state.job, null);
  assert.equal(st.DEFAULT_CONFIG.relayUrl, '');
  assert.deepEqual(st.DEFAULT_CONFIG.relayFallbacks, []);
});

test('queries, versions and mutations', async () => {
  const { st, S, KEYS } = await fresh();
  const events = [];
  const off = st.subscribe((name) => events.push(name));
  st.subscribe(() => { throw new Error('listener fails'); });
  const warn = console.warn;
  console.warn = () => {};
  try {
    const a = st.addTerm({ term: 'alpha', fields: { 定义: 'first letter' } });
    const b = st.addTerm({ term: 'beta', lang: 'en', fields: { Definition: 'second' } });
    assert.deepEqual(st.state.terms.map((t) => t.term), ['beta', 'alpha']);
    assert.equal(a.viewCount, 1);
    assert.equal(a.lastViewedAt, a.createdAt);
    assert.equal(st.addTerm({ term: '' }), null);
    st.saveTerms();
    assert.deepEqual(events, ['terms'], 'a throwing listener is skipped');
    off();
    st.saveConfig();
    assert.deepEqual(events, ['terms']);
    assert.equal(S.get(KEYS.terms).length, 2);
  } finally {
    console.warn = warn;
  }

  const [alpha, beta] = [st.findByKey('alpha', 'term'), st.findByKey('beta', 'term')];
  const before = alpha.updatedAt;
  st.touchTerm(alpha.id);
  assert.equal(alpha.viewCount, 2);
  assert.equal(alpha.updatedAt, before, 'touch is not a change of content');
  alpha.versions.en = {};
  assert.deepEqual(st.fieldsFor(alpha, 'en'), { 定义: 'first letter' }, 'an empty version falls back to the primary fields');
  assert.deepEqual(st.versionLangs(alpha), ['zh']);
  assert.equal(st.hasVersion(alpha, 'en'), false);
  assert.deepEqual(st.fieldsFor(null, 'zh'), {});
  const oldVersions = alpha.versions;
  st.setTermVersion(alpha.id, 'en', { Definition: 'A' }, { usage: { total_tokens: 5 }, origin: 'translated' });
  st.setTermVersion(alpha.id, 'en', { Definition: 'A2' }, { ms: 10 });
  assert.notEqual(alpha.versions, oldVersions, 'a new versions object');
  assert.deepEqual(st.fieldsFor(alpha, 'en'), { Definition: 'A2' });
  assert.deepEqual(alpha.versionMeta.en, { usage: { total_tokens: 5 }, origin: 'translated', ms: 10 });
  assert.deepEqual(st.versionLangs(alpha), ['zh', 'en']);

  for (const fn of ['updateTerm', 'touchTerm', 'findById']) assert.equal(st[fn]('missing', {}), null, fn);
  assert.equal(st.setTermVersion('missing', 'en', {}), null);

  st.updateTerm(beta.id, { pinned: true, usage: { total_tokens: 7 } });
  alpha.updatedAt = '2999-01-01T00:00:00.000Z';
  assert.deepEqual(st.sortTerms(st.state.terms).map((t) => t.term), ['beta', 'alpha'], 'pinned first');
  beta.pinned = false;
  assert.deepEqual(st.sortTerms(st.state.terms).map((t) => t.term), ['alpha', 'beta'], 'newest first');
  assert.deepEqual(st.searchTerms('  A2 ').map((t) => t.term), ['alpha'], 'version text is searched');
  assert.deepEqual(st.searchTerms('SECOND').map((t) => t.term), ['beta']);
  assert.equal(st.searchTerms('').length, 2);
  assert.deepEqual(st.totals(), { count: 2, tokens: 7 });
  assert.deepEqual(st.categoryOf('nope'), { id: 'nope', zh: 'nope', en: 'nope', promptZh: '', promptEn: '' });

  st.state.ui.selectedId = beta.id;
  const arr = st.state.terms;
  st.removeTerm(beta.id);
  assert.notEqual(st.state.terms, arr, 'removal replaces the array');
  assert.equal(st.state.ui.selectedId, null);
});

test('time groups: today, this week from Monday 00:00, this month, older', async () => {
  const { st } = await fresh();
  const sunday = new Date(2024, 5, 16, 15, 0); // a Sunday
  const at = (...a) => new Date(...a).toISOString();
  const cases = [
    [at(2024, 5, 16, 0, 1), 'today'],
    [at(2024, 5, 10, 0, 0), 'week'],
    [at(2024, 5, 9, 23, 59), 'month'],
    [at(2024, 4, 31, 12, 0), 'older'],
    [null, 'older'],
    ['not a time', 'older'],
  ];
  for (const [iso, group] of cases) assert.equal(st.groupKey(iso, sunday), group, String(iso));
  const monday = new Date(2024, 5, 3, 9, 0);
  assert.equal(st.groupKey(at(2024, 5, 2, 23, 0), monday), 'month', 'on a Monday the day before is last week');
  assert.deepEqual(st.GROUPS, ['today', 'week', 'month', 'older']);
  const g = st.groupedTerms([{ id: 1, updatedAt: cases[0][0] }, { id: 2, createdAt: cases[1][0] }, { id: 3 }], sunday);
  assert.deepEqual(Object.fromEntries(Object.entries(g).map(([k, v]) => [k, v.map((t) => t.id)])), { today: [1], week: [2], month: [], older: [3] });
});

test('general helpers', async () => {
  const [u] = await freshModules('js/core/util.js');
  const durations = [
    [null, 'zh', '未知'], [undefined, 'en', 'n/a'], [999, 'zh', '999 毫秒'], [999, 'en', '999 ms'],
    [1500, 'en', '1.5s'], [1500, 'zh', '1.5 秒'], [119600, 'zh', '2 分 0 秒'], [125000, 'en', '2m 5s'],
  ];
  for (const [ms, lang, out] of durations) assert.equal(u.formatDuration(ms, lang), out, `${ms} ${lang}`);
  assert.deepEqual([1023, 1536, 5 * 1024 * 1024].map(u.byteSize), ['1023 B', '1.5 KB', '5.00 MB']);
  assert.equal(u.escapeHtml(`<a href="x">'&'</a>`), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  const md = [
    ['**要点**：正文', '要点：正文'],
    ['# Title\n- one *two* `code`\n2. [link](http://x) ![img](y.png) __u__', 'Title one two code link img u'],
    ['a **b** c', 'a b c'],
    [null, ''],
  ];
  for (const [input, out] of md) assert.equal(u.stripMd(input), out);
  const ids = new Set(Array.from({ length: 200 }, () => u.uuid()));
  assert.equal(ids.size, 200);
  for (const id of ids) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

  const now = new Date();
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 9, 5);
  assert.equal(u.formatTime(today.toISOString(), 'zh'), '今天 09:05');
  assert.equal(u.formatTime(today.toISOString(), 'en'), 'Today 09:05');
  const old = new Date(2019, 2, 7, 12, 0).toISOString();
  assert.equal(u.formatTime(old), '2019-3-7');
  assert.equal(u.formatTime(old, 'en'), 'Mar 7, 2019');
  const other = new Date(now.getFullYear(), now.getMonth() === 0 ? 11 : 0, 15, 12); // this year, not today
  const mon = other.getMonth();
  assert.equal(u.formatTime(other.toISOString()), `${mon + 1}-15`);
  assert.equal(u.formatTime(other.toISOString(), 'en'), `${mon === 0 ? 'Jan' : 'Dec'} 15`);
  assert.equal(u.formatTime(''), '');
  assert.equal(await u.copyText(''), false);
  assert.equal(await u.copyText('text'), false, 'no clipboard and no document under node');
});

test('without any usable storage the store keeps data in memory for the page', async () => {
  const { S, KEYS, store } = await fresh();
  assert.equal(store.storeBackend(), 'ls');
  assert.equal(S.set(KEYS.articles, [{ id: 'a' }]), true);
  assert.deepEqual(S.get(KEYS.articles), [{ id: 'a' }]);
  assert.equal(S.get('glossary_missing_v1', 'fb'), 'fb');
  S.saveSecret('k', 'session');
  assert.equal(S.loadSecret('session'), 'k');
  assert.equal(S.loadSecret('persist'), '');
  const rows = await S.dirtyRows();
  assert.deepEqual(rows.kv.map((r) => r.key), [KEYS.articles]);
  assert.deepEqual(rows.categories, []);
  assert.equal(typeof S.onExternalChange(() => {}), 'function');
  await S.reload();
});
