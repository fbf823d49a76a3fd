// The phone's reading overlay, made for touch: a tap on a sentence explains that sentence as a passage, a
// long press on a word explains the word, and the explanation rises in a drawer at the bottom. Answers go
// the desktop's way (a library entry first, then the model) and can be saved as entries.
//
// Only the newest request may fill the drawer: every request counts up a number, and an answer whose
// number is no longer the newest is dropped (a close counts up too).
import { state } from '../app.js';
import { getLang, t } from '../core/i18n.js';
import { explainInApp, saveExplanation, modeOf } from '../core/explain-host.js';
import { bumpReadScale, applyReadScale, atReadScaleMin, atReadScaleMax } from '../core/readprefs.js';
import { copyText } from '../core/util.js';
import { el, button } from './dom.js';
import { toast } from './shell.js';
import { paragraphsOf, sentencesOf, wordAround, widenToEntry } from './reading-text.js';

/** A press this long without moving explains the word under the finger. */
export const LONG_PRESS_MS = 460;
/** Moving farther than this from the touch point cancels the long press. */
export const LONG_PRESS_SLOP_PX = 10;
const TERM_LINE_CHARS = 40;
const VIBRATE_MS = 8;
const SKELETON_LINES = 3;

let ui = null; // the overlay's elements, built once
let sourceTitle = '';
let current = null; // {text, mode, result}
let requestNo = 0;
let press = null; // {x, y, timer}
let longFired = false;

function build() {
  const root = el('div', 'm-read');
  root.id = 'm-read';
  root.hidden = true;
  const headBar = el('header', 'm-rhead');
  const backBtn = button('nbtn m-back', '‹');
  backBtn.setAttribute('aria-label', t('back'));
  const title = el('h2', 'm-rtitle');
  const smaller = button('nbtn m-smaller', 'A−');
  const larger = button('nbtn m-larger', 'A+');
  headBar.append(backBtn, title, smaller, larger);
  const body = el('div', 'm-rbody');
  const drawer = el('div', 'm-drawer');
  drawer.hidden = true;
  const dhead = el('div', 'm-dhead');
  const src = el('span', 'm-src');
  const dclose = button('m-dclose', '×');
  dclose.setAttribute('aria-label', t('close'));
  dhead.append(src, dclose);
  const term = el('div', 'm-dterm');
  const dbody = el('div', 'm-dbody');
  const dacts = el('div', 'm-dacts');
  const save = button('btn primary m-save');
  const copy = button('btn m-copy');
  dacts.append(save, copy);
  drawer.append(el('div', 'grab'), dhead, term, dbody, dacts);
  root.append(headBar, body, drawer);
  document.body.appendChild(root);

  backBtn.addEventListener('click', closeMobileReader);
  smaller.addEventListener('click', () => scale(-1));
  larger.addEventListener('click', () => scale(1));
  dclose.addEventListener('click', () => { drawer.hidden = true; });
  save.addEventListener('click', saveCurrent);
  copy.addEventListener('click', copyCurrent);
  body.addEventListener('touchstart', onTouchStart, { passive: true });
  body.addEventListener('touchmove', onTouchMove, { passive: true });
  // Browsers hold touchmove back while the finger stays within their own slop region (wider than ours),
  // so the distance is also followed through the pointer events of the same finger.
  body.addEventListener('pointermove', onPointerMove, { passive: true });
  body.addEventListener('touchend', cancelPress);
  body.addEventListener('touchcancel', cancelPress);
  body.addEventListener('click', onTap);
  body.addEventListener('contextmenu', (e) => e.preventDefault());
  ui = { root, title, smaller, larger, body, drawer, src, term, dbody, dacts, save, copy };
}

function scale(dir) {
  bumpReadScale(dir);
  applyReadScale(ui.body);
  updateScaleButtons();
}

function updateScaleButtons() {
  ui.smaller.disabled = atReadScaleMin();
  ui.larger.disabled = atReadScaleMax();
}

/** Shows `text` for reading under `title`; builds the overlay on first use. */
export function openMobileReader(text, title) {
  if (!ui) build();
  sourceTitle = String(title ?? '');
  current = null;
  requestNo += 1;
  ui.drawer.hidden = true;
  ui.title.textContent = sourceTitle || t('readerTitle');
  applyReadScale(ui.body);
  const paras = [];
  for (const p of paragraphsOf(text)) {
    const para = el('p', 'm-para');
    for (const s of sentencesOf(p)) para.appendChild(el('span', 'm-sent', s));
    paras.push(para);
  }
  if (!paras.length) {
    const para = el('p', 'm-para');
    para.appendChild(el('span', 'm-sent', String(text ?? '')));
    paras.push(para);
  }
  ui.body.replaceChildren(...paras);
  updateScaleButtons();
  ui.root.hidden = false;
  document.body.classList.add('m-reading');
  ui.body.scrollTop = 0;
}

export function closeMobileReader() {
  requestNo += 1;
  cancelPress();
  if (!ui) return;
  ui.drawer.hidden = true;
  ui.root.hidden = true;
  document.body.classList.remove('m-reading');
}

// ---- touch ----

function cancelPress() {
  if (press) clearTimeout(press.timer);
  press = null;
}

function onTouchStart(e) {
  if (e.touches.length !== 1) {
    cancelPress();
    return;
  }
  const p = e.touches[0];
  cancelPress();
  longFired = false;
  const at = { x: p.clientX, y: p.clientY };
  press = { ...at, timer: setTimeout(() => onLongPress(at), LONG_PRESS_MS) };
}

