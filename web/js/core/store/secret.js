// The user's own model key. Every save first removes every stored copy, so a cleared key or a mode that
// keeps none leaves nothing behind; database work of successive saves runs in order, so a cleared key
// cannot come back from an earlier save still in flight. The key never reaches a log line.
import { errorText } from '../bridge.js';
import { KEYS } from './keys.js';
import { S, warn } from './state.js';
import { lsRemove, lsText, lsWrite, session } from './local.js';
import { storeSecret } from './sqlite.js';

/**
 * Keeps `key` as mode says: "persist" (stored, protected on the database), "session" (this tab only), else
 * nowhere. Resolves with false when the key could not be kept as asked.
 */
export function saveSecret(key, mode) {
  const text = key == null ? '' : String(key);
  lsRemove(KEYS.secret);
  try {
    session().removeItem(KEYS.secret);
  } catch {
    // nothing to remove
  }
  if (text && mode === 'session') {
    try {
      session().setItem(KEYS.secret, text);
    } catch (e) {
      warn('store.set failed', KEYS.secret, errorText(e));
      return Promise.resolve(false);
    }
  }
  if (S.backend === 'sqlite') return storeSecret(text, text !== '' && mode === 'persist');
  if (!text || mode !== 'persist') return Promise.resolve(true);
  try {
    lsWrite(KEYS.secret, text);
  } catch (e) {
    warn('store.set failed', KEYS.secret, errorText(e));
    return Promise.resolve(false);
  }
  return Promise.resolve(true);
}

/** The key kept for `mode`, or the empty text. */
export function loadSecret(mode) {
  if (mode === 'persist') {
    if (S.backend === 'sqlite') return S.cache.get(KEYS.secret) || '';
    return lsText(KEYS.secret) || '';
  }
  if (mode === 'session') {
    try {
      return session().getItem(KEYS.secret) || '';
    } catch {
      return '';
    }
  }
  return '';
}
