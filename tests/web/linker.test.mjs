// The cross-link name matcher and the reference lists of the exports: longest name first, the entry
// itself excluded, ASCII word boundaries, and the kept result of collectRefs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { WEB_DIR } from '../lib/env.mjs';

const { buildMatcher, collectRefs } = await import(path.join(WEB_DIR, 'js/core/linker.js'));

const E = (id, term, extra = {}) => ({ id, term, categoryId: 'term', updatedAt: 't0', fields: {}, ...extra });
const found = (m, text) => m(text).map((x) => [text.slice(x.start, x.end), x.id]);

// The rule written out plainly: sorted names tried at every position.
function plainMatcher(entries, excluded) {
  const names = entries
    .filter((e) => e && e.term && e.id !== excluded)
    .map((e) => ({ id: e.id, term: String(e.term).trim() }))
    .filter((n) => n.term.length >= 2)
    .map((n, i) => ({ ...n, i, ascii: /^[\x20-\x7e]*$/.test(n.term) }))
    .sort((a, b) => b.term.length - a.term.length || a.i - b.i);
  const word = (c) => c !== undefined && /[A-Za-z0-9_]/.test(c);
  return (text) => {
    const out = [];
    for (let i = 0; i < text.length;) {
      const hit = names.find((n) => text.startsWith(n.term, i) && (!n.ascii || (!word(text[i - 1]) && !word(text[i + n.term.length]))));
      if (hit) {
        out.push({ start: i, end: i + hit.term.length, id: hit.id, term: hit.term });
        i += hit.term.length;
      } else i += 1;
    }
    return out;
  };
}

test('the Part\'s rules: longest first, the entry itself excluded, ASCII boundaries, short names dropped', () => {
  const entries = [
    E('1', '解耦'), E('2', '工程解耦'), E('3', 'act'), E('4', 'API'), E('5', '网关'), E('6', 'x'), E('7', '  TCP  '),
    E('8', 'API'), E('9', 'C++'), E('10', ''), null, E('11', 'foo'),
  ];
  const m = buildMatcher(entries, '5');
  assert.deepEqual(found(m, '工程解耦与解耦'), [['工程解耦', '2'], ['解耦', '1']]);
  assert.deepEqual(found(m, 'Reactor act, act_x, (act)'), [['act', '3'], ['act', '3']]);
  assert.deepEqual(found(m, 'APIs API2 API.'), [['API', '4']], 'first of two equal names wins; no match inside words');
  assert.deepEqual(found(m, 'API网关'), [['API', '4']], 'the excluded entry never matches');
  assert.deepEqual(found(buildMatcher(entries), 'API网关'), [['API', '4'], ['网关', '5']]);
  assert.deepEqual(found(buildMatcher([...entries, E('12', 'API网关')]), 'API网关'), [['API网关', '12']]);
  assert.deepEqual(found(m, 'x y xx TCP'), [['TCP', '7']], 'single characters never link; names are trimmed');
  assert.deepEqual(m('use TCP')[0], { start: 4, end: 7, id: '7', term: 'TCP' });
  assert.deepEqual(found(m, 'tcp api Api'), [], 'case-sensitive');
  assert.deepEqual(found(m, 'C++x and C++'), [['C++', '9']], 'boundaries look at the characters around an ASCII name');
  assert.deepEqual(found(m, 'APIé ÀAPI'), [['API', '4'], ['API', '4']], 'only ASCII letters, digits and "_" bound a name');
  assert.deepEqual(buildMatcher([E('1', 'a'), E('2', '')])('a b'), []);
  assert.deepEqual(buildMatcher([], null)('anything'), []);
  assert.deepEqual(buildMatcher(null)('anything'), []);
  assert.deepEqual(m(''), []);
  assert.deepEqual(m(null), []);
});

