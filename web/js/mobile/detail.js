// The detail screen: one entry with its language switch, meta line and chips, its fields as safe Markdown
// with cross-links, the text streamed while it is being generated, editing in place and the more menu.
//
// An open edit keeps its draft (title and fields as typed) in this module, so a redraw in between (a job
// update, a sync) neither loses what was typed nor moves the caret: while the edit form of the draft is on
// screen it is left as it is.
import {
  state, render, select, removeTerm, regenTerm, translateTerm, saveEditedFields, label, live, runner,
  FONT_SCALES, fontScaleIndex,
} from '../app.js';
import { getLang, t } from '../core/i18n.js';
import { findById, fieldsFor, versionLangs, hasVersion, categoryOf } from '../core/state.js';
import { termKey } from '../core/text.js';
import { copyText, formatTime } from '../core/util.js';
import { renderMarkdown } from '../core/markdown.js';
import { buildMatcher, linkify } from '../core/linker.js';
import { el, button, byId } from './dom.js';
import { svgInto } from './icons.js';
import { back, currentScreen, toast, confirmBox, onLeave } from './shell.js';

export const EDIT_FAIL_TOAST_MS = 3200;
const LANG_BUTTONS = [['zh', '中'], ['en', 'EN']];

let editing = false;
let viewLang = null; // null: follow the interface language
let draft = null; // {id, lang, title, fields: {heading: text}}

/** The language the detail shows. */
export const viewedLang = () => viewLang || getLang();
export const isEditing = () => editing;

/** Leaves edit mode and forgets the viewed language (the detail screen left the stack). */
export function closeDetail() {
  editing = false;
  draft = null;
  viewLang = null;
}

const selected = () => findById(state.ui.selectedId);

function liveItem(entry) {
  const job = runner.job || state.job;
  if (!job || !Array.isArray(job.items)) return null;
  const key = termKey(entry.term, entry.categoryId);
  return job.items.find((i) => i.status === 'running' && (i.termId === entry.id || termKey(i.term, i.categoryId) === key)) || null;
}

// The item a job is generating for an entry that does not exist yet: the job's focus, while it waits or
// runs. The detail opened to watch a new entry grow shows it until the entry is written and selected.
function pendingItem() {
  const job = runner.job || state.job;
  if (!job || !Array.isArray(job.items) || job.paused) return null;
  const item = job.items.find((i) => termKey(i.term, i.categoryId) === job.focusKey);
  if (!item || (item.status !== 'running' && item.status !== 'waiting')) return null;
  return item.termId && findById(item.termId) ? null : item;
}

function pendingView(item) {
  const box = el('div', 'd-head');
  box.appendChild(el('h2', 'd-title', item.term));
  box.appendChild(el('div', 'd-meta', label(categoryOf(item.categoryId))));
  const block = el('section', 'fld live');
  block.appendChild(el('div', 'fl', '…'));
  block.appendChild(el('div', 'fb dim', live.get(termKey(item.term, item.categoryId)) || ''));
  return [box, block];
}

function startEdit(entry) {
  const lang = viewedLang();
  const fields = {};
  for (const [h, v] of Object.entries(fieldsFor(entry, lang))) fields[h] = String(v ?? '');
  draft = { id: entry.id, lang, title: entry.term, fields };
  editing = true;
}

function stopEdit() {
  editing = false;
  draft = null;
}

function editable(node, onText) {
  try {
    node.contentEditable = 'plaintext-only';
  } catch {
    node.contentEditable = 'true';
  }
  node.spellcheck = false;
  node.addEventListener('input', () => onText(node.innerText));
}

