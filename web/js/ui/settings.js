// The settings dialog: how the model is reached, the interface, the categories and their prompts, the
// library's data and sync, and a short self-check. A modal dialog with a side navigation of six groups.
//
// Invariants:
// - The dialog exists only while it is open and is rebuilt from `state` at every opening (every "reopen"
//   of a group is a new opening at that group), so it never shows stale values. The group shown, the
//   category being edited and the last relay status outlive it for the page's lifetime.
// - Every control saves its change at once; closing saves nothing more.
// - One dialog at a time: a confirmation opened from here replaces it, and the dialog comes back at its
//   group after the answer.
// - Every network check has an end of its own, and its result writes only into elements still shown.
//
// Parts: settings/shell.js (navigation and panels), settings/parts.js (building blocks, the reopen door),
// one module per group: quota (the usage section of ui/quota), model, interface, prompts, data and sync,
// about; the texts in i18n.settings.js.
import { buildQuotaSection, fillQuotaDOM } from './quota-ui.js';
import { openDialog, closeDialog } from './overlay.js';
import { el, button } from './dom.js';
import { useSettings } from './settings-link.js';
import { ts } from './i18n.settings.js';
import { buildShell, showGroup, GROUP_IDS } from './settings/shell.js';
import { useReopen } from './settings/parts.js';
import { buildModelSection } from './settings/model.js';
import { buildInterfaceSection } from './settings/interface.js';
import { buildPromptsSection } from './settings/prompts.js';
import { buildDataSection } from './settings/data.js';
import { buildSyncSection } from './settings/sync.js';
import { buildAboutSection } from './settings/about.js';

export { GROUPS, GROUP_IDS } from './settings/shell.js';
export { PROBE_TTL } from './settings/model.js';

let settingsTab = GROUP_IDS[0];
let handle = null;

const isOpen = () => !!(handle && handle.dialog.isConnected);

/**
 * Opens the dialog at `tab` (one of the group ids; anything else keeps the last group). With `ownKey` the
 * model group starts in own-key mode (the allowance wall's and the usage section's own-key choice).
 * Calling it while the dialog is open rebuilds it in place.
 */
export function openSettings(tab, { ownKey = false } = {}) {
  if (GROUP_IDS.includes(tab)) settingsTab = tab;
  const sections = {
    quota: [buildQuotaSection()],
    model: [buildModelSection({ ownKey })],
    ui: [buildInterfaceSection()],
    prompts: [buildPromptsSection()],
    data: [buildDataSection(), buildSyncSection()],
    about: [buildAboutSection()],
  };
  const shell = buildShell(sections, (id) => {
    settingsTab = id;
  });
  settingsTab = showGroup(shell, settingsTab);
  const h = openDialog({
    title: ts('settingsTitle'),
    className: 'modal--settings',
    bodyNode: shell,
    onOpen: (card, close) => {
      const foot = el('div', 'modal-foot');
      const finish = button('btn btn-primary', ts('finish'));
      finish.addEventListener('click', () => close());
      foot.append(el('span', 'spacer'), finish);
      card.appendChild(foot);
    },
    onClose: () => {
      if (handle === h) handle = null;
    },
  });
  handle = h;
  fillQuotaDOM();
  return h;
}

/** Closes the settings dialog (or whatever dialog is open when none is remembered). */
export function closeSettings() {
  if (isOpen()) handle.close();
  else closeDialog();
  handle = null;
}

/** Closes the dialog when it is open, else opens it at the remembered group. */
export function toggleSettings() {
  if (isOpen()) closeSettings();
  else openSettings();
}

/** Rebuilds the dialog at the remembered group, only while it is open. */
export function renderSettings() {
  if (isOpen()) openSettings();
}

useReopen((group) => openSettings(group));
useSettings({ open: (group, opts) => openSettings(group, opts), toggle: toggleSettings });
