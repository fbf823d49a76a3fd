// Texts of the phone face beyond the main dictionary (js/core/i18n), in both interface languages. Looked
// up here first, in the interface language, then in the main dictionary.
import { getLang, t, textIn, fillVars } from '../core/i18n.js';

export const MOBILE_TEXTS = {
  zh: {
    relayLead: '生成词条和同步都经由这个中继。只接受 https:// 地址；本机上的中继可以用 http://。',
    relayPlaceholder: 'https://…',
    relayBad: '中继地址必须以 https:// 开头（本机地址可用 http://）',
    relaySaved: '已保存中继地址',
    relayCleared: '已清除中继地址',
    sheetHint: '一行一个，可以批量；点「生成」开始',
  },
  en: {
    relayLead: 'Generating entries and syncing both go through this relay. Only https:// addresses are accepted; a relay on this device may use http://.',
    relayPlaceholder: 'https://…',
    relayBad: 'The relay address must start with https:// (http:// only for this device)',
    relaySaved: 'Relay address saved',
    relayCleared: 'Relay address cleared',
    sheetHint: 'One term per line for a batch; tap Generate to start',
  },
};

/** This table in the interface language, else `t`; placeholders as in `t`. */
export function mt(key, vars) {
  const text = textIn(MOBILE_TEXTS[getLang()], key);
  return text === undefined ? t(key, vars) : fillVars(text, vars);
}
