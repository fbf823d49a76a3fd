// The page's only way to keep data: a synchronous interface over one of two backends.
//
// - "sqlite": the desktop program's database, reached through the command channel. Everything is read
//   into an in-memory cache before anything reads; every write changes the cache at once and is written
//   through in the background, never awaited by the caller (store/sqlite.js, store/lanes.js).
// - "ls": the browser's local storage (the phone face, a plain browser, or the desktop page when the
//   database cannot be used), read and written directly; an in-memory map when local storage is unusable
//   (store/local.js).
// initStore decides once; the backend never changes for the rest of the page's life.
//
// Design notes: the rules every part of the store keeps.
//
// Baseline. The entry baseline maps each entry id to a snap of the version that is on disk (sqlite) or was
//   last stored (ls): the store's own copy of the parts whose change makes an entry worth writing, compared
//   member by member as their JSON texts would compare (store/snap.js), so a save costs what its change
//   costs and nothing is serialised for an unchanged entry. The category baseline is the set of category
//   ids on disk. A save is compared with the baseline, never with the cache: from the first save on, the
//   cache holds the very array `state.terms`, which callers change in place. A save sends only the changed
//   and a soft deletion for every baseline id that vanished; the baseline advances only when that write
//   succeeds, so a failed write is sent again, whole, by the next save.
// Deletions before upserts. One entry write is one db_batch (all or nothing) whose soft deletions come
//   before its upserts, so deleting one "X" and adding another "X" in the same save never trips the unique
//   index of name and category.
// Order. Writes leave in the order of the set calls: one lane for the entries (shared with reload and the
//   one-time move from browser storage), one per other key, one for the own key; a lane holds at most one
//   waiting write and that write takes the newest cached value.
// Push marks and marking clean. Every local write marks its row for push (dirty = 1, or the ls queue and a
//   tombstone). dirtyRows remembers what it handed out; markSynced clears a row only while it still holds
//   exactly that content (the statement compares every pushed column), so a row written again while the
//   pass was in flight keeps its mark and goes with the next pass. Pulled changes are written clean.
//   Every pushed row carries its real change time: an entry's updatedAt, a deletion's deletion time, a
//   key-value row's write time (the ls queue records it per key).
// When a pulled change may replace a local one. Never when the local row still waits for its push and
//   carries a later change time than the change (the echo of this device's own earlier push included); an
//   entry's change time is the later of its updated_at and its deletion time, the time its push carries.
//   The pull statements decide that themselves, so nothing slips in between a check and the write. Such a
//   change is skipped and counts as applied.
// Name clashes. A pulled entry with the name and category of another live local entry: the later
//   updatedAt keeps the name (a tie goes to the smaller id), the other stays live as "<name> (2)", ...,
//   freshly timed and marked for push; the same on every device and on both backends (store/clash.js).
// A new sync code marks every entry (live and deleted) and the synced key-value rows for push.
// The stale-array guard. From the first applied pulled change until the first read of the entries after
//   the reload that ends the pass, a save of an entries array from before the pass neither deletes nor
//   reverts what the pass applied: such elements are replaced by the applied versions (store/guard.js).
// Secrets. The own key and the sync code are kept protected on the database (protect_secret, marked
//   rows; a plain row of an earlier version is rewritten protected at load) and never logged.
//
// Parts: store/keys.js (storage keys), store/sql.js (every SQL text), store/snap.js, store/entries.js (rows and
// parameters), store/state.js (the shared module state), store/guard.js, store/lanes.js, store/local.js,
// store/sqlite.js, store/secret.js (the own key), store/sync.js (the push side of the sync pass),
// store/pull.js (applying pulled changes), store/clash.js (the name-clash rule), store/access.js (the
// Store's operations over the chosen backend), store/landing.js (whether a save reached storage, and the
// ids this device holds as deleted).
import {
  get, set, remove, snapshotInfo, restoreSnapshot, usageBytes, onExternalChange, entryWritten, reload, forgetEntries,
} from './store/access.js';
import { saveSecret, loadSecret } from './store/secret.js';
import { dirtyRows, markSynced, markAllForPush } from './store/sync.js';
import { applyRemote, applyRemoteAll } from './store/pull.js';
import { entriesWritten, deletedIds } from './store/landing.js';

export { KEYS, SYNC_KV } from './store/keys.js';
export { UPSERT_TERM, UPSERT_KV } from './store/sql.js';
export { initStore, storeBackend, storeReady } from './store/access.js';

export const Store = {
  get,
  set,
  remove,
  snapshotInfo,
  restoreSnapshot,
  usageBytes,
  onExternalChange,
  saveSecret,
  loadSecret,
  entryWritten,
  entriesWritten,
  deletedIds,
  reload,
  forgetEntries,
  dirtyRows,
  markSynced,
  markAllForPush,
  applyRemote,
  applyRemoteAll,
};
