// The update bar: a card at the lower right that announces a newer version with its notes; its one button
// downloads the update with a progress bar and then installs it at once (the program reopens by itself).
// It calls the native commands check_update, download_update and install_update and listens to
// update-progress; without the command channel (a plain browser, the phone) it does nothing.
//
// States of the bar (button text, button enabled, install hint, progress block):
//   idle         updateNow         yes  hidden  hidden
//   downloading  updating          no   hidden  shown
//   downloaded   updateInstall     yes  shown   shown
//   installing   updateInstalling  no   hidden  shown
//   error        updateRetry       yes  hidden  hidden
// idle -> downloading (button) -> downloaded (package received) -> installing (at once) -> the process ends;
// downloading -> idle (nothing newer any more); downloading or installing -> error; error -> downloading.
//
// The progress listener is registered before download_update is called, so no event of that download is
// missed, and removed when the call ends, so a later download never feeds an old bar. Closing the bar
// stops listening and removes it; a running download or install goes on.
import { hasChannel, invoke, listen, errorText } from '../core/bridge.js';
import { t } from '../core/i18n.js';
import { MIB, cutCodePoints } from '../core/util.js';
import { el, button } from './dom.js';
import { toast } from './toast.js';

/** The silent check runs this long after start-up, so the first screen is not disturbed. */
export const SILENT_CHECK_DELAY = 6000;
const NOTES_MAX = 300;    // characters of the notes shown
const ERROR_MAX = 80;     // characters of an error shown in the toast
const PROGRESS_EVENT = 'update-progress';

const STATES = {
  idle: { label: 'updateNow', enabled: true, hint: false, progress: false },
  downloading: { label: 'updating', enabled: false, hint: false, progress: true },
  downloaded: { label: 'updateInstall', enabled: true, hint: true, progress: true },
  installing: { label: 'updateInstalling', enabled: false, hint: false, progress: true },
  error: { label: 'updateRetry', enabled: true, hint: false, progress: false },
};

let checked = false;   // a check has been made since the page was loaded
let shown = null;      // the bar on screen (at most one)
let unlisten = null;   // stops the progress listener of the download that runs

const cut = (text, n) => cutCodePoints(String(text), n);
const mebibytes = (bytes) => (Number(bytes) / MIB).toFixed(1);
const failText = (e) => t('updateFailed') + '：' + cut(errorText(e), ERROR_MAX);

function stopListening() {
  const stop = unlisten;
  unlisten = null;
  if (stop) {
    try { stop(); } catch { /* the channel is gone; nothing listens any more */ }
  }
}

function setState(bar, name) {
  const s = STATES[name];
  bar.state = name;
  bar.root.dataset.state = name;
  bar.btn.textContent = t(s.label);
  bar.btn.disabled = !s.enabled;
  bar.hint.hidden = !s.hint;
  bar.prog.hidden = !s.progress;
}

function setProgress(bar, pct, done, total) {
  bar.fill.style.width = pct + '%';
  bar.meta.textContent = t('updateProgress', { pct, done, total });
}

function onProgress(bar, p) {
  const pct = p && typeof p.percent === 'number' ? p.percent : 0;
  const total = p && p.total ? mebibytes(p.total) : '?';
  setProgress(bar, pct, mebibytes((p && p.downloaded) || 0), total);
}

async function download(bar) {
  setState(bar, 'downloading');
  setProgress(bar, 0, '0.0', '?');
  stopListening();
  let stop = null;
  try {
    stop = await listen(PROGRESS_EVENT, (p) => onProgress(bar, p));
  } catch {
    stop = null; // progress is best effort; the download goes on without it
  }
  if (stop && bar.closed) {
    stop();
    stop = null;
  }
  unlisten = stop;
  const ended = () => {
    if (unlisten === stop) unlisten = null;
    if (stop) {
      try { stop(); } catch { /* the channel is gone */ }
    }
  };
  let result;
  try {
    result = await invoke('download_update');
  } catch (e) {
    ended();
    setState(bar, 'error');
    toast(failText(e));
    return;
  }
  ended();
  if (!result || result.available !== true) {
    setState(bar, 'idle');
    toast(t('updateLatest'));
    return;
  }
  const size = mebibytes(result.bytes);
  setProgress(bar, 100, size, size);
  setState(bar, 'downloaded');
  // "Update now" downloads and installs: no second click.
  await install(bar);
}

async function install(bar) {
  setState(bar, 'installing');
  try {
    // The process normally ends while this runs; an answer leaves the bar installing.
    await invoke('install_update');
  } catch (e) {
    setState(bar, 'error');
    toast(failText(e));
  }
}

function closeBar(bar) {
  bar.closed = true;
  stopListening();
  bar.root.remove();
  if (shown === bar) shown = null;
}

/**
 * Shows the bar for an update {version, currentVersion, notes} (the answer of check_update), replacing a
 * bar already shown.
 */
export function showBar(info) {
  if (shown) closeBar(shown);
  const root = el('div', 'upd-bar');
  root.setAttribute('role', 'status');
  const head = el('div', 'upd-head');
  head.appendChild(el('span', 'upd-dot'));
  head.appendChild(el('div', 'upd-title', t('updateTitle', { v: info && info.version })));
  const x = button('icon-btn upd-x', '✕');
  x.title = t('cancel');
  x.setAttribute('aria-label', t('cancel'));
  head.appendChild(x);
  root.appendChild(head);
  const current = info && info.currentVersion;
  root.appendChild(el('div', 'upd-meta', current ? t('updateFrom', { v: current }) : ''));
  const notes = info && typeof info.notes === 'string' ? info.notes : '';
  if (notes) root.appendChild(el('div', 'upd-notes', cut(notes, NOTES_MAX)));
  const prog = el('div', 'upd-prog');
  const track = el('div', 'upd-track');
  const fill = el('div', 'upd-prog-fill');
  track.appendChild(fill);
  prog.appendChild(track);
  const meta = el('div', 'upd-prog-meta');
  prog.appendChild(meta);
  root.appendChild(prog);
  const hint = el('div', 'upd-hint', t('updateInstallHint'));
  root.appendChild(hint);
  const acts = el('div', 'upd-acts');
  const btn = button('btn btn-primary');
  acts.appendChild(btn);
  root.appendChild(acts);

  const bar = { root, btn, prog, fill, meta, hint, state: 'idle', closed: false };
  setState(bar, 'idle');
  x.addEventListener('click', () => closeBar(bar));
  btn.addEventListener('click', () => {
    if (bar.state === 'downloaded') install(bar);
    else if (bar.state === 'idle' || bar.state === 'error') download(bar);
  });
  document.body.appendChild(root);
  shown = bar;
  return root;
}

/**
 * Checks for a newer version once per page lifetime and shows the bar when there is one. Silent unless
 * `opts.silent` is exactly false: then "up to date" and failures are told in a toast.
 * @returns {Promise<{version:string,currentVersion:string,notes:string}|null>}
 */
export async function checkUpdate(opts = {}) {
  if (!hasChannel() || checked) return null;
  const silent = !(opts && opts.silent === false);
  checked = true;
  let info;
  try {
    info = await invoke('check_update');
  } catch (e) {
    if (!silent) toast(failText(e));
    return null;
  }
  if (!info) {
    if (!silent) toast(t('updateLatest'));
    return null;
  }
  showBar(info);
  return info;
}

/** The settings dialog's check: checks again and reports the outcome. */
export function checkNow() {
  checked = false;
  return checkUpdate({ silent: false });
}
