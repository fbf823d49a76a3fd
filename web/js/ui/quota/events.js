// The anonymous event counter of the relay: an event name and a few figures, never entry text, key or
// device id. Nothing waits for it and a failure is ignored.
import { state } from '../../core/state.js';
import { isObj } from '../../core/util.js';

/** Sends the event `name` with the figures `meta` to the relay's /event; nothing without a relay address. */
export function reportEvent(name, meta) {
  const base = String(state.config?.relayUrl ?? '').trim().replace(/\/+$/, '');
  if (!base || typeof fetch !== 'function') return;
  const body = JSON.stringify({
    name: String(name),
    meta: isObj(meta) ? meta : {},
    app: 'vesko',
    v: 1,
  });
  try {
    // keepalive: the request outlives a page that is closing.
    fetch(base + '/event', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body, keepalive: true })
      .catch(() => {});
  } catch {
    /* ignored: counting never affects the user */
  }
}