function head(entry, lang) {
  const box = el('div', 'd-head');
  const title = el('h2', 'd-title', editing ? draft.title : entry.term);
  if (editing) {
    title.classList.add('editing');
    editable(title, (text) => { draft.title = text; });
    // A name is one line.
    title.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') e.preventDefault();
    });
  }
  box.appendChild(title);
  const langs = versionLangs(entry);
  if (langs.length > 1) {
    const sw = el('div', 'lsw');
    for (const [code, text] of LANG_BUTTONS) {
      const b = button(code === lang ? 'on' : '', text);
      b.setAttribute('aria-pressed', String(code === lang));
      b.addEventListener('click', () => {
        viewLang = code === getLang() ? null : code;
        if (editing) stopEdit();
        render();
      });
      sw.appendChild(b);
    }
    box.appendChild(sw);
  }
  const meta = [label(categoryOf(entry.categoryId))];
  if (entry.createdAt) meta.push(t('created', { t: formatTime(entry.createdAt, getLang()) }));
  if (Number(entry.viewCount)) meta.push(t('views', { n: entry.viewCount }));
  box.appendChild(el('div', 'd-meta', meta.join(' · ')));
  return box;
}

function chip(iconName, text, cls = 'chip') {
  const c = el('span', cls);
  if (iconName) {
    const i = el('span', 'chip-ic');
    svgInto(i, iconName);
    c.appendChild(i);
  }
  c.appendChild(el('span', '', text));
  return c;
}

function chips(entry, lang) {
  const out = [];
  const meta = entry.versionMeta && typeof entry.versionMeta === 'object' ? entry.versionMeta[lang] || {} : {};
  const ms = Number.isFinite(meta.ms) ? meta.ms : entry.generationMs;
  if (Number.isFinite(ms)) out.push(chip('clock', (Math.round(ms / 100) / 10).toFixed(1) + ' 秒'));
  const usage = meta.usage || entry.usage;
  const up = Number(usage && usage.prompt_tokens) || 0;
  const down = Number(usage && usage.completion_tokens) || 0;
  if (up || down) out.push(chip('token', '↑' + up + ' ↓' + down));
  if (entry.error) out.push(chip(null, t('failed'), 'chip err'));
  if (!out.length) return null;
  const box = el('div', 'chips');
  box.append(...out);
  return box;
}

function fieldBlocks(entry, lang) {
  const fields = editing ? draft.fields : fieldsFor(entry, lang);
  const names = Object.keys(fields);
  if (!names.length) return [el('p', 'd-empty', t('genFailed'))];
  const matcher = editing ? null : buildMatcher(state.terms, entry.id);
  return names.map((heading) => {
    const block = el('section', 'fld');
    block.appendChild(el('div', 'fl', heading));
    const body = el('div', 'fb');
    body.dataset.field = heading;
    if (editing) {
      body.textContent = fields[heading];
      body.classList.add('editing');
      editable(body, (text) => { draft.fields[heading] = text; });
    } else {
      body.innerHTML = renderMarkdown(fields[heading]);
      linkify(body, matcher);
    }
    block.appendChild(body);
    return block;
  });
}

function liveBlock(entry) {
  const item = liveItem(entry);
  if (!item) return null;
  const block = el('section', 'fld live');
  block.appendChild(el('div', 'fl', '…'));
  block.appendChild(el('div', 'fb dim', live.get(termKey(item.term, item.categoryId)) || ''));
  return block;
}

function actions(entry, lang) {
  if (editing) {
    const cancel = button('btn', t('cancel'));
    cancel.addEventListener('click', () => {
      stopEdit();
      render();
    });
    const save = button('btn primary', t('save'));
    save.addEventListener('click', () => saveEdit(entry.id));
    return [cancel, save];
  }
  const edit = button('btn', t('edit'));
  edit.addEventListener('click', () => {
    startEdit(entry);
    render();
  });
  const regen = button('btn', t('regen'));
  regen.addEventListener('click', () => regenTerm(entry.id, lang));
  return [edit, regen];
}

/** Saves the draft; on a refused save the edit stays open with everything typed still in place. */
export function saveEdit(id) {
  if (!draft || draft.id !== id) return;
  const updates = {};
  for (const [h, v] of Object.entries(draft.fields)) updates[h] = String(v ?? '').trim();
  const r = saveEditedFields(id, updates, draft.lang, String(draft.title ?? '').trim());
  if (!r.ok) {
    if (r.reason === 'duplicate') toast(t('dupTerm', { term: r.term }), EDIT_FAIL_TOAST_MS);
    else if (r.reason === 'empty') toast(t('termNameEmpty'), EDIT_FAIL_TOAST_MS);
    else {
      stopEdit();
      render();
    }
    return;
  }
  stopEdit();
  toast(t('saved'));
  render();
}

