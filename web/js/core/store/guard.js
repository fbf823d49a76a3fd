// The stale-array guard: from the first applied pulled change until the first read of the entries after a
// reload, a save of an entries array from before the pass neither deletes nor reverts what the pass applied.
import { S } from './state.js';
import { hasId, matches } from './entries.js';

// applied: entry id -> {kind: 'up'|'del', pre: snap from before the pass or null when the entry was new}.
let guard = null;

export const guardOn = () => guard !== null;

/** A pulled change of `kind` was applied to the entry `id`. */
export function guardNote(id, kind) {
  if (!guard) guard = { applied: new Map(), reloaded: false };
  guard.reloaded = false;
  const prev = guard.applied.get(id);
  const pre = prev ? prev.pre : S.baseline.has(id) ? S.baseline.get(id) : null;
  guard.applied.set(id, { kind, pre });
}

/** The store has been reloaded since the changes were applied: the next read of the entries ends the guard. */
export function guardReloaded() {
  if (guard) guard.reloaded = true;
}

/** The entries were read: after a reload, the reader holds the applied versions, so the guard ends. */
export function guardRead() {
  if (guard && guard.reloaded) guard = null;
}

/**
 * `list` as it should be kept: elements that still hold the version from before the pass are replaced by
 * the applied one from `current` (or dropped when the pass deleted them), and entries that the pass added
 * and `list` never knew are put back. Answers `list` itself when nothing needed changing.
 */
export function mergeStale(list, current) {
  if (!guard || !Array.isArray(list)) return list;
  const byId = new Map();
  if (Array.isArray(current)) for (const t of current) if (hasId(t) && guard.applied.has(t.id)) byId.set(t.id, t);
  let changed = false;
  const out = [];
  const seen = new Set();
  for (const t of list) {
    const a = hasId(t) ? guard.applied.get(t.id) : null;
    if (hasId(t)) seen.add(t.id);
    if (!a || a.pre === null || !matches(t, a.pre)) {
      out.push(t);
      continue;
    }
    const now = byId.get(t.id);
    if (now && now !== t) {
      out.push(now);
      changed = true;
    } else if (!now && a.kind === 'del') {
      changed = true;
    } else {
      out.push(t);
    }
  }
  const added = [];
  for (const [id, a] of guard.applied) {
    if (a.kind !== 'up' || a.pre !== null || seen.has(id) || !byId.has(id)) continue;
    added.push(byId.get(id));
  }
  if (added.length) changed = true;
  return changed ? [...added, ...out] : list;
}
