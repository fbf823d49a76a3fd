// The usage meter: a chip first in the top bar's action group that shows from 70 % of the day's cap, in
// the warning look, and in the danger look from 95 %. Hidden in own-key mode. A click opens the settings
// at the usage group.
import { button } from '../dom.js';
import { openSettings } from '../settings-link.js';
import { meterLook } from './rules.js';
import { usage, relayMode } from './live.js';

let chip = null;

function chipIn(group) {
  if (chip && chip.isConnected) return chip;
  chip = button('usage-chip');
  chip.hidden = true;
  chip.addEventListener('click', () => {
    openSettings('quota').catch((e) => console.error('[quota] settings failed to open', e));
  });
  group.prepend(chip);
  return chip;
}

/** Draws the meter from the cached record; without the top bar's action group there is no meter. */
export function drawMeter() {
  if (typeof document === 'undefined') return;
  const group = document.querySelector('.topbar-actions');
  if (!group) return;
  const look = relayMode() ? meterLook(usage.get()) : null;
  if (!look && !chip) return;
  const c = chipIn(group);
  // Written only when it differs: a redraw that changes nothing here lays out nothing.
  if (c.hidden !== !look) c.hidden = !look;
  if (!look) return;
  if (c.className !== 'usage-chip ' + look.cls) c.className = 'usage-chip ' + look.cls;
  if (c.textContent !== look.text) c.textContent = look.text;
  if (c.title !== look.title) c.title = look.title;
}
