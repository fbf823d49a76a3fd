// The right column: search results while a keyword is typed, nothing while the article workbench fills
// the column, the waiting view of the entry being generated, the selected entry with its fields,
// language versions and actions, or its edit form. Fields are whatever headings the entry holds, in their
// stored order; the language switch changes which version is shown (not the interface language), and an
// edit is written into the version being viewed. A failed save keeps the form and everything typed.
// A redraw that changes nothing the entry view shows leaves it in place.
//
// One piece because the entry view, its edit form and the waiting view take turns in the one column and
// share its bookkeeping (the entry shown, the edit draft, the waiting timer, the view last drawn); split,
// each part would have to reset the others' state.
import { state, saveUi, findById, categoryOf, fieldsFor, hasVersion, versionLangs } from '../core/state.js';
import { termKey } from '../core/text.js';
import { t, getLang, localeTag } from '../core/i18n.js';
import { fieldLabel, fieldKeyOf } from '../core/fields.js';
import { renderMarkdown } from '../core/markdown.js';
import { linkify, listenForTermLinks, linkIndex, matcherOf } from '../core/linker.js';
import { formatTime, formatDuration, copyText, hasOwn } from '../core/util.js';
import { isAccurateUsage } from '../llm/client.js';
import {
  render, register, select, removeTerm, saveEditedFields, setCategoryOf, backToList, label,
  fontScaleIndex, setFontScale, FONT_SCALES, FONT_SCALE_LABELS, regenTerm, translateTerm, live,
} from '../app.js';
import { detailT } from './i18n.detail.js';
import { catColor, catIcon } from './icons.js';
import { openMenu, confirmDialog } from './overlay.js';
import { toast } from './toast.js';
import { el, button, addIcon } from './dom.js';
import { buildSearchView } from './search.js';
import { buildHome, animateHome } from './home.js';

// Fields edited in a one-line input; every other field (and a heading without a key) gets a text area.
const SHORT_FIELDS = new Set(['fIpa', 'fPos', 'fFull', 'fZh', 'fEco', 'fColloc', 'fSource']);
const SKELETON = ['92%', '78%', '86%', '54%'];
const STATUS_EVERY_MS = 1000;
const LAST_STEP = FONT_SCALES.length - 1;

// ---- module state ----

let editing = false;
let editingId = null;
let shownId = null;
/** Unsaved form contents: { id, lang, term, fields: heading → text, focus: {id, start, end} | null }. */
let editDraft = null;

/** The waiting view: the item it shows, when it started, the last streamed text and the status timer. */
const wait = { key: null, start: 0, raw: '', timer: 0, node: null };

const viewedLang = () => state.ui.viewLang || getLang();
const composerHost = () => document.getElementById('composer');
const LANG_BUTTON = { zh: '中', en: 'EN' };

function hideComposer() {
  const c = composerHost();
  if (!c) return;
  c.hidden = true;
  c.style.display = 'none';
}

// ---- streamed text ----

const THINK_PAIRS = /<(think|thinking|reasoning|reflection)\b[^>]*>[\s\S]*?<\/\1\s*>/gi;
const THINK_OPEN = /<(?:think|thinking|reasoning)\b[^>]*>[\s\S]*$/i;

/**
 * The streamed text as a reader would see it: no thinking blocks, starting at the first section heading,
 * without heading marks, bold marks and backquotes, trimmed. Only its length is shown.
 */
