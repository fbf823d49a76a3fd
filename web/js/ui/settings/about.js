// The about group: name, version, environment, the relay test, the diagnostics a user can copy when
// something goes wrong, the update check and the contact link (a build option; hidden while empty).
// The diagnostics carry only the first two groups of the sync code and never the own key.
import { state } from '../../core/state.js';
import { storeBackend } from '../../core/store.js';
import { hasChannel, invoke } from '../../core/bridge.js';
import { BUILD_OPTIONS } from '../../core/build.js';
import { getSyncState, formatToken } from '../../core/sync.js';
import { copyText, cutCodePoints } from '../../core/util.js';
import { relayCandidates, probeHealth } from '../../core/relay-address.js';
import { checkNow } from '../updater.js';
import { el, button } from '../dom.js';
import { toast } from '../toast.js';
import { ts } from '../i18n.settings.js';
import { section, kv, inline, whileShown } from './parts.js';
import { AUTO_CHECK_DELAY, PROBE_LIMIT_MS } from './model.js';

/** The environment's name inside the desktop program. */
export const DESKTOP_ENV = 'norvane (WebKitGTK)';
const ERROR_CHARS = 40;
const DIAG_TOAST_CHARS = 60;
const UA_CHARS = 90;
/** The masked sync code: its first two groups of four and the space between them. */
const MASK_CHARS = 9;

/** The build label: the page's `app-build` marker, or "dev" when it is missing or empty. */
export function readBuild(doc = typeof document !== 'undefined' ? document : null) {
  try {
    const meta = doc && doc.querySelector('meta[name="app-build"]');
    return String((meta && meta.getAttribute('content')) || '').trim() || 'dev';
  } catch {
    return 'dev';
  }
}

export function environment() {
  if (hasChannel()) return DESKTOP_ENV;
  try {
    if (window.matchMedia && window.matchMedia('(display-mode: standalone)').matches) return 'PWA';
  } catch {
    // no media queries
  }
  return 'Browser';
}

const swActive = () => {
  try {
    return !!(navigator.serviceWorker && navigator.serviceWorker.controller);
  } catch {
    return false;
  }
};

export const maskedCode = (token) => cutCodePoints(formatToken(token), MASK_CHARS) + '…';

// The relay row of the open dialog (its text goes into the diagnostics).
let relayValue = null;

async function testOne(base) {
  const r = await probeHealth(base, PROBE_LIMIT_MS);
  if (r.error === undefined) return r;
  return { error: r.timedOut ? ts('relayTimeout') : (r.error && r.error.message) || String(r.error) };
}

/** The relay test; stops silently once `value` has left the document. */
export async function probeRelay(value) {
  const show = (text, cls = '') => {
    value.textContent = text;
    value.className = cls;
  };
  const bases = relayCandidates(state.config);
  if (!bases.length) {
    show(ts('diagNoRelay'), 'bad');
    return;
  }
  show(ts('diagTesting'));
  for (const base of bases) {
    const r = await testOne(base);
    if (!value.isConnected) return;
    if (r.error === undefined) {
      if (r.ok) show('✓ ' + r.ms + ' ms', 'ok');
      else show('HTTP ' + r.status, 'bad');
      return;
    }
    show('✗ ' + cutCodePoints(String(r.error), ERROR_CHARS), 'bad');
  }
}

/** The diagnostics text: eleven lines. */
export function diagnostics() {
  const s = getSyncState();
  const ua = typeof navigator !== 'undefined' ? String(navigator.userAgent || '') : '';
  return [
    'build=' + readBuild(),
    'env=' + environment(),
    'sw=' + (swActive() ? 'active' : 'none'),
    'relay=' + (relayValue ? relayValue.textContent : '…'),
    'store=' + storeBackend(),
    'terms=' + state.terms.length,
    'token=' + (s.token ? maskedCode(s.token) : '(none)'),
    'cursor=' + s.lastSeq,
    'lastSync=' + (s.lastAt || '-'),
    'lastError=' + (s.lastError || '-'),
    'ua=' + cutCodePoints(ua, UA_CHARS),
  ].join('\n');
}

function openMail(address) {
  const url = 'mailto:' + address;
  if (hasChannel()) invoke('open_url', { url }).catch(() => {});
  else window.location.href = url;
}

export function buildAboutSection() {
  const sec = section(ts('about'));
  const head = el('p', 'about-head');
  head.append(el('span', 'about-name', ts('aboutName')), el('span', 'about-made', ts('slogan')));
  sec.appendChild(head);
  const { box, values } = kv([
    [ts('version'), readBuild()],
    [ts('diagEnv'), environment()],
    [ts('diagRelay'), '…'],
  ]);
  const relay = values[2];
  relayValue = relay;
  sec.appendChild(box);
  sec.appendChild(el('p', 'settings-note', ts('aboutNote')));

  const test = button('btn btn-line', ts('diagTestRelay'));
  test.addEventListener('click', () => probeRelay(relay));
  const copy = button('btn btn-line', ts('diagCopy'));
  copy.addEventListener('click', async () => {
    const text = diagnostics();
    toast((await copyText(text)) ? ts('copied') : cutCodePoints(text, DIAG_TOAST_CHARS));
  });
  const update = button('btn btn-line', ts('checkUpdateBtn'));
  update.addEventListener('click', () => checkNow());
  sec.appendChild(inline(test, copy, update));

  const mail = String(BUILD_OPTIONS.contactMail || '').trim();
  if (mail) {
    const link = el('a', 'modal-link about-mail', ts('contact') + ' · ' + mail);
    link.href = 'mailto:' + mail;
    link.addEventListener('click', (e) => {
      e.preventDefault();
      openMail(mail);
    });
    sec.appendChild(el('p', 'about-contact')).appendChild(link);
  }
  whileShown(relay, AUTO_CHECK_DELAY, () => probeRelay(relay));
  return sec;
}
