// The desktop's sync ticks: a silent pass eight seconds after start and then every five minutes counted
// from that same moment, only while a sync code is set; after a pass that moved anything `state` is
// reloaded and the page redrawn.
import { state, loadAll, findById } from '../core/state.js';
import { render } from '../core/render.js';
import { runSync, getSyncState } from '../core/sync.js';

/** Period of the sync tick, and the delay of the first tick after start. */
export const SYNC_EVERY = 5 * 60 * 1000;
export const SYNC_FIRST = 8000;

/**
 * Reloads `state` from the store after a sync pass that moved something, and redraws. The interface state
 * is the page's own (it never travels), so the selection, the viewed language and a search in progress
 * stay as they are, and the entry detail keeps an open edit draft across the redraw; only a selected
 * entry that the pass deleted is let go.
 */
export function reloadAfterSync() {
  const ui = state.ui;
  loadAll();
  state.ui = ui;
  if (ui.selectedId != null && !findById(ui.selectedId)) ui.selectedId = null;
  render();
}

/**
 * One silent sync pass when a sync code is set; after a pass that pushed or pulled anything, `state` is
 * reloaded and the page redrawn. A failure is logged (without the code, which runSync keeps out of its
 * error texts) and otherwise ignored: the next tick tries again. Answers the pass's answer, or null.
 */
export async function tickSync(options) {
  try {
    if (!getSyncState().token) return null;
    const r = await runSync(state.config, options);
    if (r.ok && (r.pushed > 0 || r.pulled > 0)) reloadAfterSync();
    else if (!r.ok && r.reason === 'failed') console.warn('[sync] tick 失败', r.error);
    return r;
  } catch (e) {
    console.warn('[sync] tick 失败', e && e.message ? e.message : String(e));
    return null;
  }
}

/** Arms the sync ticks: one SYNC_FIRST after now, and one every SYNC_EVERY counted from now. */
export function startSyncTimers(timers = globalThis) {
  timers.setTimeout(() => tickSync(), SYNC_FIRST);
  timers.setInterval(() => tickSync(), SYNC_EVERY);
}
