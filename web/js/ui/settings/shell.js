// The dialog's frame: a side navigation (a tablist, arrow keys wrapping at both ends) beside one panel
// per group, and showing a group.
import { el, button, addIcon } from '../dom.js';
import { ts } from '../i18n.settings.js';

/** The groups in navigation order: id, label key, icon. */
export const GROUPS = Object.freeze([
  ['quota', 'settingsGroupQuota', 'token'],
  ['model', 'apiSection', 'key'],
  ['ui', 'settingsGroupUi', 'globe'],
  ['prompts', 'prompts', 'edit'],
  ['data', 'settingsGroupData', 'database'],
  ['about', 'settingsGroupAbout', 'info'],
]);
export const GROUP_IDS = Object.freeze(GROUPS.map(([id]) => id));

/** Shows group `id` (an unknown id shows the first); answers the id shown. */
export function showGroup(root, id) {
  const shown = GROUP_IDS.includes(id) ? id : GROUP_IDS[0];
  for (const tab of root.querySelectorAll('.settings-nav-item')) {
    const on = tab.dataset.settingsTab === shown;
    tab.classList.toggle('on', on);
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
    if (on) tab.setAttribute('autofocus', '');
    else tab.removeAttribute('autofocus');
  }
  for (const panel of root.querySelectorAll('.settings-panel')) {
    const on = panel.dataset.settingsPanel === shown;
    panel.classList.toggle('on', on);
    panel.setAttribute('aria-hidden', String(!on));
    panel.hidden = !on;
  }
  const box = root.querySelector('.settings-panels');
  if (box) box.scrollTop = 0;
  return shown;
}

/**
 * The frame with `sections` (group id -> list of section elements); `onShow(id)` runs whenever a group is
 * shown by a click or an arrow key.
 */
export function buildShell(sections, onShow) {
  const shell = el('div', 'settings-shell');
  const nav = el('nav', 'settings-nav');
  nav.setAttribute('role', 'tablist');
  nav.setAttribute('aria-orientation', 'vertical');
  nav.setAttribute('aria-label', ts('settingsNavLabel'));
  const panels = el('div', 'settings-panels');
  const pick = (id) => onShow(showGroup(shell, id));
  for (const [id, key, iconName] of GROUPS) {
    const tab = button('settings-nav-item');
    addIcon(tab, iconName);
    tab.appendChild(el('span', '', ts(key)));
    tab.dataset.settingsTab = id;
    tab.id = 'settings-tab-' + id;
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-controls', 'settings-panel-' + id);
    tab.addEventListener('click', () => pick(id));
    nav.appendChild(tab);

    const panel = el('div', 'settings-panel');
    panel.dataset.settingsPanel = id;
    panel.id = 'settings-panel-' + id;
    panel.setAttribute('role', 'tabpanel');
    panel.setAttribute('aria-labelledby', tab.id);
    for (const s of sections[id] || []) panel.appendChild(s);
    panels.appendChild(panel);
  }
  nav.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const tabs = [...nav.querySelectorAll('.settings-nav-item')];
    const at = tabs.indexOf(document.activeElement);
    const n = tabs.length;
    let next;
    if (at < 0) next = e.key === 'ArrowDown' ? 1 % n : n - 1;
    else next = (at + (e.key === 'ArrowDown' ? 1 : -1) + n) % n;
    tabs[next].focus();
    pick(tabs[next].dataset.settingsTab);
  });
  shell.append(nav, panels);
  return shell;
}
