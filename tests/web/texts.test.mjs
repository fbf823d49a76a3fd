// Interface texts: both tables complete, placeholders, the texts other views rely on, the lookups with
// their fallbacks, the secondary tables and the error sentences.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { WEB_DIR, FIXTURES_DIR } from '../lib/env.mjs';

const load = (rel) => import(pathToFileURL(path.join(WEB_DIR, rel)).href);
const fixture = (name) => JSON.parse(fs.readFileSync(path.join(FIXTURES_DIR, 'texts', name), 'utf8'));

const { DICT, t, getLang, setLang } = await load('js/core/i18n.js');
const { SHELL_TEXTS, shellT } = await load('js/ui/i18n.shell.js');
const { DETAIL_TEXTS, detailT } = await load('js/ui/i18n.detail.js');
const { ERR_KEY, errText } = await load('js/core/errtext.js');

const KEYS = fixture('keys.json');
const PLACEHOLDERS = fixture('placeholders.json');
const QUOTED = fixture('quoted-pairs.json');

const namesIn = (text) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))];

// Runs `fn` in language `lang` and puts the previous language back.
function inLang(lang, fn) {
  const before = getLang();
  setLang(lang);
  try {
    return fn();
  } finally {
    setLang(before);
  }
}

// Runs `fn` with `key` removed from `table`, then restores it.
function without(table, key, fn) {
  const saved = table[key];
  delete table[key];
  try {
    return fn();
  } finally {
    table[key] = saved;
  }
}

test('both languages hold exactly the key list, each with a non-empty text', () => {
  assert.equal(KEYS.length, 551);
  for (const lang of ['zh', 'en']) {
    assert.deepEqual(Object.keys(DICT[lang]).sort(), [...KEYS].sort(), lang);
    for (const k of KEYS) {
      const text = DICT[lang][k];
      assert.equal(typeof text, 'string', `${lang}.${k}`);
      assert.notEqual(text.trim(), '', `${lang}.${k} is blank`);
      assert.ok(!/<[a-z][^>]*>/i.test(text), `${lang}.${k} holds markup`);
    }
  }
});

test('the 71 placeholder keys carry exactly their names in both languages, the others none', () => {
  assert.equal(Object.keys(PLACEHOLDERS).length, 71);
  for (const k of KEYS) {
    const want = PLACEHOLDERS[k] || [];
    assert.deepEqual(namesIn(DICT.zh[k]), want, `zh.${k}`);
    assert.deepEqual(namesIn(DICT.en[k]).sort(), [...want].sort(), `en.${k}`);
  }
});

test('every text quoted for a key elsewhere is the dictionary text, in both languages', () => {
  assert.ok(Object.keys(QUOTED).length > 350);
  for (const [k, [zh, en]] of Object.entries(QUOTED)) {
    assert.equal(DICT.zh[k], zh, `zh.${k}`);
    assert.equal(DICT.en[k], en, `en.${k}`);
  }
});

test('OCR texts point at the Tesseract language packs, not at another system', () => {
  for (const lang of ['zh', 'en']) {
    for (const k of ['ocrUnavailable', 'ocrDesktopOnly']) assert.ok(!/windows/i.test(DICT[lang][k]), `${lang}.${k}`);
    assert.match(DICT[lang].ocrUnavailable, /tesseract-ocr-chi-sim/);
    assert.match(DICT[lang].ocrUnavailable, /tesseract-ocr-eng/);
  }
});

test('t: language, fallbacks and placeholders', () => {
  const cases = [
    // [language, key, vars, expected]
    ['zh', 'deleteTitle', { term: 'API' }, '删除「API」？'],
    ['zh', 'deleteTitle', undefined, '删除「{term}」？'],
    ['zh', 'deleteTitle', {}, '删除「」？'],
    ['zh', 'deleteTitle', { term: null }, '删除「」？'],
    ['zh', 'deleteTitle', { term: 0 }, '删除「0」？'],
    ['zh', 'deleteTitle', null, '删除「{term}」？'],
    ['en', 'deleteTitle', { term: 'API' }, 'Delete “API”?'],
    ['en', 'syncDone', { p: 3, l: 0 }, 'Synced: ↑3 · ↓0'],
    ['zh', 'updateProgress', { pct: 50, done: '1.0' }, '50% · 1.0 /  MB'],
    ['en', 'slogan', undefined, 'Understand, not just look up'],
    ['zh', 'noSuchKey', undefined, 'noSuchKey'],
    ['en', 'noSuchKey', { a: 1 }, 'noSuchKey'],
    // Names of Object's own members are not texts.
    ['zh', 'constructor', undefined, 'constructor'],
    ['en', 'toString', undefined, 'toString'],
    ['zh', 'nTerms', { n: 5, toString: 'x' }, '5 个词'],
  ];
  for (const [lang, key, vars, want] of cases) {
    assert.equal(inLang(lang, () => t(key, vars)), want, `${lang} ${key} ${JSON.stringify(vars)}`);
  }
});

test('t: a text missing in English shows the Chinese one; a value never leaks from Object', () => {
  const got = inLang('en', () => without(DICT.en, 'slogan', () => t('slogan')));
  assert.equal(got, '读懂，而不只是查词');
  assert.equal(inLang('zh', () => t('nTerms', Object.create({ n: 9 }))), ' 个词');
});

