// The reading font scale (its clamp, its steps, what a stored value reads as), the reader's text table
// (the same texts as the main dictionary, its placeholder rule) and the reader's term-or-passage rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { WEB_DIR } from '../lib/env.mjs';

const load = (rel) => import(pathToFileURL(path.join(WEB_DIR, rel)).href);
const prefs = await load('js/core/readprefs.js');
const { state } = await load('js/core/state.js');
const { DICT, setLang, getLang } = await load('js/core/i18n.js');
const { READER_TEXTS, tr } = await load('js/ui/i18n.reader.js');
const reader = await load('js/ui/reader.js');
const host = await load('js/core/explain-host.js');

test('a stored scale reads as a number within the bounds, 1 when it is none', () => {
  const cases = [
    [undefined, 1], [null, 1], ['', 1], [0, 1], [-1, 1], ['abc', 1], [Infinity, 1], [NaN, 1],
    [3, 1.6], [0.5, 0.85], ['1.3', 1.3], [1.234, 1.23], [1.6, 1.6], [0.85, 0.85], [0.8549, 0.85],
  ];
  for (const [stored, want] of cases) {
    state.ui.readScale = stored;
    assert.equal(prefs.getReadScale(), want, `stored ${String(stored)}`);
  }
});

test('steps: up from 1 to 1.6, down to 0.85, and up from 0.85 off the whole tenths', () => {
  state.ui.readScale = undefined;
  const walk = (dir, n) => Array.from({ length: n }, () => prefs.bumpReadScale(dir));
  assert.deepEqual(walk(1, 7), [1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.6]);
  assert.equal(prefs.atReadScaleMax(), true);
  assert.equal(state.ui.readScale, 1.6);
  prefs.setReadScale(1);
  assert.deepEqual(walk(-1, 3), [0.9, 0.85, 0.85]);
  assert.equal(prefs.atReadScaleMin(), true);
  assert.deepEqual(walk(1, 3), [0.95, 1.05, 1.15]);
  assert.deepEqual([prefs.atReadScaleMin(), prefs.atReadScaleMax()], [false, false]);
  // The scale is applied as a custom property of the reading body.
  const props = new Map();
  prefs.applyReadScale({ style: { setProperty: (k, v) => props.set(k, v) } });
  assert.equal(props.get('--read-scale'), '1.15');
  prefs.applyReadScale(null);
});

test('the reader table names only keys the dictionary has; tr fills only the placeholders it is given', () => {
  assert.deepEqual(Object.keys(READER_TEXTS.zh), Object.keys(READER_TEXTS.en));
  for (const lang of ['zh', 'en']) {
    for (const [key, text] of Object.entries(READER_TEXTS[lang])) {
      assert.ok(typeof text === 'string' && text.length > 0 && DICT[lang][key] === text, `${lang} ${key}`);
    }
  }
  for (const key of ['readerFindIn', 'readStart', 'ragInstallBody', 'fileLoaded', 'ocrProgress']) assert.ok(key in READER_TEXTS.zh, key);
  const before = getLang();
  try {
    setLang('zh');
    assert.equal(tr('fileLoaded', { name: 'a.pdf', n: '1,234' }), '已读取 a.pdf · 1,234 字');
    assert.equal(tr('fileLoaded', { name: 'a.pdf' }), '已读取 a.pdf · {n} 字', 'a placeholder not given stays');
    assert.equal(tr('readerCost', { tok: 0, s: null }), '0 token ·  秒');
    assert.equal(tr('ragInstallBody'), DICT.zh.ragInstallBody);
    // Keys of other views come from the dictionary, with its own placeholder rule.
    assert.equal(tr('batchMax', { n: 8 }), '最多收集 8 段');
    assert.equal(tr('nothing-such'), 'nothing-such');
    setLang('en');
    assert.equal(tr('readerFound', { n: 3 }), '3 terms found');
  } finally {
    setLang(before);
  }
});

test('the reading view tells terms from passages as the explain host does', () => {
  const cases = [
    ['', 'term'], ['API', 'term'], ['API gateway', 'term'], ['one two three four five', 'term'],
    ['one two three four five six', 'passage'], ['你好，世界', 'passage'], ['Node.js', 'passage'],
    ['中'.repeat(30), 'term'], ['中'.repeat(31), 'passage'], ['x'.repeat(60), 'term'], ['x'.repeat(61), 'passage'],
  ];
  for (const [text, mode] of cases) {
    assert.equal(reader.modeOf(text), mode, text);
    assert.equal(host.modeOf(text), mode, text);
  }
});
