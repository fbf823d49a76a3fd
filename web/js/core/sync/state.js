// The sync state kept on the device under the sync key (never synced): the code, the cursor and the
// outcome of the last pass. Read with defaults; a missing, empty or ill-typed member takes its default.
import { Store, KEYS } from '../store.js';
import { isObj } from '../util.js';
import { afterCurrentPass } from './turn.js';

const count = (v) => Number.isSafeInteger(v) && v >= 0;
const text = (v) => typeof v === 'string' && v !== '';

// member -> [default, the test a stored value must pass]
const MEMBERS = {
  token: ['', text],
  lastSeq: [0, count],
  lastAt: [null, text],
  lastError: [null, text],
  lastPushed: [0, count],
  lastPulled: [0, count],
};

/** The stored SyncState with the defaults. */
export function getSyncState() {
  const raw = Store.get(KEYS.sync, null);
  const out = {};
  for (const [k, [fallback, ok]] of Object.entries(MEMBERS)) out[k] = isObj(raw) && ok(raw[k]) ? raw[k] : fallback;
  return out;
}

/**
 * Stores getSyncState() overlaid by `patch`; answers what was stored. Taking a new code (generated or
 * adopted) marks every entry and the synced key-value rows for push, so that the cloud copy under that
 * code receives the whole dictionary; a pass of the old code still under way could clear marks (its
 * pulled echo is written clean), so they are set once more when it ends.
 */
export function patchSync(patch) {
  const current = getSyncState();
  const next = { ...current, ...(isObj(patch) ? patch : {}) };
  const newCode = text(next.token) && next.token !== current.token;
  Store.set(KEYS.sync, next);
  if (newCode) {
    Store.markAllForPush();
    afterCurrentPass(() => Store.markAllForPush());
  }
  return next;
}

/** `text` with every occurrence of the sync code `token` masked, for error texts and log lines. */
export function withoutCode(msg, token) {
  const s = String(msg ?? '');
  return token ? s.split(token).join('••••') : s;
}
