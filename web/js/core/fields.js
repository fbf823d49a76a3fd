// Field names of entries. Models write section headings in many spellings; every known spelling maps to
// one canonical key, whose text in the interface language is the heading's display label.
import { t } from './i18n.js';
import { hasOwn } from './util.js';

const SPELLINGS = {
  fDef: ['定义', 'Definition'],
  fPlain: ['通俗解释', 'Plain explanation', "Layperson's Explanation", 'Plain Language Explanation', 'Simple explanation', 'In plain terms'],
  fExample: ['案例', '示例', 'Example'],
  fUse: ['适用场景', '应用场景', 'When to use', 'Applicable Scenarios', 'Use cases', 'Scenarios'],
  fFull: ['全称', 'Full form'],
  fZh: ['中文名称', 'Chinese name'],
  fEco: ['所属生态', 'Ecosystem'],
  fFeatures: ['核心特性', 'Key features', 'Core Features', 'Main features'],
  fCompany: ['公司或团队', 'Company or team'],
  fSummary: ['简介', 'Summary'],
  fContrib: ['主要贡献', 'Key contributions'],
  fWork: ['代表作', 'Notable work'],
  fImpact: ['影响', 'Impact'],
  fLinks: ['相关资源', 'Links'],
  fIpa: ['音标', 'Pronunciation'],
  fPos: ['词性', 'Part of speech'],
  fMeaning: ['释义', 'Meaning'],
  fExamples: ['例句', 'Examples'],
  fColloc: ['短语', 'Collocations'],
  fConfused: ['易混淆', '容易混淆', '容易混淆的概念', 'Easily confused', 'Commonly confused', 'Related concepts'],
  fDetails: ['详细说明', 'Details'],
  fQuote: ['原文', 'Quote', 'Original text'],
  fSource: ['来源', 'Source'],
  fWhat: ['这段话在说什么', 'What it says'],
  fKey: ['关键概念', 'Key terms'],
};

/** Heading, exactly as written, to its field key. */
export const FIELD_MAP = Object.freeze(
  Object.fromEntries(Object.entries(SPELLINGS).flatMap(([key, hs]) => hs.map((h) => [h, key]))),
);

// The same table with every heading in lower case, for headings in another letter case.
const FIELD_MAP_LC = new Map(Object.entries(FIELD_MAP).map(([h, key]) => [h.toLowerCase(), key]));


/** The canonical field key of a heading (trimmed; exact, then in lower case), or null. */
export function fieldKeyOf(heading) {
  const h = String(heading ?? '').trim();
  if (hasOwn(FIELD_MAP, h)) return FIELD_MAP[h];
  return FIELD_MAP_LC.get(h.toLowerCase()) ?? null;
}

/** The heading's label in the interface language, or the heading itself when it has no key. */
export function fieldLabel(heading) {
  const key = fieldKeyOf(heading);
  return key ? t(key) : heading;
}
