// The store's module state, shared by its parts. One object, so that every part reads and replaces the
// same maps; nothing outside js/core/store touches it.

export const S = {
  /** "sqlite" or "ls" ("ls" until initStore decides). */
  backend: 'ls',
  /** Set once initStore has finished, either way. */
  ready: false,
  /** sqlite: storage key -> parsed value. After the first save of entries it holds the very array state.terms. */
  cache: new Map(),
  /** sqlite: storage key -> length of the value's JSON text (for usageBytes). */
  sizes: new Map(),
  /** Entry id -> snap of the version on disk (sqlite) or last stored (ls) (store/snap.js); a snap also notes
   *  the length of that version's JSON text (sqlite). */
  baseline: new Map(),
  /** sqlite: category ids on disk. */
  catBaseline: new Set(),
  /** Failed entry writes so far, and the text of the last one. */
  entryFailures: 0,
  entryFailure: null,
};

export function noteEntryFailure(text) {
  S.entryFailures += 1;
  S.entryFailure = text;
}

// Looked up at each call, so that a console replaced later (tests do) is the one written to.
export const log = (...a) => console.log(...a);
export const warn = (...a) => console.warn(...a);
