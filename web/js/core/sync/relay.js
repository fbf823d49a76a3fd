// One sync request to one relay base address, with its own time limits: an answer that has not started
// within ANSWER_START_LIMIT_MS, or a body that stalls for BODY_STALL_LIMIT_MS without a byte, counts as a
// failed attempt, so the pass can go on to the next candidate (a large answer that keeps arriving is never
// cut short). The timers come from an injected clock.
import { errorText } from '../bridge.js';
import { isObj } from '../util.js';

export const ANSWER_START_LIMIT_MS = 30000;
export const BODY_STALL_LIMIT_MS = 30000;

export const systemClock = Object.freeze({
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h),
});

const seconds = (ms) => Math.round(ms / 1000);

// The body as text; throws when it stalls past the limit (`stalled()` then says so) or the read fails.
async function readBody(res, ctl, clock, stall) {
  let timer = null;
  const rearm = () => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = clock.setTimeout(() => {
      stall.hit = true;
      ctl.abort();
    }, BODY_STALL_LIMIT_MS);
  };
  try {
    rearm();
    if (!res.body || typeof res.body.getReader !== 'function') return await res.text();
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let text = '';
    for (;;) {
      const { done, value } = await reader.read();
      if (stall.hit) throw new Error('stalled');
      if (done) break;
      text += decoder.decode(value, { stream: true });
      rearm();
    }
    return text + decoder.decode();
  } finally {
    if (timer !== null) clock.clearTimeout(timer);
  }
}

function parse(text) {
  try {
    return { json: JSON.parse(text) };
  } catch {
    return null;
  }
}

/**
 * POSTs `body` (a JSON text) to base + "/sync" with the code in X-Sync-Token. Answers {ok: true, json}
 * for a success status with a JSON object, else {ok: false, error, final}: `final` when the relay
 * answered a success status with something that is not a sync answer (no further candidate is tried).
 */
export async function postSync(base, token, body, clock = systemClock) {
  const ctl = new AbortController();
  let late = false;
  const startTimer = clock.setTimeout(() => {
    late = true;
    ctl.abort();
  }, ANSWER_START_LIMIT_MS);
  let res;
  try {
    res = await fetch(base + '/sync', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Sync-Token': token },
      body,
      cache: 'no-store',
      signal: ctl.signal,
    });
  } catch (e) {
    const error = late ? `no answer within ${seconds(ANSWER_START_LIMIT_MS)} s` : errorText(e);
    return { ok: false, error, final: false };
  } finally {
    clock.clearTimeout(startTimer);
  }
  const stall = { hit: false };
  let text;
  try {
    text = await readBody(res, ctl, clock, stall);
  } catch (e) {
    const error = stall.hit ? `the answer stalled for ${seconds(BODY_STALL_LIMIT_MS)} s` : errorText(e);
    return { ok: false, error, final: false };
  }
  const parsed = parse(text);
  if (res.ok) {
    if (!parsed || !isObj(parsed.json)) return { ok: false, error: `HTTP ${res.status}: not JSON`, final: true };
    return { ok: true, json: parsed.json };
  }
  const msg = parsed && isObj(parsed.json) && isObj(parsed.json.error) ? parsed.json.error.message : null;
  return { ok: false, error: typeof msg === 'string' && msg ? msg : `HTTP ${res.status}`, final: false };
}