function onTouchMove(e) {
  if (!press || e.touches.length !== 1) return;
  const p = e.touches[0];
  if (Math.hypot(p.clientX - press.x, p.clientY - press.y) > LONG_PRESS_SLOP_PX) cancelPress();
}

function onPointerMove(e) {
  if (!press || e.pointerType !== 'touch' || !e.isPrimary) return;
  if (Math.hypot(e.clientX - press.x, e.clientY - press.y) > LONG_PRESS_SLOP_PX) cancelPress();
}

function onLongPress(at) {
  press = null;
  longFired = true;
  const word = wordAtPoint(at.x, at.y);
  if (!word) return;
  try {
    if (typeof navigator.vibrate === 'function') navigator.vibrate(VIBRATE_MS);
  } catch {
    // no vibration here
  }
  ask(word, modeOf(word));
}

function onTap(e) {
  if (longFired) {
    longFired = false;
    return;
  }
  const target = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
  const sent = target && target.closest ? target.closest('.m-sent') : null;
  if (!sent || !ui.body.contains(sent)) return;
  for (const s of ui.body.querySelectorAll('.m-sent.on')) s.classList.remove('on');
  sent.classList.add('on');
  ask(sent.textContent.trim(), 'passage');
}

function caretAt(x, y) {
  if (typeof document.caretRangeFromPoint === 'function') {
    const r = document.caretRangeFromPoint(x, y);
    return r ? { node: r.startContainer, offset: r.startOffset } : null;
  }
  if (typeof document.caretPositionFromPoint === 'function') {
    const p = document.caretPositionFromPoint(x, y);
    return p ? { node: p.offsetNode, offset: p.offset } : null;
  }
  return null;
}

/** The word under a screen point, widened to a stored entry name that covers it; null when none. */
export function wordAtPoint(x, y) {
  const c = caretAt(x, y);
  if (!c || !c.node || c.node.nodeType !== 3 || !ui || !ui.body.contains(c.node)) return null;
  const text = c.node.data;
  const offset = Math.min(c.offset, text.length);
  const word = wordAround(text, offset, getLang());
  if (!word) return null;
  return widenToEntry(text, offset, word, state.terms.map((e) => e.term));
}

// ---- explaining ----

function drawerShow() {
  ui.drawer.hidden = false;
}

function termLine(text) {
  const chars = Array.from(text);
  return chars.length > TERM_LINE_CHARS ? chars.slice(0, TERM_LINE_CHARS).join('') + '…' : text;
}

function showLoading(text) {
  ui.src.textContent = t('explainAsking');
  ui.src.className = 'm-src';
  ui.term.textContent = termLine(text);
  const lines = [];
  for (let i = 0; i < SKELETON_LINES; i++) lines.push(el('div', 'skel'));
  ui.dbody.replaceChildren(...lines);
  ui.dacts.hidden = true;
  drawerShow();
}

function showError(message) {
  ui.src.textContent = message || t('explainFailed');
  ui.src.className = 'm-src err';
  ui.dbody.replaceChildren();
  ui.dacts.hidden = true;
  drawerShow();
}

function part(labelText, text) {
  const box = el('div', 'm-part');
  box.appendChild(el('div', 'm-plabel', labelText));
  box.appendChild(el('div', 'm-ptext', text));
  return box;
}

function showResult(r, text, mode) {
  const passage = mode === 'passage';
  ui.src.textContent = t(r.source === 'local' ? 'explainLocal' : 'explainCloud');
  ui.src.className = r.source === 'local' ? 'm-src local' : 'm-src';
  ui.term.textContent = r.term || text;
  const parts = [];
  if (r.definition) parts.push(part(t(passage ? 'explainWhat' : 'explainDefinition'), r.definition));
  if (r.plain) parts.push(part(t('explainPlain'), r.plain));
  if (r.example) parts.push(part(t(passage ? 'explainKey' : 'explainExample'), r.example));
  ui.dbody.replaceChildren(...parts);
  ui.save.textContent = t('explainSave');
  ui.save.disabled = false;
  ui.copy.textContent = t('explainCopy');
  ui.dacts.hidden = false;
  drawerShow();
}

/** Explains `text` in `mode` (by default what modeOf gives) and shows the answer in the drawer. */
export async function ask(text, mode) {
  const s = String(text ?? '').trim();
  if (!s || !ui) return;
  const no = ++requestNo;
  const m = mode || modeOf(s);
  current = { text: s, mode: m, result: null };
  showLoading(s);
  let r;
  try {
    r = await explainInApp(s, { mode: m, lang: getLang() });
  } catch {
    if (no === requestNo) showError(t('explainFailed'));
    return;
  }
  if (no !== requestNo) return;
  if (!r || !r.ok) {
    showError(r && r.message);
    return;
  }
  const result = { ...r, mode: m };
  current = { text: s, mode: m, result };
  showResult(result, s, m);
}

function saveCurrent() {
  if (!current || !current.result) return;
  const r = saveExplanation({ text: current.text, result: current.result, mode: current.mode, lang: getLang(), source: sourceTitle });
  if (r && r.ok) {
    toast(t('explainSavedToast'));
    ui.save.textContent = t('explainSaved');
    ui.save.disabled = true;
  } else {
    toast(t('explainSaveFailed'));
  }
}

async function copyCurrent() {
  if (!current || !current.result) return;
  const r = current.result;
  const text = [current.text, r.definition, r.plain, r.example].filter((x) => typeof x === 'string' && x.trim() !== '').join('\n\n');
  if (await copyText(text)) toast(t('explainCopied'));
}
