// Categories: the built-ins, their 18 templates and the refusal rules against golden texts, the prompt
// with its fallbacks, labels and the merge of a saved list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { WEB_DIR, FIXTURES_DIR } from '../lib/env.mjs';

const {
  BUILTIN_CATEGORIES, defaultCategories, catLabel, promptFor, mergeCategories, REJECT_RULE_ZH, REJECT_RULE_EN,
  NEW_CATEGORY_PROMPTS,
} = await import(pathToFileURL(path.join(WEB_DIR, 'js/core/categories.js')).href);

const GOLDEN = JSON.parse(fs.readFileSync(path.join(FIXTURES_DIR, 'texts', 'prompts.json'), 'utf8'));

const BUILTINS = [
  // id, zh, en, icon, custom
  ['term', '术语', 'Terms', 'tag', false],
  ['word', '单词', 'Words', 'abc', false],
  ['abbr', '缩写', 'Acronyms', 'ab', false],
  ['code', '代码', 'Code & API', 'code', false],
  ['product', '产品/公司', 'Product & Company', 'box', false],
  ['person', '人物', 'People', 'user', false],
  ['concept', '概念', 'Concepts', 'bulb', false],
  ['passage', '语境', 'In context', 'text', false],
  ['custom', '自定义', 'Custom', 'star', true],
];
const IDS = BUILTINS.map((b) => b[0]);
const builtin = (id) => BUILTIN_CATEGORIES.find((c) => c.id === id);

test('nine built-ins in fixed order with their names, icons and flags', () => {
  assert.deepEqual(
    BUILTIN_CATEGORIES.map((c) => [c.id, c.zh, c.en, c.icon, c.custom]),
    BUILTINS,
  );
  assert.throws(() => { BUILTIN_CATEGORIES[0].zh = 'x'; }, TypeError);
  assert.throws(() => { BUILTIN_CATEGORIES.push({}); }, TypeError);
});

test('all 18 templates and both refusal rules are the golden texts, byte for byte', () => {
  assert.equal(REJECT_RULE_ZH, GOLDEN.REJECT_RULE_ZH);
  assert.equal(REJECT_RULE_EN, GOLDEN.REJECT_RULE_EN);
  assert.ok(REJECT_RULE_ZH.startsWith('\n\n') && REJECT_RULE_EN.startsWith('\n\n'));
  for (const c of BUILTIN_CATEGORIES) {
    assert.equal(c.promptZh, GOLDEN[`${c.id}.zh`], `${c.id}.zh`);
    assert.equal(c.promptEn, GOLDEN[`${c.id}.en`], `${c.id}.en`);
    for (const tpl of [c.promptZh, c.promptEn]) assert.ok(!tpl.endsWith('\n'), `${c.id} ends in a line feed`);
  }
  assert.ok(builtin('word').promptEn.includes('n./v./adj./adv.\u2026\n'));
  assert.ok(builtin('code').promptZh.endsWith('代码放在 ``` 代码块里。'));
});

test('promptFor: template of the language, else the other one; the rule always of the language asked', () => {
  const onlyEn = { promptZh: '', promptEn: 'EN TEMPLATE' };
  const onlyZh = { promptZh: 'ZH TEMPLATE' };
  const cases = [
    // [category, language, expected]
    [onlyEn, 'zh', 'EN TEMPLATE' + REJECT_RULE_ZH],
    [onlyEn, 'en', 'EN TEMPLATE' + REJECT_RULE_EN],
    [onlyZh, 'en', 'ZH TEMPLATE' + REJECT_RULE_EN],
    [onlyZh, 'fr', 'ZH TEMPLATE' + REJECT_RULE_ZH],
    [onlyZh, undefined, 'ZH TEMPLATE' + REJECT_RULE_ZH],
    [{ promptZh: '', promptEn: '' }, 'zh', ''],
    [{ promptZh: null }, 'en', ''],
    [{}, 'zh', ''],
    [null, 'zh', ''],
  ];
  for (const [cat, lang, want] of cases) assert.equal(promptFor(cat, lang), want, `${JSON.stringify(cat)} ${lang}`);
  for (const c of BUILTIN_CATEGORIES) {
    assert.equal(promptFor(c, 'zh'), GOLDEN[`${c.id}.zh`] + GOLDEN.REJECT_RULE_ZH);
    assert.equal(promptFor(c, 'en'), GOLDEN[`${c.id}.en`] + GOLDEN.REJECT_RULE_EN);
  }
});

test('catLabel: the language asked, the other one when empty', () => {
  const cases = [
    [{ zh: '术语', en: 'Terms' }, 'en', 'Terms'],
    [{ zh: '术语', en: 'Terms' }, 'zh', '术语'],
    [{ zh: '术语', en: 'Terms' }, 'fr', '术语'],
    [{ zh: '我的', en: '' }, 'en', '我的'],
    [{ zh: '', en: 'Mine' }, 'zh', 'Mine'],
    [{ zh: '我的' }, 'en', '我的'],
    [null, 'en', ''],
  ];
  for (const [cat, lang, want] of cases) assert.equal(catLabel(cat, lang), want);
});