test('the indexed matcher finds exactly what the plain rule finds', () => {
  let seed = 7;
  const rnd = (n) => (seed = (seed * 48271) % 2147483647) % n;
  const alphabet = ['a', 'b', 'A', '_', ' ', '解', '耦', '网', '1', '.'];
  const word = (len) => Array.from({ length: len }, () => alphabet[rnd(alphabet.length)]).join('');
  for (let round = 0; round < 40; round++) {
    const entries = Array.from({ length: 30 }, (_, i) => E('e' + (i % 25), word(1 + rnd(4))));
    const text = word(300);
    const excluded = 'e' + rnd(30);
    assert.deepEqual(buildMatcher(entries, excluded)(text), plainMatcher(entries, excluded)(text), `round ${round}`);
  }
});

test('one index per library state: renames, additions and removals in place are noticed', () => {
  const list = [E('1', 'Kafka'), E('2', 'Redis')];
  assert.deepEqual(found(buildMatcher(list, null), 'Kafka Redis Pulsar'), [['Kafka', '1'], ['Redis', '2']]);
  list[1].term = 'Pulsar';
  assert.deepEqual(found(buildMatcher(list, null), 'Kafka Redis Pulsar'), [['Kafka', '1'], ['Pulsar', '2']]);
  list.unshift(E('3', 'Redis'));
  assert.deepEqual(found(buildMatcher(list, '1'), 'Kafka Redis Pulsar'), [['Redis', '3'], ['Pulsar', '2']]);
  list.splice(0, 1, E('4', 'Kafka Redis'));
  assert.deepEqual(found(buildMatcher(list, null), 'Kafka Redis Pulsar'), [['Kafka Redis', '4'], ['Pulsar', '2']]);
});

test('collectRefs: counts, fields in order of first mention, sorting, labels, and the kept result', () => {
  const entries = [
    E('a', 'Kafka', { fields: { 定义: 'Kafka 用 ZooKeeper 和 Raft。Raft!', 案例: '```\nRaft\n```', 通俗: 'Raft' }, versions: { en: { Def: 'ZooKeeper' } } }),
    E('b', 'Raft', { categoryId: 'concept', fields: { 定义: '共识算法，不提 Kafka 以外的东西：Kafka' } }),
    E('c', 'ZooKeeper', { categoryId: 'product', fields: { 定义: '协调服务' } }),
    E('d', 'Alpha', { fields: { x: 'Zeta Beta Beta Zeta' } }),
    E('e', 'Beta'), E('f', 'Zeta'),
    { id: '', term: 'Kafka' }, { id: 'g', term: '' },
  ];
  const labels = { term: '术语', concept: '概念', product: '产品' };
  const refs = collectRefs(entries, (id) => labels[id]);
  assert.deepEqual([...refs.keys()], ['a', 'b', 'd'], 'entries that mention nobody have no key');
  assert.deepEqual(refs.get('a'), [
    { id: 'b', term: 'Raft', count: 4, fields: ['定义', '案例', '通俗'], category: '概念' },
    { id: 'c', term: 'ZooKeeper', count: 1, fields: ['定义'], category: '产品' },
  ], 'code blocks count, language versions do not');
  assert.deepEqual(refs.get('b'), [{ id: 'a', term: 'Kafka', count: 2, fields: ['定义'], category: '术语' }]);
  assert.deepEqual(refs.get('d').map((r) => [r.term, r.count]), [['Beta', 2], ['Zeta', 2]], 'ties by name');

  assert.equal(collectRefs(entries, (id) => labels[id]), refs, 'kept while nothing changed');
  const en = { term: 'Term', concept: 'Concept', product: 'Product' };
  const inEnglish = collectRefs(entries, (id) => en[id]);
  assert.notEqual(inEnglish, refs, 'other labels recompute');
  assert.equal(inEnglish.get('a')[0].category, 'Concept');
  const plain = collectRefs(entries);
  assert.equal('category' in plain.get('a')[0], false, 'no label function, no category');

  entries[2] = { ...entries[2], fields: { 定义: 'Kafka' }, updatedAt: 't1' };
  const edited = collectRefs(entries);
  assert.notEqual(edited, plain);
  assert.deepEqual(edited.get('c'), [{ id: 'a', term: 'Kafka', count: 1, fields: ['定义'] }]);
  assert.equal(collectRefs([]).size, 0);
});
