// Field names: every known heading spelling maps to its key; the key's text is the label.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { WEB_DIR } from '../lib/env.mjs';

const load = (rel) => import(pathToFileURL(path.join(WEB_DIR, rel)).href);
const { FIELD_MAP, fieldKeyOf, fieldLabel } = await load('js/core/fields.js');
const { DICT, setLang } = await load('js/core/i18n.js');
const { BUILTIN_CATEGORIES } = await load('js/core/categories.js');

// key, zh label, en label, headings that map to it
const TABLE = [
  ['fDef', '定义', 'Definition', ['定义', 'Definition']],
  ['fPlain', '通俗解释', 'Plain explanation', ['通俗解释', 'Plain explanation', "Layperson's Explanation",
    'Plain Language Explanation', 'Simple explanation', 'In plain terms']],
  ['fExample', '案例', 'Example', ['案例', '示例', 'Example']],
  ['fUse', '适用场景', 'When to use', ['适用场景', '应用场景', 'When to use', 'Applicable Scenarios', 'Use cases', 'Scenarios']],
  ['fFull', '全称', 'Full form', ['全称', 'Full form']],
  ['fZh', '中文名称', 'Chinese name', ['中文名称', 'Chinese name']],
  ['fEco', '所属生态', 'Ecosystem', ['所属生态', 'Ecosystem']],
  ['fFeatures', '核心特性', 'Key features', ['核心特性', 'Key features', 'Core Features', 'Main features']],
  ['fCompany', '公司或团队', 'Company or team', ['公司或团队', 'Company or team']],
  ['fSummary', '简介', 'Summary', ['简介', 'Summary']],
  ['fContrib', '主要贡献', 'Key contributions', ['主要贡献', 'Key contributions']],
  ['fWork', '代表作', 'Notable work', ['代表作', 'Notable work']],
  ['fImpact', '影响', 'Impact', ['影响', 'Impact']],
  ['fLinks', '相关资源', 'Links', ['相关资源', 'Links']],
  ['fIpa', '音标', 'Pronunciation', ['音标', 'Pronunciation']],
  ['fPos', '词性', 'Part of speech', ['词性', 'Part of speech']],
  ['fMeaning', '释义', 'Meaning', ['释义', 'Meaning']],
  ['fExamples', '例句', 'Examples', ['例句', 'Examples']],
  ['fColloc', '短语', 'Collocations', ['短语', 'Collocations']],
  ['fConfused', '易混淆', 'Easily confused', ['易混淆', '容易混淆', '容易混淆的概念', 'Easily confused',
    'Commonly confused', 'Related concepts']],
  ['fDetails', '详细说明', 'Details', ['详细说明', 'Details']],
  ['fQuote', '原文', 'Quote', ['原文', 'Quote', 'Original text']],
  ['fSource', '来源', 'Source', ['来源', 'Source']],
  ['fWhat', '这段话在说什么', 'What it says', ['这段话在说什么', 'What it says']],
  ['fKey', '关键概念', 'Key terms', ['关键概念', 'Key terms']],
];

test('the map holds exactly the known headings, and labels are the keys\' texts', () => {
  const expected = Object.fromEntries(TABLE.flatMap(([key, , , hs]) => hs.map((h) => [h, key])));
  assert.deepEqual({ ...FIELD_MAP }, expected);
  for (const [key, zh, en] of TABLE) {
    assert.equal(DICT.zh[key], zh, key);
    assert.equal(DICT.en[key], en, key);
  }
});

test('fieldKeyOf: exact, then trimmed and in any letter case; nothing else folds', () => {
  const cases = [
    ['定义', 'fDef'],
    ['  Company Or Team  ', 'fCompany'],
    ['\u3000适用场景\t', 'fUse'],
    ['LAYPERSON\'S EXPLANATION', 'fPlain'],
    ['use cases', 'fUse'],
    ['Plain language', null],
    ['Company  or team', null],
    ['定 义', null],
    ['Definition:', null],
    ['', null],
    ['   ', null],
    [null, null],
    [undefined, null],
    ['constructor', null],
    ['__proto__', null],
  ];
  for (const [heading, want] of cases) assert.equal(fieldKeyOf(heading), want, JSON.stringify(heading));
});

test('every heading of a built-in template has a key, except the English passage "Plain language"', () => {
  for (const c of BUILTIN_CATEGORIES) {
    for (const tpl of [c.promptZh, c.promptEn]) {
      for (const [, h] of tpl.matchAll(/^### (.+)$/gm)) {
        if (c.id === 'passage' && h === 'Plain language') assert.equal(fieldKeyOf(h), null);
        else assert.notEqual(fieldKeyOf(h), null, `${c.id}: ${h}`);
      }
    }
  }
});

test('fieldLabel: the key\'s text in the interface language, else the heading as written', () => {
  const cases = [
    ['zh', 'Company or team', '公司或团队'],
    ['en', '公司或团队', 'Company or team'],
    ['en', ' applicable scenarios ', 'When to use'],
    ['zh', 'Plain language', 'Plain language'],
    ['en', '  My Own Heading ', '  My Own Heading '],
  ];
  try {
    for (const [lang, heading, want] of cases) {
      setLang(lang);
      assert.equal(fieldLabel(heading), want, `${lang} ${heading}`);
    }
  } finally {
    setLang('zh');
  }
});
