// The about card of the phone's settings: build, environment, offline cache, relay reachability, storage
// and sync at a glance, the relay probe, and the diagnostics text a user can copy when something goes
// wrong. The sync code never leaves the device through any of it: only its first two groups are shown.
import { state } from '../app.js';
import { getLang, t } from '../core/i18n.js';
import { hasChannel } from '../core/bridge.js';
import { storeBackend } from '../core/store.js';
import { getSyncState } from '../core/sync.js';
import { copyText, cutCodePoints } from '../core/util.js';
import { relayCandidates, probeHealth } from '../core/relay-address.js';
import { el, button, byId } from './dom.js';
import { isStandalone } from './install.js';
import { BUILD, toast } from './shell.js';
import { maskedCode } from './settings-sync.js';

/** The environment name shown when the page runs inside the desktop program. */
export const DESKTOP_ENV = 'norvane (WebKitGTK)';
export const PROBE_DELAY = 80;
/** A probe of one relay base gives up after this long (a relay that never answers would hang the row). */
export const PROBE_LIMIT_MS = 6000;
const PROBE_ERROR_CHARS = 34;
const UA_CHARS = 90;
const RELAY_ROW = 'diag-relay';

export function environment() {
  if (hasChannel()) return DESKTOP_ENV;
  return isStandalone() ? 'PWA' : 'Browser';
}

const swActive = () => {
  try {
    return !!(navigator.serviceWorker && navigator.serviceWorker.controller);
  } catch {
    return false;
  }
};

// The relay row's text and style, kept across drawings so that a redraw shows the last probe's result.
let relayState = { text: '…', cls: '' };
let probeTimer = 0;
let probeRun = 0;

function showRelay(text, cls = '') {
  relayState = { text, cls };
  const row = byId(RELAY_ROW);
  if (!row) return;
  row.textContent = text;
  row.className = 'sv' + (cls ? ' ' + cls : '');
}

async function probeBase(base) {
  const r = await probeHealth(base, PROBE_LIMIT_MS);
  if (r.error === undefined) return r;
  return { error: r.timedOut ? 'timeout' : (r.error && r.error.message) || String(r.error) };
}

/** Tries each relay base in order; the first that answers ends the probe. Answers the row's last text. */
export async function probeRelay() {
  const run = ++probeRun;
  const bases = relayCandidates(state.config);
  if (!bases.length) {
    showRelay(t('diagNoRelay'), 'err');
    return relayState.text;
  }
  showRelay(t('diagTesting'));
  for (const base of bases) {
    const r = await probeBase(base);
    if (run !== probeRun) return relayState.text; // a newer probe owns the row
    if (r.error === undefined) {
      if (r.status >= 200 && r.status < 300) showRelay('✓ ' + r.ms + ' ms', 'ok');
      else showRelay('HTTP ' + r.status, 'err');
      return relayState.text;
    }
    showRelay('✗ ' + cutCodePoints(String(r.error), PROBE_ERROR_CHARS), 'err');
  }
  return relayState.text;
}

/** Runs the probe PROBE_DELAY after a drawing; a drawing that follows within that time moves it on. */
export function scheduleProbe() {
  clearTimeout(probeTimer);
  probeTimer = setTimeout(() => { probeRelay(); }, PROBE_DELAY);
}

/** The diagnostics text, lines joined with LF. */
export function diagnostics() {
  const s = getSyncState();
  const ua = typeof navigator !== 'undefined' ? String(navigator.userAgent || '') : '';
  return [
    'build=' + BUILD,
    'env=' + environment(),
    'sw=' + (swActive() ? 'active' : 'none'),
    'relay=' + relayState.text,
    'store=' + storeBackend(),
    'terms=' + state.terms.length,
    'token=' + (s.token ? maskedCode(s.token) : '(none)'),
    'cursor=' + s.lastSeq,
    'lastSync=' + (s.lastAt || '-'),
    'lastError=' + (s.lastError || '-'),
    'lang=' + getLang(),
    'ua=' + cutCodePoints(ua, UA_CHARS),
  ].join('\n');
}

function srow(labelText, value, { id, cls } = {}) {
  const r = el('div', 'srow');
  r.appendChild(el('span', 'sl', labelText));
  const v = el('span', 'sv' + (cls ? ' ' + cls : ''), value);
  if (id) v.id = id;
  r.appendChild(v);
  return r;
}

/** The about card. */
export function aboutCard(card) {
  const s = getSyncState();
  const sqlite = storeBackend() === 'sqlite';
  card.appendChild(srow(t('version'), BUILD));
  card.appendChild(srow(t('diagEnv'), environment()));
  card.appendChild(srow(t('diagSW'), t(swActive() ? 'diagSWOn' : 'diagSWOff')));
  card.appendChild(srow(t('diagRelay'), relayState.text, { id: RELAY_ROW, cls: relayState.cls }));
  card.appendChild(srow(t('diagData'), (sqlite ? 'SQLite' : t('storeBrowser')) + ' · ' + state.terms.length));
  card.appendChild(srow(t('diagSync'), s.token ? maskedCode(s.token) + ' ↑' + s.lastPushed + ' ↓' + s.lastPulled : t('diagSyncNone')));
  const row = el('div', 'btnrow');
  const test = button('btn', t('diagTestRelay'));
  test.addEventListener('click', () => probeRelay());
  const copy = button('btn', t('diagCopy'));
  copy.addEventListener('click', async () => toast(t((await copyText(diagnostics())) ? 'copied' : 'copyFailed')));
  row.append(test, copy);
  card.appendChild(row);
}
