// The rule for a relay address the user types: trimmed, without trailing slashes, and only https, or http
// for a host on this device (the sync code and the whole dictionary travel to the relay, so a plain-text
// link is accepted only where it never leaves the machine). An empty text means "no relay". And the
// addresses a configuration offers, in the order the model client and the sync pass try them.

/** True for a loopback host name as URL parsing gives it: localhost, 127.0.0.0/8 or [::1]. */
export function isLoopbackHost(hostname) {
  const h = String(hostname ?? '').toLowerCase();
  if (h === 'localhost' || h === '[::1]') return true;
  const m = /^127\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(h);
  return !!m && m.slice(1).every((n) => Number(n) <= 255);
}

/**
 * Checks a typed relay address: {ok: true, value} with the address to store ("" for none), or {ok: false}
 * for a text that is no address of an accepted kind.
 */
export function checkRelayAddress(text) {
  const value = String(text ?? '').trim().replace(/\/+$/, '');
  if (!value) return { ok: true, value: '' };
  let url;
  try {
    url = new URL(value);
  } catch {
    return { ok: false };
  }
  if (!url.hostname) return { ok: false };
  if (url.protocol === 'https:') return { ok: true, value };
  if (url.protocol === 'http:' && isLoopbackHost(url.hostname)) return { ok: true, value };
  return { ok: false };
}

/** The relay base addresses to try, in order: relayUrl, then relayFallbacks; trimmed, no repeats. */
export function relayCandidates(config) {
  const all = [config?.relayUrl, ...(Array.isArray(config?.relayFallbacks) ? config.relayFallbacks : [])];
  const out = [];
  for (const v of all) {
    if (typeof v !== 'string' || !v.trim()) continue;
    const b = v.trim().replace(/\/+$/, '');
    if (b && !out.includes(b)) out.push(b);
  }
  return out;
}

/**
 * GETs `<base>/health` with the cache off and gives up after `limitMs` (or when `signal` aborts). `read`
 * takes the answer inside that time (by default its body is let go unread). Answers { status, ok, body, ms }
 * for any HTTP answer, or { error, timedOut } for a network failure or a give-up; never throws.
 */
export async function probeHealth(base, limitMs, { read = letGo, signal } = {}) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), limitMs);
  const onAbort = () => ctl.abort();
  if (signal) {
    if (signal.aborted) ctl.abort();
    else signal.addEventListener('abort', onAbort, { once: true });
  }
  const started = performance.now();
  try {
    const res = await fetch(String(base).replace(/\/+$/, '') + '/health', { cache: 'no-store', signal: ctl.signal });
    const body = await read(res);
    return { status: res.status, ok: res.ok, body, ms: Math.round(performance.now() - started) };
  } catch (e) {
    return { error: e, timedOut: ctl.signal.aborted && !signal?.aborted };
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', onAbort);
  }
}

function letGo(res) {
  res.body?.cancel?.().catch(() => {});
  return null;
}
