// Texts of the settings dialog beyond the main dictionary: the relay address field of a build without a
// built-in relay, the relay test's time-out, the contact link. Looked up here first, in the interface
// language, then in the main dictionary (which holds the dialog's other texts under the same keys).
import { getLang, t, textIn, fillVars } from '../core/i18n.js';

export const SETTINGS_TEXTS = {
  zh: {
    relayHint: '中继服务的地址：https，或本机上的 http。留空则不经中继，可以改用自己的 Key。',
    relayPlaceholder: 'https://relay.example.org/v1',
    relayBad: '中继地址必须以 https:// 开头（本机地址可以用 http://）',
    relaySaved: '已保存中继地址',
    relayCleared: '已清除中继地址',
    relayTimeout: '6 秒无响应',
    contact: '联系我们',
    categoryName: '分类名称',
    keyNotSaved: 'Key 没有保存成功，请再试一次',
  },
  en: {
    relayHint: 'The relay service’s address: https, or http on this machine. Leave it empty to go without a relay and use your own key.',
    relayPlaceholder: 'https://relay.example.org/v1',
    relayBad: 'A relay address must start with https:// (http:// only for this machine)',
    relaySaved: 'Relay address saved',
    relayCleared: 'Relay address removed',
    relayTimeout: 'no answer in 6 s',
    contact: 'Contact us',
    categoryName: 'Category name',
    keyNotSaved: 'The key could not be saved; please try again',
  },
};

/** The dialog's lookup: this table in the interface language, else the main dictionary; placeholders as in `t`. */
export function ts(key, vars) {
  const text = textIn(SETTINGS_TEXTS[getLang()], key);
  return text === undefined ? t(key, vars) : fillVars(text, vars);
}
