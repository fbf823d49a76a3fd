// The page's one usage cache, and whether the relay's allowance applies at all: only while calls go
// through the relay. A user with an own key is never held back by, nor shown, the relay's allowance.
import { state } from '../../core/state.js';
import { fetchUsage, useRelay } from '../../llm/client.js';
import { createUsage } from './usage.js';

const redraws = new Set();

/** The cache of this page; every record it takes redraws what registered with `onRecord`. */
export const usage = createUsage({
  fetch: () => fetchUsage(state.config),
  onRecord: () => {
    for (const fn of redraws) fn();
  },
});

/** Calls `fn` after every record the cache takes. */
export function onRecord(fn) {
  redraws.add(fn);
}

/** True while calls go through the relay (key mode "proxy" with a relay address). */
export const relayMode = () => useRelay(state.config);