export function renderDetail() {
  const body = byId('detail');
  const acts = byId('detail-acts');
  const nav = byId('detail-navtitle');
  if (!body || !acts) return;
  // The text size of the settings screen.
  body.style.setProperty('--read-scale', String(FONT_SCALES[fontScaleIndex()]));
  const entry = selected();
  if (!entry) {
    const pending = pendingItem();
    body.replaceChildren(...(pending ? pendingView(pending) : []));
    body.dataset.editing = '';
    acts.replaceChildren();
    if (nav) nav.textContent = pending ? pending.term : '';
    return;
  }
  if (editing && draft && draft.id !== entry.id) stopEdit();
  if (nav) nav.textContent = entry.term;
  // The edit form of this draft is on screen: leave it, caret and all.
  if (editing && body.dataset.editing === draft.id + '\u0000' + draft.lang) return;
  const lang = editing ? draft.lang : viewedLang();
  const parts = [head(entry, lang)];
  const c = chips(entry, lang);
  if (c) parts.push(c);
  parts.push(...fieldBlocks(entry, lang));
  const l = editing ? null : liveBlock(entry);
  if (l) parts.push(l);
  body.replaceChildren(...parts);
  body.dataset.editing = editing ? draft.id + '\u0000' + draft.lang : '';
  acts.replaceChildren(...actions(entry, lang));
}

// ---- the more menu ----

function copyEntry(entry) {
  const parts = ['# ' + entry.term];
  for (const [h, v] of Object.entries(entry.fields || {})) parts.push('## ' + h + '\n\n' + String(v ?? ''));
  copyText(parts.join('\n\n')).then((ok) => toast(t(ok ? 'copied' : 'copyFailed')));
}

async function deleteEntry(entry) {
  const yes = await confirmBox(t('deleteTitle', { term: entry.term }), t('deleteBody'), t('del'), t('cancel'), true);
  if (!yes) return;
  removeTerm(entry.id);
  toast(t('deleted'));
  back();
}

/** The language a translation of `entry` produces: the one that is not the interface language. */
export const otherLang = () => (getLang() === 'en' ? 'zh' : 'en');

export function openMore() {
  const entry = selected();
  if (!entry) return;
  const scrim = el('div', 'dlg-scrim');
  const menu = el('div', 'dlg menu');
  menu.setAttribute('role', 'menu');
  const close = () => scrim.remove();
  const item = (text, fn, cls = 'btn wide') => {
    const b = button(cls, text);
    b.setAttribute('role', 'menuitem');
    b.addEventListener('click', () => {
      close();
      if (fn) fn();
    });
    menu.appendChild(b);
  };
  const other = otherLang();
  item(t('copy'), () => copyEntry(entry));
  item(t(hasVersion(entry, other) ? 'translated' : 'translate'), () => translateTerm(entry.id, other));
  item(t('del'), () => deleteEntry(entry), 'btn wide danger');
  item(t('cancel'), null);
  scrim.addEventListener('click', (e) => {
    if (e.target === scrim) close();
  });
  scrim.appendChild(menu);
  document.body.appendChild(scrim);
}

export function mountDetail() {
  byId('btn-back').addEventListener('click', () => back());
  byId('btn-more').addEventListener('click', openMore);
  onLeave('detail', closeDetail);
  document.addEventListener('click', (e) => {
    const target = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    const link = target && target.closest ? target.closest('a.term-link') : null;
    if (!link) return;
    e.preventDefault();
    const id = link.getAttribute('data-term-id');
    if (!findById(id)) return;
    stopEdit();
    viewLang = null;
    select(id);
    const body = byId('detail');
    if (body) body.scrollTop = 0;
  });
  window.addEventListener('nv:delta', () => {
    if (currentScreen() === 'detail' && !editing) renderDetail();
  });
}