test('setLang: only "en" is English; the root element follows; every lookup switches at once', () => {
  const root = { lang: 'zh-CN' };
  globalThis.document = { documentElement: root };
  try {
    const cases = [
      ['en', 'en', 'en'],
      ['fr', 'zh', 'zh-CN'],
      ['EN', 'zh', 'zh-CN'],
      [undefined, 'zh', 'zh-CN'],
      [null, 'zh', 'zh-CN'],
    ];
    for (const [value, want, attr] of cases) {
      root.lang = 'unset';
      assert.equal(setLang(value), want, String(value));
      assert.equal(getLang(), want);
      assert.equal(root.lang, attr, String(value));
      assert.equal(t('settings'), DICT[want].settings);
    }
  } finally {
    delete globalThis.document;
    setLang('zh');
  }
  assert.equal(setLang('en'), 'en', 'works without a document');
  setLang('zh');
});

test('secondary tables hold their keys with exactly the dictionary texts', () => {
  const shellKeys = ['sideFootUsage', 'sideKeys', 'homeSrTitle', 'homeCatsStat', 'homeEmptyNest', 'homeCtaImport',
    'composerCatSwitch', 'composerSrLabel', 'composerDupTip', 'jobBackground'];
  const detailKeys = ['detailAllTerms', 'detailEditTitle', 'detailEditNote', 'detailEntryLabel', 'detailSaveEdit',
    'detailErrDup', 'detailFrom', 'explainOpen', 'explainSaveAs', 'explainSavedTag', 'explainPassageTerm'];
  for (const [tables, keys] of [[SHELL_TEXTS, shellKeys], [DETAIL_TEXTS, detailKeys]]) {
    for (const lang of ['zh', 'en']) {
      assert.deepEqual(Object.keys(tables[lang]).sort(), [...keys].sort());
      for (const k of keys) assert.equal(tables[lang][k], DICT[lang][k], `${lang}.${k}`);
    }
  }
});

test('shellT gives what t gives, and falls back to the shell table, then the key', () => {
  for (const lang of ['zh', 'en']) {
    inLang(lang, () => {
      for (const k of KEYS) assert.equal(shellT(k, { n: 2, size: '1 KB' }), t(k, { n: 2, size: '1 KB' }));
      // Without the main dictionary's text the shell table answers, in the interface language.
      const got = without(DICT.zh, 'sideKeys', () => without(DICT.en, 'sideKeys', () => shellT('sideKeys')));
      assert.equal(got, SHELL_TEXTS[lang].sideKeys);
      const filled = without(DICT.zh, 'sideFootUsage', () => without(DICT.en, 'sideFootUsage',
        () => shellT('sideFootUsage', { size: '2 MB', limit: 0 })));
      assert.equal(filled, SHELL_TEXTS[lang].sideFootUsage.replace('{size}', '2 MB').replace('{limit}', '0').replace('{store}', ''));
      assert.equal(shellT('noSuchKey'), 'noSuchKey');
    });
  }
});

test('detail lookup: its own table first, placeholders only where named; else t', () => {
  const cases = [
    ['zh', 'detailFrom', { source: '论文' }, '来自《论文》'],
    ['zh', 'detailFrom', {}, '来自《{source}》'],
    ['zh', 'detailFrom', undefined, '来自《{source}》'],
    ['en', 'detailFrom', { source: 0 }, 'From “0”'],
    ['en', 'detailErrDup', undefined, DICT.en.detailErrDup],
    // Not a detail key: the ordinary lookup, where a missing value gives nothing.
    ['zh', 'deleteTitle', {}, '删除「」？'],
    ['en', 'noSuchKey', undefined, 'noSuchKey'],
  ];
  for (const [lang, key, vars, want] of cases) {
    assert.equal(inLang(lang, () => detailT(key, vars)), want, `${lang} ${key}`);
  }
});

test('errText: one sentence per kind, from a text, a kind or a code; never the message', () => {
  const table = {
    no_key: 'errNoKey', auth: 'errAuth', quota: 'errQuota', rate_limit: 'errRate', server: 'errServer',
    network: 'errNetwork', timeout: 'errTimeout', unreachable: 'errUnreachable', no_template: 'errNoTemplate',
    parse: 'errParse', upstream: 'errUpstream',
  };
  assert.deepEqual({ ...ERR_KEY }, table);
  for (const lang of ['zh', 'en']) {
    inLang(lang, () => {
      for (const [kind, key] of Object.entries(table)) {
        const want = DICT[lang][key];
        assert.equal(errText(kind), want, kind);
        assert.equal(errText({ kind, message: 'HTTP 401 {"error":"bad key sk-123"}' }), want, kind);
        assert.equal(errText({ code: kind }), want, kind);
        assert.equal(errText(Object.assign(new Error('raw body'), { kind })), want, kind);
      }
      const failed = DICT[lang].genFailed;
      for (const e of [null, undefined, {}, new Error('boom'), 'db', { kind: 'db' }, { kind: 'sanity' },
        { kind: 'rejected' }, 'constructor', { code: '__proto__' }, 42]) {
        assert.equal(errText(e), failed, String(e && (e.kind || e.code || e)));
      }
      // The kind wins over the code.
      assert.equal(errText({ kind: 'auth', code: 'timeout' }), DICT[lang].errAuth);
    });
  }
  assert.equal(inLang('zh', () => errText(null)), '生成失败');
  assert.equal(inLang('en', () => errText({ kind: 'db' })), 'Generation failed');
});
