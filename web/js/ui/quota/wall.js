// The allowance wall: the dialog that opens when the relay refuses a call because the day's allowance is
// used up, with its two ways on (an own key now, or wait until tomorrow). One wall at a time; a wall that
// another dialog replaced counts as closed. Only in relay mode.
import { t } from '../../core/i18n.js';
import { el, button } from '../dom.js';
import { openDialog } from '../overlay.js';
import { pctOf, fullNum, wallFigures, METER_FROM, DANGER_FROM } from './rules.js';
import { usage, relayMode } from './live.js';
import { reportEvent } from './events.js';
import { ownKeyShortcut } from './own-key.js';

/** When the own-key button takes the focus after the wall opened. */
export const BYOK_FOCUS_MS = 30;

let wall = null; // the open wall's dialog handle

const wallOpen = () => !!wall && wall.dialog.isConnected;

function wallBody(used, cap) {
  const body = el('div', 'quota-wall-body');
  body.appendChild(el('div', 'quota-wall-main', fullNum(used) + (cap ? ' / ' + fullNum(cap) : '')));
  if (cap) {
    const share = pctOf(used, cap);
    const meter = el('div', 'quota-meter' + (share >= DANGER_FROM ? ' danger' : share >= METER_FROM ? ' warn' : ''));
    const fill = el('i');
    fill.style.width = Math.round(share * 100) + '%';
    meter.appendChild(fill);
    body.appendChild(meter);
  }
  body.appendChild(el('p', 'quota-wall-note', cap ? t('quotaWallBody', { used: fullNum(used), cap: fullNum(cap) }) : t('quotaWallBodyPlain')));
  body.appendChild(el('p', 'quota-wall-foot', t('quotaWallFoot')));
  return body;
}

/**
 * Opens the wall (replacing any other dialog) and counts it; `detail` may carry `quota` ({used, limit}),
 * `used` and `cap`. Answers the dialog handle, or null when a wall is already open or calls do not go
 * through the relay.
 */
export function showQuotaWall(detail) {
  if (!relayMode() || wallOpen()) return null;
  const { used, cap } = wallFigures(detail, usage.get());
  const h = openDialog({
    title: t('quotaWallTitle'),
    className: 'quota-wall',
    bodyNode: wallBody(used, cap),
    foot: '',
    onClose: () => {
      if (wall === h) wall = null;
    },
  });
  wall = h;
  let chosen = false;
  const choose = (choice) => {
    if (chosen) return false;
    chosen = true;
    reportEvent('quota_wall_choice', { choice });
    h.close();
    return true;
  };
  const byok = button('btn btn-primary', t('quotaWallByok'));
  // Marked for the dialog's own first focus too, which may come after the timer below.
  byok.autofocus = true;
  byok.addEventListener('click', () => {
    if (choose('byok')) ownKeyShortcut();
  });
  const wait = button('btn btn-ghost', t('quotaWait'));
  wait.addEventListener('click', () => choose('wait'));
  h.card.querySelector('.modal-foot').append(byok, wait);
  setTimeout(() => {
    if (byok.isConnected) byok.focus();
  }, BYOK_FOCUS_MS);
  reportEvent('quota_wall_shown', { used, cap });
  return h;
}

/** Whether the wall is open. */
export const quotaWallOpen = wallOpen;
