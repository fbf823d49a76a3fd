// The search order and matching of the library views under node: the kept library order, the narrowing
// of a keyword that extends the previous one and the matching that reads each duplicated version once
// and the scan of the packed texts must find exactly what the plain rule finds (searchTerms, then names starting with the keyword first,
// each part in Chinese collation order, equal names in searchTerms order).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshModules } from '../lib/store-kit.mjs';

const [search, st, store] = await freshModules('js/ui/search.js', 'js/core/state.js', 'js/core/store.js');
await store.initStore();
const zh = new Intl.Collator('zh');

function plainHits(kw) {
  const k = kw.trim().toLowerCase();
  if (!k) return [];
  const found = st.searchTerms(kw);
  const head = found.filter((e) => e.term.toLowerCase().startsWith(k));
  const rest = found.filter((e) => !e.term.toLowerCase().startsWith(k));
  const byName = (a, b) => zh.compare(a.term, b.term);
  return [...head.sort(byName), ...rest.sort(byName)].map((e) => e.id);
}
const hits = (kw) => search.searchHits(kw).map((e) => e.id);

test('the Part\'s example: names starting with the keyword first, then collation order', () => {
  const mk = (id, term, fields = {}) => st.migrateTerm({ id, term, fields, createdAt: '2024-01-01T00:00:00.000Z' });
  st.state.terms = [mk('1', 'monkey'), mk('2', 'API key'), mk('3', 'Keyboard'), mk('4', 'Lock', { 定义: 'a key opens it' })];
  assert.deepEqual(search.searchHits('key').map((e) => e.term), ['Keyboard', 'API key', 'Lock', 'monkey']);
  assert.deepEqual(hits('  '), []);
  assert.deepEqual(hits('KEY'), hits('key'));
});

test('kept order, narrowing, the packs and the compact matching agree with the plain rule', async () => {
  let seed = 3;
  const rnd = (n) => (seed = (seed * 48271) % 2147483647) % n;
  const alphabet = ['a', 'b', 'K', ' ', '键', '盘', '\n', 'é', 'Σ'];
  const word = (n) => Array.from({ length: n }, () => alphabet[rnd(alphabet.length)]).join('');
  const names = ['ab', 'Ab', 'b a', '键盘', 'K', 'ab'];
  const make = (i) => {
    const fields = { 定义: word(rnd(12)), 案例: word(rnd(6)) };
    if (rnd(5) === 0) fields.空 = null;
    const versions = { zh: rnd(4) === 0 ? { ...fields, 定义: word(3) } : { ...fields } };
    if (rnd(2)) versions.en = { Definition: word(rnd(10)) };
    if (rnd(3) === 0) versions.fr = { ...fields };
    return st.migrateTerm({ id: 'e' + i, term: names[rnd(names.length)] + (rnd(2) ? word(2) : ''), fields, versions, pinned: rnd(6) === 0,
      createdAt: `2024-01-0${1 + rnd(3)}T00:00:00.000Z`, updatedAt: `2024-02-0${1 + rnd(3)}T00:00:00.000Z` });
  };
  st.state.terms = Array.from({ length: 300 }, (_, i) => make(i));
  const keywords = ['a', 'ab', 'ab ', 'b', 'b a', 'k', '键', '键盘', ' ', 'a\nb', 'é', 'σ', 'null', 'zz', 'a'.repeat(70)];
  for (let round = 0; round < 3; round++) {
    // Everything packed at the start of a round; after its changes some rows are left out of the packs
    // and some packs hold rows no longer in the library.
    await search.prepareSearch();
    for (const kw of keywords) assert.deepEqual(hits(kw), plainHits(kw), JSON.stringify(kw));
    // Typing: each prefix of a longer keyword, narrowing on the previous hits.
    for (const w of ['ab a', '键盘 a', 'K b']) for (let n = 1; n <= w.length; n++) assert.deepEqual(hits(w.slice(0, n)), plainHits(w.slice(0, n)), JSON.stringify(w.slice(0, n)));
    // Matches across the edge of a version that repeats the primary fields.
    for (const e of st.state.terms.slice(0, 40)) {
      const text = st.searchableText(e);
      const at = rnd(Math.max(1, text.length - 6));
      const kw = text.slice(at, at + 2 + rnd(5));
      if (kw.trim()) assert.deepEqual(hits(kw), plainHits(kw), JSON.stringify(kw));
    }
    // Changes of the library between searches: an edit, a rename, a pin, an added and a removed entry.
    assert.deepEqual(hits('ab'), plainHits('ab'));
    const t = st.state.terms;
    t[5] = { ...t[5], fields: { 定义: 'ab ' + word(4) }, updatedAt: '2024-03-01T00:00:00.000Z' };
    t[6].term = 'ab renamed';
    t[7] = { ...t[7], pinned: !t[7].pinned };
    t.unshift(make(1000 + round));
    st.state.terms = t.filter((_, i) => i !== 20);
    // The kept entries in another order (ties between equal entries follow it), and many changes at once.
    if (round === 1) st.state.terms.reverse();
    if (round === 2) for (let i = 0; i < 120; i++) st.state.terms[i] = { ...st.state.terms[i], updatedAt: `2024-04-0${1 + rnd(3)}T00:00:00.000Z` };
    // The keyword of before the changes extended, then the same keyword after one more change: only the
    // changed rows are tested anew.
    assert.deepEqual(hits('ab a'), plainHits('ab a'), 'extended after changes');
    for (const kw of ['a', 'b', '键', ' ']) assert.deepEqual(hits(kw), plainHits(kw), `${JSON.stringify(kw)} after changes`);
    st.state.terms[9].term = 'ab again ' + round;
    st.state.terms[10] = { ...st.state.terms[10], fields: { 定义: 'x' }, updatedAt: '2024-03-02T00:00:00.000Z' };
    assert.deepEqual(hits('ab a'), plainHits('ab a'), 'the same keyword after a change');
  }
});

