// The phone's text rules under node: paragraphs and sentences of the reading screen, the word around a
// caret offset with and without word segmentation, widening to a stored entry name, and the rule for a
// typed relay address.
import test from 'node:test';
import assert from 'node:assert/strict';

const rt = await import('../../web/js/mobile/reading-text.js');
const { checkRelayAddress, isLoopbackHost } = await import('../../web/js/core/relay-address.js');
const { MOBILE_TEXTS, mt } = await import('../../web/js/mobile/texts.js');
const { setLang, DICT } = await import('../../web/js/core/i18n.js');

test('paragraphs split at every run of line breaks; sentences after the marks and at the space after a full stop', () => {
  assert.deepEqual(rt.paragraphsOf('一段。\r\n\r\n\n二段\n   \n三段'), ['一段。', '二段', '三段']);
  const cases = [
    ['共识算法让机器一致。Raft 更好懂！Paxos 更早？是的；对', ['共识算法让机器一致。', 'Raft 更好懂！', 'Paxos 更早？', '是的；', '对']],
    ['One sentence. Another one! A third? yes; done', ['One sentence.', 'Another one!', 'A third?', 'yes;', 'done']],
    ['Version 3.5 stays whole. Next', ['Version 3.5 stays whole.', 'Next']],
    ['  no mark at all  ', ['no mark at all']],
    ['。。', ['。', '。']],
  ];
  for (const [text, want] of cases) assert.deepEqual(rt.sentencesOf(text), want, text);
  // An engine that cannot split after a character without consuming it splits at the marks, which
  // become pieces of their own; nothing is lost and the pieces stay short.
  const fallback = /([。！？；!?;])|\.\s+/u;
  assert.deepEqual(rt.sentencesOf('甲。乙！丙', fallback), ['甲', '。', '乙', '！', '丙']);
  assert.deepEqual(rt.sentencesOf('', fallback), ['']);
});

test('the word at an offset: the segment there, or the run of word characters; widened to a stored name', () => {
  const zh = new Intl.Segmenter('zh', { granularity: 'word' });
  const en = new Intl.Segmenter('en', { granularity: 'word' });
  const text = '我们把向量数据库用在检索里，RAG works well.';
  const at = (s) => text.indexOf(s);
  const seg = rt.wordAround(text, at('数据库') + 1, 'zh', zh);
  assert.ok(seg && '向量数据库'.includes(seg) && seg.length < 5, `segmentation cuts the compound (got ${seg})`);
  assert.equal(rt.wordAround(text, at('works') + 2, 'en', en), 'works');
  assert.equal(rt.wordAround(text, at('，'), 'zh', zh), null, 'a punctuation segment is no word');
  assert.equal(rt.wordAround(text, text.length, 'zh', zh), null, 'past the end: no segment, nothing to extend');
  // without segmentation: the run of ideographs, letters and digits around the offset, at most 30
  assert.equal(rt.wordAround(text, at('数据库'), 'zh', null), '我们把向量数据库用在检索里');
  assert.equal(rt.wordAround('x RAG2go y', 4, 'en', null), 'RAG2go');
  assert.equal(rt.wordAround('字'.repeat(30), 3, 'zh', null), '字'.repeat(30));
  assert.equal(rt.wordAround('字'.repeat(31), 3, 'zh', null), null);
  assert.equal(rt.wordAround('a - b', 2, 'en', null), null);
  // a segmenter that fails falls back to extending
  const broken = { segment() { throw new Error('no'); } };
  assert.equal(rt.wordAround('abc def', 1, 'en', broken), 'abc');

  // widening: the longest stored name (longer than the word, at most 40) that covers the offset
  const names = ['向量', '向量数据库', '数据', '  检索  ', 'x'.repeat(41), '库用在检索里，RAG works well. 还有更多更多更多'];
  assert.equal(rt.widenToEntry(text, at('数据库') + 1, '数据库', names), '向量数据库');
  assert.equal(rt.widenToEntry(text, at('检索') + 1, '检索', names), '检索', 'a trimmed name of the same length is no widening');
  assert.equal(rt.widenToEntry(text, at('向量'), '向量', ['数据库']), '向量', 'a name elsewhere does not cover the offset');
  assert.equal(rt.widenToEntry('RAG 和 rag', 6, 'rag', ['RAG x']), 'rag', 'case-sensitive, at the offset only');
  assert.equal(rt.widenToEntry('aa向量数据库bb 向量数据库', 13, '数据', ['向量数据库']), '向量数据库', 'a later occurrence covers it');
});

test('a relay address: https, or http on this device; trimmed and without trailing slashes', () => {
  const cases = [
    ['  https://relay.example.org/v1/  ', 'https://relay.example.org/v1'],
    ['https://relay.example.org//', 'https://relay.example.org'],
    ['http://127.0.0.1:8787/relay/main/v1', 'http://127.0.0.1:8787/relay/main/v1'],
    ['http://localhost:3000', 'http://localhost:3000'],
    ['http://[::1]:9000/v1', 'http://[::1]:9000/v1'],
    ['http://127.255.0.9/', 'http://127.255.0.9'],
    ['', ''],
    ['   ', ''],
  ];
  for (const [typed, stored] of cases) assert.deepEqual(checkRelayAddress(typed), { ok: true, value: stored }, typed);
  for (const bad of ['http://relay.example.org', 'http://192.168.1.2:8787', 'http://127.0.0.1.example.org', 'ftp://127.0.0.1',
    'relay.example.org', 'javascript:alert(1)', 'file:///etc/passwd', 'http://localhost.evil.org', 'https://']) {
    assert.deepEqual(checkRelayAddress(bad), { ok: false }, bad);
  }
  assert.equal(isLoopbackHost('127.0.0.256'), false);
  assert.equal(isLoopbackHost('LOCALHOST'), true);
});

test('the phone\'s own texts: the same keys and placeholders in both languages, none hiding a main text', () => {
  const names = (t) => [...t.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  assert.deepEqual(Object.keys(MOBILE_TEXTS.zh).sort(), Object.keys(MOBILE_TEXTS.en).sort());
  for (const k of Object.keys(MOBILE_TEXTS.zh)) {
    assert.deepEqual(names(MOBILE_TEXTS.zh[k]), names(MOBILE_TEXTS.en[k]), k);
    assert.ok(!(k in DICT.zh), `${k} is a main text already`);
  }
  setLang('en');
  assert.equal(mt('relaySaved'), 'Relay address saved');
  assert.equal(mt('relayUrl'), 'Relay address', 'a main text is found through the main dictionary');
  setLang('zh');
  assert.equal(mt('relaySaved'), '已保存中继地址');
});
