// The sync card of the phone's settings and the sync pass with its report. The phone has no sync timer:
// a pass runs only when the user asks for one here.
import { state, reloadAfterSync } from '../app.js';
import { getLang, t } from '../core/i18n.js';
import {
  runSync, getSyncState, patchSync, generateSyncToken, formatToken, normalizeToken, TOKEN_MIN_LENGTH,
} from '../core/sync.js';
import { copyText, cutCodePoints } from '../core/util.js';
import { el, button } from './dom.js';
import { toast, confirmBox } from './shell.js';

export const REASON_CHARS = 70;
export const STATUS_ERROR_CHARS = 44;
const REPORT_MS = 3200;

const cut = (s, n) => cutCodePoints(String(s ?? ''), n);

let redraw = () => {};

/** The settings screen's redraw, handed in by settings.js. */
export function setRedraw(fn) {
  redraw = typeof fn === 'function' ? fn : () => {};
}

function failureReason(r) {
  if (r.reason === 'no-token') return t('syncErrToken');
  if (r.reason === 'no-relay') return t('syncErrRelay');
  const msg = cut(r.error, REASON_CHARS);
  return msg || t('syncErrNet');
}

/**
 * Runs one sync pass and reports it in a toast. After a pass that moved anything `state` is reloaded
 * from the store (the pass refreshes only the store). Answers the pass's answer (null when it threw).
 */
export async function runAndReport(btn) {
  if (btn) btn.disabled = true;
  let r;
  try {
    r = await runSync(state.config);
  } catch (e) {
    redraw();
    toast(t('syncFailed') + '：' + cut(e && e.message ? e.message : String(e), REASON_CHARS), REPORT_MS);
    return null;
  }
  if (r.ok && (r.pushed > 0 || r.pulled > 0)) reloadAfterSync();
  redraw();
  if (r.ok) {
    let msg = t('syncDone', { p: r.pushed, l: r.pulled }) + ' · ' + t('syncTotal', { n: state.terms.length });
    if (!r.pushed && !r.pulled) msg += ' · ' + t('syncNoChange');
    toast(msg, REPORT_MS);
  } else {
    toast(t('syncFailed') + '：' + failureReason(r), REPORT_MS);
  }
  return r;
}

/** The first two groups of the code and "…": all that diagnostics ever show of it. */
export function maskedCode(token) {
  return cutCodePoints(formatToken(token), 9) + '…';
}

function srow(labelText, value, cls = '') {
  const r = el('div', 'srow');
  r.appendChild(el('span', 'sl', labelText));
  const v = el('span', 'sv' + (cls ? ' ' + cls : ''), value);
  r.appendChild(v);
  return r;
}

function adopt(token, btn) {
  patchSync({ token, lastSeq: 0, lastError: null });
  return runAndReport(btn);
}

function lastSyncText(s) {
  if (s.lastError) return ['⚠ ' + cut(s.lastError, STATUS_ERROR_CHARS), 'err'];
  if (s.lastAt) {
    const d = new Date(s.lastAt);
    if (!Number.isNaN(d.getTime())) return [d.toLocaleString(getLang() === 'en' ? 'en-US' : 'zh-CN'), ''];
  }
  return ['—', ''];
}

/** The sync card. */
export function syncCard(card) {
  card.appendChild(el('p', 'lead', t('syncLead')));
  const s = getSyncState();
  if (!s.token) {
    const gen = button('btn primary wide', '🔑 ' + t('syncGen'));
    gen.addEventListener('click', () => adopt(generateSyncToken(), gen));
    card.appendChild(gen);
    const row = el('div', 'btnrow paste');
    const input = el('input', 'code-in');
    input.type = 'text';
    input.placeholder = t('syncPaste');
    input.autocapitalize = 'characters';
    input.setAttribute('autocapitalize', 'characters');
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.setAttribute('aria-label', t('syncPaste'));
    const use = button('btn', t('syncUse'));
    use.addEventListener('click', () => {
      const code = normalizeToken(input.value);
      if (code.length < TOKEN_MIN_LENGTH) {
        toast(t('syncTokenShort'));
        return;
      }
      adopt(code, use);
    });
    row.append(input, use);
    card.appendChild(row);
  } else {
    card.appendChild(srow(t('syncCode'), formatToken(s.token), 'code'));
    const [status, cls] = lastSyncText(s);
    card.appendChild(srow(t('syncStatus'), status, cls));
    card.appendChild(srow(t('syncCounts'), '↑' + s.lastPushed + ' ↓' + s.lastPulled + ' · ' + t('syncCursor') + ' ' + s.lastSeq));
    const now = button('btn primary wide', t('syncNow'));
    now.addEventListener('click', () => runAndReport(now));
    card.appendChild(now);
    const row = el('div', 'btnrow');
    const copy = button('btn', t('syncCopy'));
    copy.addEventListener('click', async () => toast(t((await copyText(s.token)) ? 'copied' : 'copyFailed')));
    const reset = button('btn danger', t('syncReset'));
    reset.addEventListener('click', async () => {
      const yes = await confirmBox(t('syncReset'), t('syncResetBody'), t('confirm'), t('cancel'), true);
      if (!yes) return;
      patchSync({ token: '', lastSeq: 0, lastAt: null, lastError: null });
      redraw();
    });
    row.append(copy, reset);
    card.appendChild(row);
  }
  card.appendChild(el('p', 'warn', t('syncWarn')));
}