test('defaultCategories gives fresh copies every time', () => {
  const a = defaultCategories();
  const b = defaultCategories();
  assert.notEqual(a, b);
  assert.deepEqual(a, BUILTIN_CATEGORIES.map((c) => ({ ...c })));
  a[0].zh = 'changed';
  a[0].promptZh = '';
  assert.equal(b[0].zh, '术语');
  assert.equal(defaultCategories()[0].zh, '术语');
  assert.equal(builtin('term').promptZh, GOLDEN['term.zh']);
  assert.ok(a.every((c) => typeof c.custom === 'boolean'));
});

test('mergeCategories: nothing usable saved gives the built-ins', () => {
  for (const saved of [undefined, null, [], {}, 'term', 42, { length: 2 }]) {
    assert.deepEqual(mergeCategories(saved), defaultCategories(), JSON.stringify(saved));
  }
});

test('mergeCategories: saved names and templates over the built-ins, user categories after', () => {
  const custom = builtin('custom');
  const cases = [
    {
      name: 'an empty saved name keeps the built-in name; an emptied template stays empty',
      saved: [{ id: 'term', zh: '', en: 'Jargon', promptZh: '', icon: 'x', custom: true }],
      check: (out) => {
        const term = out[0];
        assert.deepEqual(
          [term.id, term.zh, term.en, term.icon, term.custom, term.promptZh, term.promptEn],
          ['term', '术语', 'Jargon', 'tag', false, '', GOLDEN['term.en']],
        );
        assert.equal(promptFor(term, 'zh'), GOLDEN['term.en'] + REJECT_RULE_ZH);
      },
    },
    {
      name: 'a record with only a user id becomes a user category with the custom templates',
      saved: [{ id: 'custom_a1b2c3' }],
      check: (out) => {
        assert.deepEqual(out[9], {
          id: 'custom_a1b2c3', zh: '未命名', en: 'Untitled', icon: 'star', custom: true,
          promptZh: custom.promptZh, promptEn: custom.promptEn,
        });
      },
    },
    {
      name: 'a user category keeps its names, icon and templates; English falls back to Chinese',
      saved: [{ id: 'custom_x', zh: '医学', icon: 'bulb', promptZh: 'ZH', promptEn: '', custom: false }],
      check: (out) => {
        assert.deepEqual(out[9], {
          id: 'custom_x', zh: '医学', en: '医学', icon: 'bulb', custom: true, promptZh: 'ZH', promptEn: custom.promptEn,
        });
      },
    },
    {
      name: 'records without an id and null elements are dropped',
      saved: [null, { zh: 'no id' }, { id: '' }, 7, 'word', { id: 'custom_k', zh: 'K' }],
      check: (out) => assert.deepEqual(out.slice(9).map((c) => c.id), ['custom_k']),
    },
    {
      name: 'built-ins always first in their order, user categories in saved order',
      saved: [{ id: 'custom_A', zh: 'A' }, { id: 'word', zh: '词' }, { id: 'custom_B', zh: 'B' }, { id: 'term' }],
      check: (out) => {
        assert.deepEqual(out.map((c) => c.id), [...IDS, 'custom_A', 'custom_B']);
        assert.equal(out[1].zh, '词');
      },
    },
    {
      name: 'a later duplicate wins and keeps the place of the first',
      saved: [{ id: 'custom_A', zh: 'A1' }, { id: 'custom_B', zh: 'B' }, { id: 'custom_A', zh: 'A2' },
        { id: 'term', zh: 'T1' }, { id: 'term', zh: 'T2' }],
      check: (out) => {
        assert.deepEqual(out.slice(9).map((c) => [c.id, c.zh]), [['custom_A', 'A2'], ['custom_B', 'B']]);
        assert.equal(out[0].zh, 'T2');
      },
    },
    {
      name: 'a built-in missing from the saved list comes back with its built-in texts',
      saved: defaultCategories().filter((c) => c.id !== 'custom').map((c) => ({ ...c, zh: c.zh + '!' })),
      check: (out) => {
        assert.deepEqual(out[8], { ...custom });
        assert.equal(out[0].zh, '术语!');
      },
    },
  ];
  for (const { name, saved, check } of cases) {
    const out = mergeCategories(saved);
    assert.deepEqual(out.slice(0, 9).map((c) => c.id), IDS, name);
    check(out);
  }
});

test('mergeCategories never hands out the built-in records themselves', () => {
  const out = mergeCategories([{ id: 'custom_z' }]);
  out[0].zh = 'changed';
  out[9].promptZh = 'changed';
  assert.equal(builtin('term').zh, '术语');
  assert.equal(builtin('custom').promptZh, GOLDEN['custom.zh']);
});

test('a new user category starts from three sections without instruction or closing line', () => {
  assert.equal(NEW_CATEGORY_PROMPTS.zh, '### 定义\n一句话说明\n\n### 详细说明\n展开解释\n\n### 案例\n具体例子');
  assert.equal(NEW_CATEGORY_PROMPTS.en,
    '### Definition\nOne sentence\n\n### Details\nExpanded explanation\n\n### Example\nA concrete example');
});
