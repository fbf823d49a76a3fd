// The usage chip of the workbench: the device's share of its daily allowance, loaded in the background
// and patched in place; a click opens the settings.
import { state } from '../../core/state.js';
import { fetchUsage } from '../../llm/client.js';
import { tr } from '../i18n.reader.js';
import { el } from '../dom.js';
import { R } from './state.js';
import { host, num } from './common.js';

function fillChip(chip) {
  const cap = Number(R.usage && R.usage.tokenCap) || 0;
  const used = Number(R.usage && R.usage.todayTokens) || 0;
  chip.hidden = cap === 0;
  if (cap === 0) return chip;
  const share = Math.min(100, Math.round((used / cap) * 100));
  chip.className = 'usage-chip' + (share >= 90 ? ' danger' : share >= 70 ? ' warn' : '');
  chip.textContent = tr('usageChip', { used: num(used), cap: num(cap) });
  chip.title = tr('usageHint');
  return chip;
}

export function usageChip() {
  if (!R.usage || !(Number(R.usage.tokenCap) || 0)) return null;
  const chip = el('button', 'usage-chip');
  chip.type = 'button';
  chip.addEventListener('click', () => {
    const settings = document.getElementById('btn-settings');
    if (settings) settings.click();
  });
  return fillChip(chip);
}

// Loads the device's usage in the background and patches the chip in place.
export function loadUsage() {
  let p;
  try {
    p = fetchUsage(state.config);
  } catch {
    return;
  }
  Promise.resolve(p).then((rec) => {
    if (!rec || typeof rec !== 'object') return;
    R.usage = rec;
    const h = host();
    const row = h && h.querySelector('.reader-leadrow');
    if (!row) return;
    const old = row.querySelector('.usage-chip');
    if (old) fillChip(old);
    else {
      const chip = usageChip();
      if (chip) row.appendChild(chip);
    }
  }, () => {});
}