test('a packed row tested on its own matches across the edge of a left-out version from the first character', async () => {
  // The seam window of a short entry starts at its first character; "ab x x" is found only there.
  const mk = (i, term) => st.migrateTerm({ id: 'q' + i, term, fields: { 定义: 'x' }, versions: { zh: { 定义: 'x' } }, createdAt: '2024-01-01T00:00:00.000Z' });
  st.state.terms = Array.from({ length: 300 }, (_, i) => mk(i, i % 50 === 0 ? 'ab' : 'c' + i));
  await search.prepareSearch();
  for (const kw of ['ab', 'ab x', 'ab x x', 'b x x', 'x x']) assert.deepEqual(hits(kw), plainHits(kw), kw);
  assert.equal(hits('ab x x').length, 6);
});

test('the order and texts are prepared in slices of idle time, following changes made meanwhile', async () => {
  await search.prepareSearch(); // what earlier searches left to idle time
  let seed = 11;
  const rnd = (n) => (seed = (seed * 48271) % 2147483647) % n;
  st.state.terms = Array.from({ length: 200 }, (_, i) => st.migrateTerm({ id: 'p' + i, term: ['ab', '键', 'K'][rnd(3)] + i,
    fields: { 定义: 'x'.repeat(rnd(5)) + 'ab' }, createdAt: '2024-01-01T00:00:00.000Z' }));
  // Each slice may work while timeRemaining() stays above 1: here for five rows.
  const queue = [];
  const schedule = (fn) => queue.push(fn);
  const done = search.prepareSearch(schedule);
  let slices = 0;
  let finished = false;
  done.then(() => { finished = true; });
  while (queue.length) {
    let budget = 6;
    queue.shift()({ timeRemaining: () => (budget-- > 0 ? 5 : 0) });
    slices += 1;
    if (slices === 3) st.state.terms = [...st.state.terms.slice(10), st.migrateTerm({ id: 'new', term: 'ab new', fields: {} })];
    await null;
  }
  await done;
  assert.equal(finished, true);
  assert.ok(slices > 200 / 6, `prepared in ${slices} slices`);
  for (const kw of ['ab', '键', 'k', 'new', 'x']) assert.deepEqual(hits(kw), plainHits(kw), kw);
});
