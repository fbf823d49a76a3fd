// The cached usage record of this device: the last record the relay gave, with the time it came, and the
// one request in flight. The request and the clock are handed in, so the rules run on injected time.
//
// - A refresh that is not forced shares the request in flight; a forced one starts its own.
// - A request that gives nothing (null, a failure) leaves the cached record as it was.
// - A record replaces the cache only when its request started after the one that gave the cached
//   record, so a slow older answer never overwrites a newer one.
// - Each refresh answers the cached record after it ended (possibly an older one, or null).
import { exhaustedAt } from './rules.js';

/**
 * @param {{fetch: () => Promise<object|null>, now?: () => number, onRecord?: (record: object) => void}} o
 */
export function createUsage({ fetch, now = () => Date.now(), onRecord } = {}) {
  let cached = null; // { record, at, seq }
  let inflight = null;
  let started = 0;

  const take = (record, seq) => {
    if (!record || typeof record !== 'object' || Array.isArray(record)) return;
    if (cached && cached.seq > seq) return;
    cached = { record, at: now(), seq };
    if (typeof onRecord === 'function') {
      try {
        onRecord(record);
      } catch (e) {
        console.error('[quota] redraw failed', e);
      }
    }
  };

  function refresh(force = false) {
    if (inflight && !force) return inflight;
    const seq = ++started;
    const p = (async () => {
      try {
        take(await fetch(), seq);
      } catch {
        /* the previous record stays */
      }
      return cached ? cached.record : null;
    })();
    inflight = p;
    p.then(() => {
      if (inflight === p) inflight = null;
    });
    return p;
  }

  return {
    refresh,
    /** The cached record, or null. */
    get: () => (cached ? cached.record : null),
    /** When the cached record came (ms), or null. */
    receivedAt: () => (cached ? cached.at : null),
    /** Whether a fresh cached record says the day's tokens are used up. */
    exhausted: () => exhaustedAt(cached, now()),
    /** Whether a request is in flight. */
    busy: () => inflight !== null,
  };
}
