// How the views reach the settings dialog: the top bar's gear button (open or close), the usage meter (at
// the usage group) and the allowance wall's own-key choice (at the model group, in own-key mode). The settings dialog
// hands in its functions with `useSettings`; until it has, these doors open nothing and say so by
// answering false.

let door = null;

/**
 * Hands in the settings dialog: `open(group, options)` opens it at a group ("quota", "model", ...;
 * nothing for the last group shown) and may answer a promise (options: `ownKey`, the model group in
 * own-key mode); `toggle()` opens it or closes it when it is open.
 */
export function useSettings({ open, toggle } = {}) {
  door = {
    open: typeof open === 'function' ? open : null,
    toggle: typeof toggle === 'function' ? toggle : null,
  };
}

/** Opens the settings dialog at `group`; resolves true once it is open, false without a settings dialog. */
export async function openSettings(group, options) {
  if (!door || !door.open) return false;
  await door.open(group, options);
  return true;
}

/** Opens the settings dialog, or closes it when it is open; false without a settings dialog. */
export function toggleSettings() {
  if (!door) return false;
  if (door.toggle) door.toggle();
  else if (door.open) door.open();
  else return false;
  return true;
}
