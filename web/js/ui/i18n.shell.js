// Texts of the shell views (sidebar, composer, job panel, home panel, guide). The main dictionary holds the
// same keys with the same texts; this table is the shell's second place to look, so a shell text never
// shows as its key.
import { DICT, getLang, textIn, fillVars } from '../core/i18n.js';

export const SHELL_TEXTS = {
  zh: {
    sideFootUsage: '已用 {size} / {limit} · {store}',
    sideKeys: 'N 新建 · F 搜索 · , 设置',
    homeSrTitle: '我的词库',
    homeCatsStat: '已用分类',
    homeEmptyNest: '还是空的。写下第一个词，巢就开始长了。',
    homeCtaImport: '从文章导入',
    composerCatSwitch: '切换分类',
    composerSrLabel: '输入要生成的词条',
    composerDupTip: '已存在，将跳过',
    jobBackground: '后台运行',
  },
  en: {
    sideFootUsage: 'Used {size} / {limit} · {store}',
    sideKeys: 'N new · F search · , settings',
    homeSrTitle: 'My dictionary',
    homeCatsStat: 'Categories used',
    homeEmptyNest: 'Still empty. Write down the first word and the nest starts growing.',
    homeCtaImport: 'Import an article',
    composerCatSwitch: 'Switch category',
    composerSrLabel: 'Type a term to generate',
    composerDupTip: 'Already saved — will be skipped',
    jobBackground: 'Run in background',
  },
};

/**
 * Shell lookup: the main dictionary (interface language, then Chinese), then this table (English in
 * English, else Chinese), then the key. Placeholders as in `t`.
 */
export function shellT(key, vars) {
  const lang = getLang();
  const text =
    textIn(DICT[lang], key) ??
    textIn(DICT.zh, key) ??
    (lang === 'en' ? textIn(SHELL_TEXTS.en, key) : undefined) ??
    textIn(SHELL_TEXTS.zh, key);
  if (text === undefined) return String(key);
  return fillVars(text, vars);
}
