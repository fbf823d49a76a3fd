// The relay's daily allowance made visible, and a way out when it is used up: the usage meter in the top
// bar, the usage section of the settings dialog, the allowance wall and the anonymous event counter.
// Desktop only (the phone has neither meter nor wall).
//
// Invariants:
// - The allowance applies only while calls go through the relay: in own-key mode the meter is hidden,
//   the guard before a job never blocks, the wall never opens and nothing refreshes by itself.
// - One cached usage record with the time it came; a refresh that is not forced shares the request in
//   flight. The cache is fresh for 10 minutes; an older record never blocks anything, the relay's own
//   refusal (`nv:quota`) stays the authority.
// - One wall at a time.
//
// Parts: quota/rules.js (pure rules), quota/usage.js (the cache), quota/live.js (this page's cache and
// the mode), quota/meter.js, quota/section.js, quota/wall.js, quota/events.js, quota/own-key.js.
import { initStore } from '../core/store.js';
import { usage, onRecord, relayMode } from './quota/live.js';
import { drawMeter } from './quota/meter.js';
import { fillQuotaDOM } from './quota/section.js';
import { showQuotaWall } from './quota/wall.js';

export { pctOf } from './quota/rules.js';
export { buildQuotaSection, fillQuotaDOM } from './quota/section.js';
export { showQuotaWall, quotaWallOpen } from './quota/wall.js';
export { reportEvent } from './quota/events.js';
export { drawMeter } from './quota/meter.js';

/** The first refresh waits for an idle moment this long at most; without idle callbacks, this long. */
export const IDLE_LIMIT_MS = 4000;
export const NO_IDLE_DELAY_MS = 1500;

/** Refreshes the cached usage record; answers the cached record afterwards (possibly an older one). */
export const refreshQuota = (force) => usage.refresh(!!force);

/** The cached usage record, or null. */
export const getQuota = () => usage.get();

/** True when a fresh cached record says the day's tokens are used up (relay mode only). */
export const quotaExhausted = () => relayMode() && usage.exhausted();

onRecord(() => {
  drawMeter();
  fillQuotaDOM();
});

let started = false;

/** Listens for quota failures and finished entries and schedules the first refresh; once per page. */
export function initQuotaUI() {
  if (started || typeof document === 'undefined') return;
  started = true;
  // The wall first, then the refresh: with a slow or unreachable relay the way out shows at once.
  document.addEventListener('nv:quota', (e) => {
    if (!relayMode()) return;
    showQuotaWall(e.detail || {});
    refreshQuota(true);
  });
  document.addEventListener('nv:generated', () => {
    if (relayMode()) refreshQuota(true);
  });
  // The configuration is read once the store has loaded: the start-up boots the page on the same
  // promise, and its continuation runs before this one.
  const first = () => {
    initStore().then(() => {
      if (relayMode()) refreshQuota(false);
    });
  };
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(first, { timeout: IDLE_LIMIT_MS });
  else setTimeout(first, NO_IDLE_DELAY_MS);
}
