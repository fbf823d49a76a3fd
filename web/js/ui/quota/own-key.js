// The own-key shortcut of the wall and the usage section: the settings dialog at its model group in
// own-key mode (the user chose to use an own key, and the key field shows only there), then
// its first password field focused and scrolled to the middle of the view once the dialog has settled
// (after the dialog's own first focus, which comes on the next animation frame).
import { openSettings } from '../settings-link.js';

/** How long the settings dialog is given to draw its model group before its key field is focused. */
export const KEY_FIELD_DELAY_MS = 140;

/** Opens the settings at the model group; resolves false when there is no settings dialog to open. */
export async function ownKeyShortcut() {
  let opened = false;
  try {
    opened = await openSettings('model', { ownKey: true });
  } catch (e) {
    console.error('[quota] settings failed to open', e);
  }
  if (!opened) return false;
  // A dialog gives its own first focus on the next animation frame; the key field's turn comes after.
  await new Promise((resolve) => requestAnimationFrame(() => resolve()));
  setTimeout(() => {
    const dlg = document.querySelector('.modal--settings');
    const field = dlg && dlg.querySelector('input[type="password"]');
    if (!field) return;
    field.focus();
    field.scrollIntoView({ block: 'center' });
  }, KEY_FIELD_DELAY_MS);
  return true;
}
