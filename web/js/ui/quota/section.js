// The usage section of the settings dialog: today's tokens and requests against their caps, a refresh
// button and the own-key shortcut. The settings dialog is rebuilt on every opening and the record may
// come after it was drawn, so filling is a step of its own that finds the section wherever it is.
import { t } from '../../core/i18n.js';
import { el, button } from '../dom.js';
import { toast } from '../toast.js';
import { pctOf, fullNum, METER_FROM, DANGER_FROM } from './rules.js';
import { usage } from './live.js';
import { ownKeyShortcut } from './own-key.js';

const ROWS = [
  { key: 'tok', label: 'quotaTokenLabel', used: 'todayTokens', cap: 'tokenCap' },
  { key: 'req', label: 'quotaRequestLabel', used: 'todayRequests', cap: 'requestCap' },
];

const figure = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

/** Fills the usage rows and the note inside `root` from the cached record. */
export function fillSection(root) {
  if (!root) return;
  const record = usage.get();
  const note = root.querySelector('[data-q-note]');
  if (note) note.textContent = record ? '' : t('quotaUnavailable');
  for (const row of ROWS) {
    const numEl = root.querySelector(`[data-q-num="${row.key}"]`);
    const barRow = root.querySelector(`[data-q-bar-row="${row.key}"]`);
    const bar = root.querySelector(`[data-q-bar="${row.key}"]`);
    let text = '—';
    let share = 0;
    let known = false;
    if (record) {
      const used = figure(record[row.used]);
      const cap = figure(record[row.cap]);
      known = cap > 0;
      share = known ? pctOf(used, cap) : 0;
      text = fullNum(used) + ' / ' + (known ? fullNum(cap) : '—');
    }
    if (numEl) numEl.textContent = text;
    if (bar) bar.style.width = Math.round(share * 100) + '%';
    if (barRow) {
      barRow.classList.toggle('danger', known && share >= DANGER_FROM);
      barRow.classList.toggle('warn', known && share >= METER_FROM && share < DANGER_FROM);
    }
  }
}

/** Fills the usage section of the open settings dialog; nothing when no settings dialog is open. */
export function fillQuotaDOM() {
  if (typeof document === 'undefined') return;
  fillSection(document.querySelector('.modal--settings'));
}

/** The usage section's element, filled from the cache; a refresh (not forced) is started. */
export function buildQuotaSection() {
  const sec = el('div', 'section');
  sec.setAttribute('data-q-section', '');
  sec.appendChild(el('h3', '', t('quotaSection')));
  const note = el('p', 'settings-note');
  note.setAttribute('data-q-note', '');
  sec.appendChild(note);
  for (const row of ROWS) {
    const r = el('div', 'qrow');
    r.setAttribute('data-q-row', row.key);
    r.appendChild(el('span', 'row-label', t(row.label)));
    const n = el('span', 'qnum', '—');
    n.setAttribute('data-q-num', row.key);
    r.appendChild(n);
    const bar = el('div', 'qbar');
    bar.setAttribute('data-q-bar-row', row.key);
    const fill = el('i');
    fill.setAttribute('data-q-bar', row.key);
    bar.appendChild(fill);
    r.appendChild(bar);
    sec.appendChild(r);
  }
  const acts = el('div', 'quota-actions');
  const refresh = button('btn btn-line', t('quotaRefresh'));
  refresh.addEventListener('click', async () => {
    refresh.disabled = true;
    let known = false;
    try {
      known = !!(await usage.refresh(true));
    } catch {
      known = false;
    }
    refresh.disabled = false;
    fillSection(sec);
    fillQuotaDOM();
    toast(t(known ? 'quotaRefreshed' : 'quotaUnavailable'));
  });
  const byok = button('btn btn-primary', t('quotaByokBtn'));
  byok.addEventListener('click', () => {
    ownKeyShortcut();
  });
  acts.append(refresh, byok);
  sec.appendChild(acts);
  sec.appendChild(el('p', 'settings-note', t('quotaNote')));
  fillSection(sec);
  usage.refresh(false);
  return sec;
}
