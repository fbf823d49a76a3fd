// One sync pass: push the rows marked for push, mark them clean once a relay has taken them, apply the
// pulled changes in order with the cursor rule, reload the store's cache, store the outcome. One pass at a
// time per page: while one runs, at most one more waits, and every caller that asks meanwhile gets that
// waiting pass's answer (so a "sync now" is never dropped and calls never pile up behind a hung relay).
import { Store, SYNC_KV } from '../store.js';
import { isoNow } from '../util.js';
import { relayCandidates } from '../relay-address.js';
import { getSyncState, patchSync, withoutCode } from './state.js';
import { checkChange } from './changes.js';
import { postSync, systemClock } from './relay.js';
import { passStarts, passEnds } from './turn.js';

const warn = (...a) => console.warn(...a);

// The operations of the rows to push, and what markSynced needs to clear them.
function operations(rows) {
  const now = isoNow();
  const ops = [];
  const sent = [];
  for (const t of rows.terms || []) {
    if (!t || t.id == null || t.id === '') continue;
    if (t.deletedAt) {
      // A deletion carries its deletion time, so that it wins over an edit made before it elsewhere.
      ops.push({ tbl: 'terms', id: t.id, data: null, updated_at: t.deletedAt, deleted_at: t.deletedAt });
    } else {
      ops.push({ tbl: 'terms', id: t.id, data: t, updated_at: t.updatedAt || now, deleted_at: null });
    }
    sent.push({ tbl: 'terms', id: t.id });
  }
  for (const r of rows.kv || []) {
    if (!r || !SYNC_KV.includes(r.key)) continue;
    ops.push({ tbl: 'kv', id: r.key, data: r.value, updated_at: r.updatedAt || now, deleted_at: null });
    sent.push({ tbl: 'kv', key: r.key });
  }
  return { ops, sent };
}

// Stores the outcome unless the code changed while the pass ran (it then belongs to the old code).
function record(token, patch) {
  if (getSyncState().token === token) patchSync(patch);
}

async function pass(config, clock) {
  const start = getSyncState();
  const token = start.token;
  if (!token) return { ok: false, reason: 'no-token' };
  const candidates = relayCandidates(config);
  if (!candidates.length) return { ok: false, reason: 'no-relay' };

  const { ops, sent } = operations(await Store.dirtyRows());
  const body = JSON.stringify({ since: start.lastSeq, ops });
  let reply = null;
  let error = null;
  for (const base of candidates) {
    const r = await postSync(base, token, body, clock);
    if (r.ok) {
      reply = r.json;
      break;
    }
    error = withoutCode(r.error, token);
    if (r.final) break;
  }
  if (!reply) {
    record(token, { lastError: error });
    return { ok: false, reason: 'failed', error };
  }

  await Store.markSynced(sent);
  // The changes in order, up to the first that fails to apply (the store applies the valid ones in runs;
  // its answer is how many of them it applied from the front).
  const checked = (Array.isArray(reply.changes) ? reply.changes : []).map(checkChange);
  const applied = await Store.applyRemoteAll(checked.filter((c) => !c.reason).map((c) => c.change));
  let cursor = start.lastSeq;
  let pulled = 0;
  let valid = 0;
  for (let i = 0; i < checked.length; i++) {
    const c = checked[i];
    if (c.reason) warn('[sync] 跳过无效的变更 #' + i + '：' + c.reason);
    else if (valid++ >= applied) break;
    pulled += 1;
    if (c.seq !== null && c.seq > cursor) cursor = c.seq;
  }
  if (pulled > 0) await Store.reload();
  record(token, { lastSeq: cursor, lastAt: isoNow(), lastError: null, lastPushed: ops.length, lastPulled: pulled });
  const serverSeq = Number.isSafeInteger(reply.serverSeq) ? reply.serverSeq : null;
  return { ok: true, pushed: ops.length, pulled, serverSeq };
}

let running = null; // the pass under way
let waiting = null; // {config, clock, promise, resolve}: the one pass that starts after it

function begin(config, clock) {
  passStarts();
  const p = (async () => {
    try {
      return await pass(config, clock);
    } catch (e) {
      const error = withoutCode(e && e.message ? e.message : e, getSyncState().token);
      return { ok: false, reason: 'failed', error };
    } finally {
      running = null;
      passEnds();
      if (waiting) {
        const w = waiting;
        waiting = null;
        w.resolve(begin(w.config, w.clock));
      }
    }
  })();
  running = p;
  return p;
}

/**
 * Runs one sync pass with `config` (the relay addresses); answers {ok: false, reason: "no-token" |
 * "no-relay"}, {ok: false, reason: "failed", error} or {ok: true, pushed, pulled, serverSeq}. It refreshes
 * the store's cache, not `state`: after an answer with something pushed or pulled the caller reloads
 * `state` and redraws. `options.clock` ({setTimeout, clearTimeout}) times the relay's answers.
 */
export function runSync(config, options = {}) {
  const clock = options.clock || systemClock;
  if (!running) return begin(config, clock);
  if (waiting) {
    waiting.config = config;
    waiting.clock = clock;
    return waiting.promise;
  }
  const w = { config, clock };
  w.promise = new Promise((resolve) => {
    w.resolve = resolve;
  });
  waiting = w;
  return w.promise;
}
