// Texts of the exports, the import and the restore beyond the main dictionary. Looked up here first, in the
// interface language, then in the main dictionary.
import { getLang, t, textIn, fillVars } from '../core/i18n.js';

export const EXPORT_TEXTS = {
  zh: {
    importTooLarge: '文件超过 {mb} MB',
    importSkipped: '，跳过 {n} 条无效记录',
    restoreTitle: '从备份恢复',
    restoreBody: '用 {time} 的备份（{n} 条词条）替换现在的全部词条，之后新增和修改的内容都会丢失。开启同步的其他设备也会随之变成这份备份。',
    restoreConfirm: '恢复',
  },
  en: {
    importTooLarge: 'the file is larger than {mb} MB',
    importSkipped: ', skipped {n} invalid records',
    restoreTitle: 'Restore from backup',
    restoreBody: 'Replace all entries with the backup from {time} ({n} entries). Everything added or changed since then is lost, and your synced devices will follow.',
    restoreConfirm: 'Restore',
  },
};

/** This table in the interface language, else `t`; placeholders as in `t`. */
export function xt(key, vars) {
  const text = textIn(EXPORT_TEXTS[getLang()], key);
  return text === undefined ? t(key, vars) : fillVars(text, vars);
}
