// The data group's sync section: the code in groups of four, making, copying, pasting and unlinking it,
// the last pass at a glance, and a pass on request with its report. The code is shown here, where the
// user keeps it; it goes into no log line and no error text.
import { state } from '../../core/state.js';
import { localeTag } from '../../core/i18n.js';
import {
  runSync, getSyncState, patchSync, generateSyncToken, formatToken, normalizeToken, TOKEN_MIN_LENGTH,
} from '../../core/sync.js';
import { render } from '../../core/render.js';
import { copyText, cutCodePoints } from '../../core/util.js';
import { reloadAfterSync } from '../../app/sync-tick.js';
import { confirmDialog } from '../overlay.js';
import { el, button } from '../dom.js';
import { toast } from '../toast.js';
import { ts } from '../i18n.settings.js';
import { section, input, inline, reopen } from './parts.js';

/** A failure's own message is cut to this many characters in the report. */
export const REASON_CHARS = 70;
const REPORT_MS = 3200;

const cut = (s) => cutCodePoints(String(s ?? ''), REASON_CHARS);

function reason(r) {
  if (r.reason === 'no-token') return ts('syncErrToken');
  if (r.reason === 'no-relay') return ts('syncErrRelay');
  return cut(r.error) || ts('syncErrNet');
}

const settingsOpen = () => !!document.querySelector('.modal--settings');

/** One pass with its report; the dialog is rebuilt at this group afterwards when it is still open. */
export async function runAndReport(btn) {
  if (btn) btn.disabled = true;
  let r;
  try {
    r = await runSync(state.config);
  } catch (e) {
    if (btn) btn.disabled = false;
    toast(ts('syncFailed') + '：' + cut(e && e.message ? e.message : e), REPORT_MS);
    if (settingsOpen()) reopen('data');
    return null;
  }
  if (r.ok && (r.pushed > 0 || r.pulled > 0)) reloadAfterSync();
  else render();
  if (r.ok) {
    let msg = ts('syncDone', { p: r.pushed, l: r.pulled });
    if (!r.pushed && !r.pulled) msg += ' · ' + ts('syncNoChange');
    toast(msg, REPORT_MS);
  } else {
    toast(ts('syncFailed') + '：' + reason(r), REPORT_MS);
  }
  if (settingsOpen()) reopen('data');
  return r;
}

function adopt(token, btn) {
  patchSync({ token, lastSeq: 0, lastError: null });
  reopen('data');
  return runAndReport(btn);
}

function lastTime(at) {
  if (!at) return '—';
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? '—' : d.toLocaleString(localeTag());
}

function gridRow(label, value) {
  const r = el('div', 'sync-row');
  r.append(el('span', 'row-label', label), el('b', '', value));
  return r;
}

export function buildSyncSection() {
  const sec = section(ts('sync'));
  const s = getSyncState();
  sec.appendChild(el('p', 'settings-note', ts('syncLead')));
  sec.appendChild(el('div', 'sync-code', s.token ? formatToken(s.token) : ts('syncCodeNone')));

  if (!s.token) {
    const gen = button('btn btn-primary', '🔑 ' + ts('syncGen'));
    gen.addEventListener('click', () => adopt(generateSyncToken(), null));
    sec.appendChild(inline(gen));
  } else {
    const copy = button('btn btn-line', ts('syncCopy'));
    copy.addEventListener('click', async () => {
      const code = getSyncState().token;
      toast((await copyText(code)) ? ts('copied') : formatToken(code));
    });
    sec.appendChild(inline(copy));
  }

  const paste = input('text', { placeholder: ts('syncPaste'), label: ts('syncPaste') });
  paste.setAttribute('autocapitalize', 'characters');
  const use = button('btn btn-line', ts('syncUse'));
  use.addEventListener('click', () => {
    const code = normalizeToken(paste.value);
    if (code.length < TOKEN_MIN_LENGTH) {
      toast(ts('syncTokenShort'));
      return;
    }
    adopt(code, null);
  });
  sec.appendChild(inline(paste, use));

  const grid = el('div', 'sync-grid');
  grid.append(
    gridRow(ts('syncStatus'), lastTime(s.lastAt)),
    gridRow(ts('syncCounts'), '↑' + (s.lastPushed || 0) + ' ↓' + (s.lastPulled || 0)),
    gridRow(ts('syncCursor'), String(s.lastSeq || 0)),
  );
  sec.appendChild(grid);
  sec.appendChild(el('p', 'settings-note', ts('syncWarn')));

  const now = button('btn btn-primary', ts('syncNow'));
  now.addEventListener('click', () => runAndReport(now));
  const acts = [now];
  if (s.token) {
    const reset = button('btn btn-danger', ts('syncReset'));
    reset.addEventListener('click', async () => {
      const yes = await confirmDialog({
        title: ts('syncReset'), body: ts('syncResetBody'), confirmText: ts('confirm'), cancelText: ts('cancel'), danger: true,
      });
      if (yes) patchSync({ token: '', lastSeq: 0, lastAt: null, lastError: null });
      reopen('data');
    });
    acts.push(reset);
  }
  sec.appendChild(inline(...acts));
  return sec;
}
