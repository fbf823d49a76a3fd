// The sync client: one dictionary on every device through the relay, under a sync code.
//
// Local first: every read and write goes to the device's own store; a pass is background work that may
// fail without harm. Incremental push: only rows marked for push are sent (the store's tables are the
// queue). Cursor-based pull: the relay numbers every row it takes with an increasing server_seq; the
// device keeps the highest number it has applied and asks only for newer ones.
//
// Invariants:
// - Entries and the two synced key-value rows (articles, article folders) travel; categories,
//   configuration, interface state, the own key, the job, the snapshot and the sync state never leave.
// - The cursor never passes a change that failed to apply; a change skipped by rule or by a failed check
//   counts as applied and moves it (when its number is valid).
// - A failed pass changes only lastError: push marks and cursor stay, so the next pass repeats both.
// - One pass at a time per page (sync/pass.js); the code never reaches a log line or an error text.
// - Conflicts are settled by the relay by updated_at (last writer wins); locally a pulled change never
//   overwrites a newer unpushed change of this device (the store's rule).
//
// Parts: sync/token.js (codes), sync/state.js (the stored state), sync/changes.js (checks of pulled
// changes), sync/relay.js (one request with its time limits), sync/pass.js (the pass), sync/turn.js (work
// held until the pass under way ends).
export { TOKEN_ALPHABET, TOKEN_LENGTH, TOKEN_MIN_LENGTH, generateSyncToken, formatToken, normalizeToken } from './sync/token.js';
export { getSyncState, patchSync } from './sync/state.js';
export { ANSWER_START_LIMIT_MS, BODY_STALL_LIMIT_MS } from './sync/relay.js';
export { runSync } from './sync/pass.js';
