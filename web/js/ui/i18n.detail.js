// Texts of the entry detail and the Ask popover. Looked up here first, in the interface language, then in
// the main dictionary (which holds the same keys with the same texts).
import { getLang, t, textIn, fillGiven } from '../core/i18n.js';

export const DETAIL_TEXTS = {
  zh: {
    detailAllTerms: '全部词条',
    detailEditTitle: '编辑词条',
    detailEditNote: '修改会直接写入当前语言的版本。',
    detailEntryLabel: '词条名',
    detailSaveEdit: '保存修改',
    detailErrDup: '这个分类里已经有同名词条了',
    detailFrom: '来自《{source}》',
    explainOpen: '打开词条',
    explainSaveAs: '存为词条',
    explainSavedTag: '已在词库',
    explainPassageTerm: '选中段落',
  },
  en: {
    detailAllTerms: 'All entries',
    detailEditTitle: 'Edit entry',
    detailEditNote: 'Changes are saved to the version of the current language.',
    detailEntryLabel: 'Entry',
    detailSaveEdit: 'Save changes',
    detailErrDup: 'An entry with this name already exists in this category',
    detailFrom: 'From “{source}”',
    explainOpen: 'Open entry',
    explainSaveAs: 'Save as entry',
    explainSavedTag: 'Saved',
    explainPassageTerm: 'Selected passage',
  },
};

/**
 * Detail lookup: this table in the interface language, else `t`. Here a placeholder is replaced only when
 * `vars` names it; any other stays in the text.
 */
export function detailT(key, vars) {
  const text = textIn(DETAIL_TEXTS[getLang()], key);
  if (text === undefined) return t(key, vars);
  return fillGiven(text, vars);
}
