// The settings screen, drawn from scratch at every redraw: the relay address, sync, interface, install,
// data, articles and about cards. The sync card (with the pass and its report) is settings-sync.js, the
// about card (diagnostics and the relay probe) settings-about.js.
import {
  state, setLanguage, setTheme, setFontScale, fontScaleIndex, exportJSON, exportMarkdown, clearAll, render,
  Store,
} from '../app.js';
import { t } from '../core/i18n.js';
import { saveConfig } from '../core/state.js';
import { storeBackend } from '../core/store.js';
import { getSyncState } from '../core/sync.js';
import { checkRelayAddress } from '../core/relay-address.js';
import { byteSize } from '../core/util.js';
import { el, button, byId } from './dom.js';
import { back, go, toast, confirmBox, currentScreen } from './shell.js';
import { shouldShowInstall, doInstall } from './install.js';
import { syncCard, runAndReport, setRedraw } from './settings-sync.js';
import { aboutCard, scheduleProbe } from './settings-about.js';
import { mt } from './texts.js';

export { runAndReport };

/** The phone offers the middle three of the five font-scale steps. */
export const FONT_STEPS = Object.freeze([[1, 'fontSmall'], [2, 'fontNormal'], [3, 'fontLarge']]);
const SPACER_PX = 34;

function card(headText) {
  const c = el('section', 'sec');
  c.appendChild(el('h3', 'sec-h', headText));
  return c;
}

function segmented(options, current, pick) {
  const box = el('div', 'seg');
  box.setAttribute('role', 'group');
  for (const [value, text] of options) {
    const on = value === current;
    const b = button(on ? 'on' : '', text);
    b.setAttribute('aria-pressed', String(on));
    b.addEventListener('click', () => {
      pick(value);
      redrawSettings();
    });
    box.appendChild(b);
  }
  return box;
}

function srow(labelText, value) {
  const r = el('div', 'srow');
  r.appendChild(el('span', 'sl', labelText));
  if (value instanceof Node) r.appendChild(value);
  else r.appendChild(el('span', 'sv', value));
  return r;
}

function relayCard(c) {
  c.appendChild(el('p', 'lead', mt('relayLead')));
  const row = el('div', 'btnrow paste');
  const input = el('input', 'relay-in');
  input.type = 'url';
  input.value = state.config.relayUrl || '';
  input.placeholder = mt('relayPlaceholder');
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.setAttribute('autocapitalize', 'off');
  input.setAttribute('aria-label', t('relayUrl'));
  const save = button('btn', t('save'));
  save.addEventListener('click', () => {
    const r = checkRelayAddress(input.value);
    if (!r.ok) {
      toast(mt('relayBad'), 3200);
      return;
    }
    state.config.relayUrl = r.value;
    saveConfig();
    toast(mt(r.value ? 'relaySaved' : 'relayCleared'));
    redrawSettings();
  });
  row.append(input, save);
  c.appendChild(row);
}

function interfaceCard(c) {
  const lang = state.config.language === 'en' ? 'en' : 'zh';
  c.appendChild(srow(t('language'), segmented([['zh', '中文'], ['en', 'EN']], lang, setLanguage)));
  const theme = state.config.theme == null ? 'auto' : state.config.theme;
  c.appendChild(srow(t('theme'), segmented([['auto', t('themeAuto')], ['light', t('themeLight')], ['dark', t('themeDark')]], theme, setTheme)));
  const step = fontScaleIndex();
  c.appendChild(srow(t('fontSize'), segmented(FONT_STEPS.map(([n, key]) => [n, t(key)]), step, (n) => setFontScale(n))));
}

function dataCard(c) {
  const store = t(storeBackend() === 'sqlite' ? 'storeSqlite' : 'storeBrowser');
  c.appendChild(srow(t('capacity', { size: byteSize(Store.usageBytes()), store }), state.terms.length + ' ' + t('nTermsShort')));
  const row = el('div', 'btnrow');
  const json = button('btn', t('exportJsonLabel'));
  json.addEventListener('click', () => exportJSON());
  const md = button('btn', t('exportMdLabel'));
  md.addEventListener('click', () => exportMarkdown());
  const clear = button('btn danger', t('clearAll'));
  clear.addEventListener('click', async () => {
    const yes = await confirmBox(t('clearAll'), t('clearConfirm'), t('confirm'), t('cancel'), true);
    if (!yes) return;
    // The confirmation promised that the cloud copy stays: with a code set, nothing is deleted there.
    await clearAll({ keepCloud: !!getSyncState().token });
    redrawSettings();
  });
  row.append(json, md, clear);
  c.appendChild(row);
}

export function renderSettings() {
  const host = byId('settings');
  const title = byId('settings-title');
  if (title) title.textContent = t('settingsTitle');
  if (!host) return;
  const cards = [];
  let c = card(t('relayUrl'));
  relayCard(c);
  cards.push(c);
  c = card(t('sync'));
  syncCard(c);
  cards.push(c);
  c = card(t('language') + ' / ' + t('theme'));
  interfaceCard(c);
  cards.push(c);
  if (shouldShowInstall()) {
    c = card(t('install'));
    c.appendChild(el('p', 'lead', t('installLead')));
    const b = button('btn primary wide', t('installBtn'));
    b.addEventListener('click', () => doInstall());
    c.appendChild(b);
    cards.push(c);
  }
  c = card(t('dataSection'));
  dataCard(c);
  cards.push(c);
  c = card(t('articles'));
  const art = button('btn wide', '📄 ' + t('readerEntry'));
  art.addEventListener('click', () => go('import'));
  c.appendChild(art);
  cards.push(c);
  c = card(t('about'));
  aboutCard(c);
  cards.push(c);
  const spacer = el('div', 'spacer');
  spacer.style.height = SPACER_PX + 'px';
  cards.push(spacer);
  host.replaceChildren(...cards);
  scheduleProbe();
}

// A choice here redraws the whole page (a language switch changes every screen, the settings screen
// among them while it is on top).
function redrawSettings() {
  render();
}

export function mountSettings() {
  byId('btn-settings-back').addEventListener('click', () => back());
  setRedraw(redrawSettings);
  document.addEventListener('nv:installable', () => {
    if (currentScreen() === 'settings') renderSettings();
  });
  document.addEventListener('nv:installed', () => {
    if (currentScreen() === 'settings') renderSettings();
  });
}
