// What a caller that must not report success too early asks of the store: whether a save of entries
// reached storage, and which entry ids this device holds as deleted.
import { errorText } from '../bridge.js';
import { S, warn } from './state.js';
import { hasId, snapOf, matches, sameSnap } from './entries.js';
import { lastEntryWrite } from './lanes.js';
import { query } from './sqlite.js';
import { SELECT_DELETED_TERM_IDS } from './sql.js';
import { tombs } from './local.js';

const NOT_WRITTEN = '词条没有写入';

/**
 * Call right after saving the entries: waits for the write that carries that save and tells whether every
 * entry of `list` reached storage as it is now (or in a later version) and none of `gone` (ids the save
 * removed) is still stored. Answers {ok: true} or {ok: false, error}.
 * @param {object[]} list
 * @param {Iterable<string>} [gone]
 */
export async function entriesWritten(list, gone = []) {
  const items = (Array.isArray(list) ? list : []).filter(hasId).map((t) => ({ t, snap: snapOf(t) }));
  const removed = [...gone];
  const slot = S.backend === 'sqlite' ? lastEntryWrite() : null;
  if (slot) await slot.promise;
  const failure = () => (slot ? slot.error : S.entryFailure) || NOT_WRITTEN;
  for (const { t, snap } of items) {
    const stored = S.baseline.get(t.id);
    if (stored === undefined || (!sameSnap(stored, snap) && !matches(t, stored))) return { ok: false, error: failure() };
  }
  for (const id of removed) if (S.baseline.has(id)) return { ok: false, error: failure() };
  return { ok: true };
}

/**
 * The ids of entries this device has deleted or received as deleted: the soft-deleted rows of the
 * database; on browser storage the tombstones (a deletion that a sync pass has pushed leaves none).
 * A failed query is logged and answers the empty set.
 * @returns {Promise<Set<string>>}
 */
export async function deletedIds() {
  if (S.backend !== 'sqlite') return new Set(Object.keys(tombs()));
  try {
    const rows = await query(SELECT_DELETED_TERM_IDS);
    return new Set(rows.map((r) => r.id));
  } catch (e) {
    warn('[store] 读取已删除词条失败', errorText(e));
    return new Set();
  }
}