export function cleanStream(raw) {
  let s = String(raw ?? '').replace(THINK_PAIRS, '').replace(THINK_OPEN, '');
  const at = s.indexOf('### ');
  if (at > 0) s = s.slice(at);
  return s.replace(/^[ \t]*#+[ \t]*/gm, '').replace(/\*\*/g, '').replace(/`/g, '').trim();
}

function statusText() {
  const secs = Math.max(0, Math.round((Date.now() - wait.start) / 1000));
  const n = cleanStream(wait.raw).length;
  // The fixed pieces are the same in both interface languages.
  return n > 0 ? `${t('generating')} 已输出 ${n} 字 · ${secs}s` : `${t('thinking')} · ${secs}s`;
}

function writeStatus() {
  let node = wait.node;
  if (!node || !node.isConnected) {
    const line = document.getElementById('live-status');
    if (!line) return false;
    node = line.firstChild && line.firstChild.nodeType === 3 ? line.firstChild : line.appendChild(document.createTextNode(''));
    wait.node = node;
  }
  node.data = statusText();
  return true;
}

function stopWaitTimer() {
  if (wait.timer) clearInterval(wait.timer);
  wait.timer = 0;
  wait.node = null;
}

/**
 * The stream-status line of the waiting view: `raw`, when given, becomes the running item's streamed text;
 * then the line's one text node is rewritten (nothing else on the page is redrawn).
 * @param {string} [raw]
 */
export function updateStreamStatus(raw) {
  if (typeof raw === 'string') wait.raw = raw;
  if (typeof document === 'undefined') return;
  writeStatus();
}

function drawWaiting(host, item, key) {
  // The elapsed time counts from the first drawing of this item; a redraw for something else keeps it.
  if (wait.key !== key) {
    wait.key = key;
    wait.start = Date.now();
  }
  wait.raw = live.get(key) || '';
  const view = el('div', 'detail streaming');
  view.style.setProperty('--read-scale', String(readScale()));
  view.appendChild(el('h1', 'detail-title', item.term));
  view.appendChild(el('div', 'detail-meta', label(categoryOf(item.categoryId)) + ' · ' + t('generating')));
  const sk = el('div', 'skeleton');
  for (const w of SKELETON) {
    const bar = el('div', 'sk-bar');
    bar.style.width = w;
    sk.appendChild(bar);
  }
  const status = el('div', 'stream-status');
  status.id = 'live-status';
  status.setAttribute('aria-live', 'off');
  sk.appendChild(status);
  view.appendChild(sk);
  view.appendChild(el('p', 'hint', t('firstRunHint')));
  host.appendChild(view);
  writeStatus();
  wait.timer = setInterval(() => {
    if (!writeStatus()) stopWaitTimer();
  }, STATUS_EVERY_MS);
}

// ---- reading scale ----

function readScale() {
  const v = FONT_SCALES[fontScaleIndex()];
  return typeof v === 'number' && Number.isFinite(v) ? v : 1;
}

function fontControl() {
  const step = fontScaleIndex();
  const box = el('div', 'fontscale');
  const minus = button('fsbtn', '−');
  minus.title = t('fontSmaller');
  minus.disabled = step <= 0;
  const dots = el('span', 'fsdots');
  dots.title = t('fontSize') + '：' + FONT_SCALE_LABELS[step];
  for (let i = 0; i <= LAST_STEP; i++) dots.appendChild(el('i', i <= step ? 'on' : ''));
  const plus = button('fsbtn', '+');
  plus.title = t('fontBigger');
  plus.disabled = step >= LAST_STEP;
  // Each click reads the step at that moment, so quick clicks move one step each.
  minus.addEventListener('click', () => {
    setFontScale(fontScaleIndex() - 1);
    renderDetail();
  });
  plus.addEventListener('click', () => {
    setFontScale(fontScaleIndex() + 1);
    renderDetail();
  });
  box.append(minus, dots, plus);
  return box;
}

// ---- view mode ----

function sourceFieldOf(fields) {
  for (const [heading, text] of Object.entries(fields)) {
    if (fieldKeyOf(heading) === 'fSource' && typeof text === 'string' && text.trim() !== '') return heading;
  }
  return null;
}

function categoryChip(entry) {
  const cat = categoryOf(entry.categoryId);
  const chip = button('cat-chip');
  chip.setAttribute('aria-haspopup', 'menu');
  const sw = el('span', 'combo-swatch');
  sw.style.background = catColor(entry.categoryId);
  chip.appendChild(sw);
  addIcon(chip, catIcon(entry.categoryId));
  chip.appendChild(el('span', '', label(cat)));
  addIcon(chip, 'caretDown');
  chip.addEventListener('click', () => {
    openMenu(chip, state.categories.map((c) => ({
      label: label(c),
      icon: catIcon(c.id),
      checked: c.id === entry.categoryId,
      run: () => {
        const r = setCategoryOf(entry.id, c.id);
        if (!r.ok && r.reason === 'duplicate') toast(t('dupTerm', { term: entry.term }), 3200);
      },
    })));
  });
  return chip;
}

function statsRow(entry, lang) {
  const meta = (entry.versionMeta && typeof entry.versionMeta === 'object' && entry.versionMeta[lang]) || {};
  const row = el('div', 'detail-stats');

  const time = addIcon(el('span', 'stat'), 'clock');
  const ms = typeof meta.ms === 'number' ? meta.ms : entry.generationMs;
  time.appendChild(el('span', '', (meta.origin === 'translated' ? t('transTime') : t('genTime')) + ' ' + formatDuration(ms, getLang())));
  row.appendChild(time);

  const usage = meta.usage || entry.usage || null;
  const chip = addIcon(el('span', 'stat'), 'token');
  chip.title = t('usageNote');
  const total = usage && typeof usage.total_tokens === 'number' ? usage.total_tokens : null;
  if (total === null) {
    chip.appendChild(el('span', '', t('tokens') + ' —'));
  } else {
    chip.appendChild(el('span', '', t('tokens') + ' ' + total.toLocaleString(localeTag())));
    if (usage.cached) chip.appendChild(el('span', 'tag-mini', t('cached')));
    else if (isAccurateUsage(usage)) chip.appendChild(el('span', 'tag-ok', t('accurate')));
    else chip.appendChild(el('span', 'tag-warn', t('partial')));
    const p = usage.prompt_tokens;
    const c = usage.completion_tokens;
    if (p != null && c != null) chip.appendChild(el('span', '', '↑' + p + ' ↓' + c));
  }
  row.appendChild(chip);
  return row;
}

function copyEntry(entry, lang) {
  const pieces = [];
  for (const [heading, text] of Object.entries(fieldsFor(entry, lang))) {
    if (typeof text !== 'string' || text.trim() === '') continue;
    pieces.push('## ' + fieldLabel(heading) + '\n\n' + text.trim());
  }
  const all = '# ' + entry.term + (pieces.length ? '\n\n' + pieces.join('\n\n') : '');
  copyText(all).then((ok) => toast(ok ? t('copied') : t('copyFailed'), ok ? 2000 : 3200));
}

function confirmDelete(entry) {
  confirmDialog({
    title: t('deleteTitle', { term: entry.term }),
    body: t('deleteBody'),
    confirmText: t('del'),
    cancelText: t('cancel'),
    danger: true,
  }).then((yes) => {
    if (!yes) return;
    removeTerm(entry.id);
    toast(t('deleted'));
  });
}

function body(entry, lang, links) {
  const box = el('div', 'detail-body');
  const primary = entry.fields && typeof entry.fields === 'object' ? entry.fields : {};
  if (entry.error && Object.keys(primary).length === 0) {
    const msg = entry.error === 'no_template' ? t('errNoTemplate') : String(entry.error);
    box.appendChild(el('div', 'field-error', '⚠ ' + t('genFailed') + '：' + msg));
    return box;
  }
  const ui = getLang();
  if (!hasVersion(entry, ui)) {
    const hint = el('div', 'lang-hint');
    hint.appendChild(el('span', '', t('otherVersionHint', { lang: t(entry.lang === 'en' ? 'langEn' : 'langZh') })));
    const busy = state.ui.translating === entry.id;
    const go = button('btn btn-line', busy ? t('translating') : t('translateAction', { lang: t(ui === 'en' ? 'langEn' : 'langZh') }));
    go.disabled = busy;
    go.addEventListener('click', () => translateTerm(entry.id));
    hint.appendChild(go);
    box.appendChild(hint);
  }
  const fields = fieldsFor(entry, lang);
  const source = sourceFieldOf(fields);
  const matcher = matcherOf(links, entry.id);
  for (const [heading, text] of Object.entries(fields)) {
    if (heading === source || typeof text !== 'string' || text.trim() === '') continue;
    const field = el('div', 'field');
    field.appendChild(el('div', 'field-label', fieldLabel(heading)));
    const fb = el('div', 'field-body');
    fb.setAttribute('data-field', heading);
    // The renderer escapes everything and emits only its own elements.
    fb.innerHTML = renderMarkdown(text);
    linkify(fb, matcher, document);
    field.appendChild(fb);
    box.appendChild(field);
  }
  return box;
}

function isStreaming(entry) {
  const job = state.job;
  return !!(job && Array.isArray(job.items) && job.items.some((i) => i && i.status === 'running' && i.termId === entry.id));
}

function drawView(host, entry, lang, links) {
  const streaming = isStreaming(entry);
  const view = el('div', 'detail' + (streaming ? ' streaming' : ''));
  view.style.setProperty('--read-scale', String(readScale()));

  const back = addIcon(button('m-back'), 'caretLeft');
  back.setAttribute('aria-label', t('back'));
  back.appendChild(el('span', '', detailT('detailAllTerms')));
  back.addEventListener('click', () => backToList());
  view.appendChild(back);

  const head = el('div', 'detail-head');
  const top = el('div', 'detail-head-top');
  const title = el('h1', 'detail-title', entry.term);
  title.title = entry.term;
  top.append(title, fontControl());
  head.appendChild(top);
  const meta = el('div', 'detail-meta');
  meta.appendChild(el('span', '', t('created', { t: formatTime(entry.createdAt, getLang()) })));
  meta.appendChild(el('span', '', t('lastViewed', { t: formatTime(entry.lastViewedAt || entry.updatedAt, getLang()) })));
  meta.appendChild(el('span', '', t('views', { n: Number(entry.viewCount) || 0 })));
  head.appendChild(meta);
  view.appendChild(head);

  const tools = el('div', 'detail-toolrow');
  const langs = versionLangs(entry);
  if (langs.length > 1) {
    const sw = el('div', 'lang-switch');
    for (const l of langs) {
      const b = button('lang-btn' + (l === lang ? ' on' : ''), LANG_BUTTON[l] || String(l).toUpperCase());
      b.addEventListener('click', () => {
        // Not saved: selecting another entry or changing the interface language resets it.
        state.ui.viewLang = l === getLang() ? null : l;
        renderDetail();
      });
      sw.appendChild(b);
    }
    tools.appendChild(sw);
  }
  tools.appendChild(categoryChip(entry));
  const fields = fieldsFor(entry, lang);
  const source = sourceFieldOf(fields);
  if (source) {
    const chip = el('span', 'detail-source', detailT('detailFrom', { source: fields[source] }));
    chip.title = fields[source];
    tools.appendChild(chip);
  }
  view.appendChild(tools);
  view.appendChild(statsRow(entry, lang));
  view.appendChild(body(entry, lang, links));

  const actions = el('div', 'detail-actions');
  const edit = addIcon(button('btn btn-primary'), 'edit');
  edit.appendChild(el('span', '', t('edit')));
  edit.addEventListener('click', () => {
    editing = true;
    editingId = entry.id;
    editDraft = null;
    renderDetail();
  });
  const regen = addIcon(button('btn btn-line'), 'refresh');
  regen.appendChild(el('span', '', t('regen')));
  regen.addEventListener('click', () => regenTerm(entry.id, lang));
  const copy = addIcon(button('btn btn-line'), 'copy');
  copy.appendChild(el('span', '', t('copy')));
  copy.addEventListener('click', () => copyEntry(entry, lang));
  const del = addIcon(button('btn btn-danger'), 'trash');
  del.appendChild(el('span', '', t('del')));
  del.addEventListener('click', () => confirmDelete(entry));
  actions.append(edit, regen, copy, del);
  view.appendChild(actions);

  host.appendChild(view);
}

// ---- edit mode ----

function takeDraft() {
  const form = document.getElementById('edit-form');
  if (!form) return;
  const name = form.querySelector('#edit-term');
  const fields = {};
  for (const c of form.querySelectorAll('[data-field]')) fields[c.getAttribute('data-field')] = c.value;
  const a = document.activeElement;
  const focus = a && form.contains(a) && a.id && typeof a.selectionStart === 'number'
    ? { id: a.id, start: a.selectionStart, end: a.selectionEnd }
    : null;
  editDraft = { id: editingId, lang: viewedLang(), term: name ? name.value : undefined, fields, focus };
}

function showEditError(form, text) {
  const line = form.querySelector('#edit-term-err');
  if (line) {
    line.textContent = text;
    line.hidden = false;
  } else {
    toast(text, 3200);
  }
  const name = form.querySelector('#edit-term');
  if (name) name.focus();
}

function saveEdit(form, entry, lang) {
  const updates = {};
  for (const c of form.querySelectorAll('[data-field]')) updates[c.getAttribute('data-field')] = c.value.trim();
  const name = form.querySelector('#edit-term');
  const newTerm = name ? name.value.trim() : undefined;
  // Edit mode ends before the save redraws the page; a refused save changes nothing and redraws nothing,
  // so the form stays as it is and edit mode comes back.
  const draft = editDraft;
  editing = false;
  editDraft = null;
  const r = saveEditedFields(entry.id, updates, lang, newTerm);
  if (!r.ok) {
    editing = true;
    editDraft = draft;
    const text = r.reason === 'duplicate' ? detailT('detailErrDup') : r.reason === 'empty' ? t('termNameEmpty') : t('genFailed');
    showEditError(form, text);
    return;
  }
  toast(t('saved'));
  render();
}

function drawEdit(host, entry, lang) {
  const draft = editDraft && editDraft.id === entry.id && editDraft.lang === lang ? editDraft : null;
  const view = el('div', 'detail');
  view.style.setProperty('--read-scale', String(readScale()));
  const form = el('form', 'edit-form');
  form.id = 'edit-form';
  form.noValidate = true;
  // Enter in a one-line field submits nothing: saving is the button's.
  form.addEventListener('submit', (e) => e.preventDefault());

  form.appendChild(el('h1', 'detail-title editing', detailT('detailEditTitle')));
  form.appendChild(el('p', 'edit-note', detailT('detailEditNote')));

  const nameBox = el('div', 'edit-field');
  const nameLabel = el('label', '', detailT('detailEntryLabel'));
  nameLabel.htmlFor = 'edit-term';
  const name = el('input', 'input');
  name.id = 'edit-term';
  name.type = 'text';
  name.spellcheck = false;
  name.autocomplete = 'off';
  name.value = draft && typeof draft.term === 'string' ? draft.term : entry.term;
  const err = el('div', 'err-text');
  err.id = 'edit-term-err';
  err.setAttribute('role', 'alert');
  err.hidden = true;
  nameBox.append(nameLabel, name, err);
  form.appendChild(nameBox);

  let n = 0;
  for (const [heading, text] of Object.entries(fieldsFor(entry, lang))) {
    n += 1;
    const box = el('div', 'edit-field');
    const id = 'edit-field-' + n;
    const lab = el('label', '', fieldLabel(heading));
    lab.htmlFor = id;
    const short = SHORT_FIELDS.has(fieldKeyOf(heading));
    const control = short ? el('input', 'input') : el('textarea', 'textarea');
    if (short) control.type = 'text';
    else control.rows = 4;
    control.id = id;
    control.spellcheck = false;
    control.setAttribute('data-field', heading);
    const own = draft && hasOwn(draft.fields, heading);
    control.value = own ? draft.fields[heading] : text == null ? '' : String(text);
    box.append(lab, control);
    form.appendChild(box);
  }

  const bar = el('div', 'detail-toolbar');
  const save = addIcon(button('btn btn-primary'), 'save');
  save.appendChild(el('span', '', detailT('detailSaveEdit')));
  save.addEventListener('click', () => saveEdit(form, entry, lang));
  const cancel = button('btn btn-ghost', t('cancel'));
  cancel.addEventListener('click', () => {
    editing = false;
    editDraft = null;
    render();
  });
  bar.append(save, cancel);
  form.appendChild(bar);
  view.appendChild(form);
  host.appendChild(view);

  // The control that had the focus before the redraw gets it back, with its selection.
  const f = draft && draft.focus;
  const target = f ? form.querySelector('#' + f.id) : null;
  if (target) {
    target.focus({ preventScroll: true });
    try {
      target.setSelectionRange(f.start, f.end);
    } catch {
      /* a control without a selection */
    }
  }
}

// ---- drawing ----

// The entry view last drawn: its element and what it was drawn from; null once anything else is drawn.
let drawn = null;

// What the entry view shows: the entry's members, and of the rest of the state the languages, the reading
// scale, the category's name, the job and translation marks, the shown times (which follow the day) and
// the name index of the cross-links (by identity).
function viewInputs(entry, lang) {
  return {
    links: linkIndex(state.terms),
    key: JSON.stringify([entry, lang, getLang(), fontScaleIndex(), label(categoryOf(entry.categoryId)), isStreaming(entry),
      state.ui.translating === entry.id, formatTime(entry.createdAt, getLang()), formatTime(entry.lastViewedAt || entry.updatedAt, getLang())]),
  };
}

function sameView(host, entry, from) {
  const d = drawn;
  return !!d && d.host === host && d.entry === entry && d.key === from.key && d.links === from.links &&
    host.childNodes.length === 1 && host.firstChild === d.node;
}

/**
 * Draws the right column from the state. The entry view is drawn again only when something it shows
 * changed; otherwise it stays as it is, with its reading position, text selection and focus.
 */
export function renderDetail() {
  const host = typeof document !== 'undefined' ? document.getElementById('result') : null;
  if (!host) return;
  if (editing) takeDraft();

  const composer = composerHost();
  if (String(state.ui.keyword ?? '').trim()) {
    if (state.ui.view === 'reader') {
      state.ui.view = null;
      saveUi();
    }
    hideComposer();
    stopWaitTimer();
    drawn = null;
    host.hidden = false;
    host.replaceChildren(buildSearchView());
    return;
  }
  if (composer) composer.style.display = '';

  if (state.ui.view === 'reader') {
    stopWaitTimer();
    drawn = null;
    host.hidden = true;
    return;
  }

  host.hidden = false;
  stopWaitTimer();

  const selected = state.ui.selectedId != null ? findById(state.ui.selectedId) : null;
  const job = state.job;
  const running = job && Array.isArray(job.items) ? job.items.find((i) => i && i.status === 'running') : null;
  if (running) {
    const key = termKey(running.term, running.categoryId);
    if (!selected || termKey(selected.term, selected.categoryId) === key || job.focusKey === key) {
      drawn = null;
      host.replaceChildren();
      drawWaiting(host, running, key);
      return;
    }
  }
  wait.key = null;

  // Nothing selected (or the id names no entry): the home panel, counting up.
  if (!selected) {
    drawn = null;
    host.replaceChildren();
    host.appendChild(buildHome());
    animateHome(host);
    return;
  }

  if (selected.id !== editingId) {
    editing = false;
    editDraft = null;
    editingId = selected.id;
  }
  const lang = viewedLang();
  if (editing) {
    drawn = null;
    host.replaceChildren();
    hideComposer();
    drawEdit(host, selected, lang);
  } else {
    const from = viewInputs(selected, lang);
    if (!sameView(host, selected, from)) {
      host.replaceChildren();
      drawView(host, selected, lang, from.links);
      drawn = { host, entry: selected, node: host.firstChild, key: from.key, links: from.links };
    }
  }
  // Another entry opens at its top; a redraw of the same entry keeps the reading position. The scroll is
  // set before the next frame, when the page is laid out anyway.
  if (selected.id !== shownId) {
    shownId = selected.id;
    requestAnimationFrame(() => {
      const pane = document.getElementById('pane-scroll');
      if (pane && pane.scrollTop !== 0) pane.scrollTop = 0;
    });
  }
}

/**
 * Lays the entry view out once while the page is idle, in a hidden, inert copy of the result pane that
 * goes again at once: the engine then has the view's styles, fonts and code ready, and the first entry
 * opened only draws. Draws the first entry that has fields (nothing without one) and changes no state.
 */
export function prepareDetail() {
  if (typeof document === 'undefined') return;
  const real = document.getElementById('result');
  const entry = state.terms.find((e) => e && e.fields && typeof e.fields === 'object' && Object.keys(e.fields).length);
  if (!real || !real.parentNode || !entry) return;
  const ghost = document.createElement('div');
  ghost.className = real.className;
  ghost.setAttribute('aria-hidden', 'true');
  ghost.inert = true;
  ghost.style.cssText = 'position:absolute;left:0;top:0;width:100%;visibility:hidden;pointer-events:none';
  real.parentNode.appendChild(ghost);
  try {
    drawView(ghost, entry, viewedLang(), linkIndex(state.terms));
    ghost.getBoundingClientRect();
  } finally {
    ghost.remove();
  }
}

if (typeof document !== 'undefined') listenForTermLinks(document, (id) => select(id));

register(renderDetail);
