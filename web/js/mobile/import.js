// The phone's import screen: a file (text, DOCX, a PDF with a text layer) or pasted text; the model picks
// candidate terms in a chosen category, the user ticks them (and adds any it missed) and starts one job;
// or the text opens in the reading overlay. The import state lives here while the user comes and goes,
// and is forgotten once a generation starts.
import { state, render, startJob, label } from '../app.js';
import { getLang, t } from '../core/i18n.js';
import { errText } from '../core/errtext.js';
import { addArticle } from '../core/articles.js';
import { readDocument, kindOf } from '../core/docread.js';
import { cutCodePoints } from '../core/util.js';
import { extractTerms } from '../llm/client.js';
import { el, button, byId } from './dom.js';
import { back, toast } from './shell.js';
import { openMobileReader } from './read.js';

/** The files offered: a short list, since some phone browsers show no file at all for unknown types. */
export const ACCEPT = '.txt,.md,.markdown,.json,.csv,.log,.html,.htm,.pdf,.docx,text/*';
/** Extracting and reading need at least this many characters after trimming. */
export const MIN_CHARS = 20;
const STATUS_CHARS = 120;

const fresh = () => ({ article: '', sourceTitle: '', candidates: [], picked: new Set(), busy: false, status: '' });
let S = fresh();

const charCount = (s) => Array.from(String(s ?? '')).length;
const enough = () => charCount(S.article.trim()) >= MIN_CHARS;
const locale = () => (getLang() === 'en' ? 'en-US' : 'zh-CN');

/** Forgets the import state. */
export function closeImport() {
  S = fresh();
}

/** The import state, for the page's own checks. */
export const importState = () => S;

function chosenCategory() {
  const cats = state.categories || [];
  if (!state.ui.composerCategory && cats[0]) state.ui.composerCategory = cats[0].id;
  return cats.find((c) => c.id === state.ui.composerCategory) || cats[0] || null;
}

function baseName(name) {
  const s = String(name ?? '');
  const dot = s.lastIndexOf('.');
  return dot > 0 ? s.slice(0, dot) : s;
}

async function onFile(file) {
  if (!file) return;
  const name = file.name || '';
  if (!kindOf(name)) {
    const dot = name.lastIndexOf('.');
    S.status = t('fileUnsupported', { ext: (dot >= 0 ? name.slice(dot + 1) : name) || '?' });
    renderImport();
    return;
  }
  S.busy = true;
  S.status = t('fileReading', { name });
  renderImport();
  try {
    const doc = await readDocument(file);
    S.article = doc.text;
    S.sourceTitle = baseName(name);
    S.candidates = [];
    S.picked = new Set();
    const loaded = t('fileLoaded', { name, n: charCount(doc.text).toLocaleString(locale()) });
    S.status = doc.warn ? doc.warn + ' · ' + loaded : loaded;
  } catch (e) {
    S.status = cutCodePoints(String((e && e.message) || e), STATUS_CHARS);
  }
  S.busy = false;
  renderImport();
}

/** Asks the model for candidate terms of the chosen category in the article. */
export async function extract() {
  if (S.busy || !enough()) return;
  const cat = chosenCategory();
  if (!cat) return;
  S.busy = true;
  S.status = t('readerExtracting');
  renderImport();
  try {
    const r = await extractTerms({
      article: S.article.trim(), categoryLabel: label(cat), lang: getLang(), config: state.config, secret: state.secret,
    });
    const terms = Array.isArray(r && r.terms) ? r.terms : [];
    if (!terms.length) {
      S.status = t('readerNone');
    } else {
      const names = new Set(state.terms.filter((e) => e.categoryId === cat.id).map((e) => String(e.term).toLowerCase()));
      S.candidates = terms.map((x) => ({
        term: x.term, hint: x.gloss || '', exists: names.has(String(x.term).toLowerCase()), manual: false,
      }));
      S.picked = new Set(S.candidates.map((c, i) => (c.exists ? -1 : i)).filter((i) => i >= 0));
      S.status = '';
    }
  } catch (e) {
    S.status = t('genFailed') + '：' + errText(e);
  }
  S.busy = false;
  render();
}

function addByHand(input) {
  const term = input.value.trim();
  if (!term) return;
  if (S.candidates.some((c) => c.term.toLowerCase() === term.toLowerCase())) {
    toast(t('readerAddDup'));
    input.value = '';
    return;
  }
  S.candidates.push({ term, hint: '', exists: false, manual: true });
  S.picked.add(S.candidates.length - 1);
  input.value = '';
  toast(t('readerAdded'));
  renderImport();
}

function generatePicked() {
  const terms = S.candidates.filter((_, i) => S.picked.has(i)).map((c) => c.term);
  if (!terms.length) return;
  try {
    addArticle({ title: S.sourceTitle || terms[0], url: '', text: S.article, termCount: terms.length });
  } catch (e) {
    console.warn('[mobile] 文章没有存入文章库', e);
  }
  closeImport();
  const job = startJob(terms, state.ui.composerCategory);
  back();
  if (job) toast(t('readerStarted', { n: terms.length }));
}

function filePart() {
  const input = el('input', 'file-in');
  input.type = 'file';
  input.accept = ACCEPT;
  input.hidden = true;
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    input.value = ''; // the same file can be chosen again
    onFile(file);
  });
  const pick = button('btn wide file-pick', '📄 ' + t('filePick'));
  pick.disabled = S.busy;
  pick.addEventListener('click', () => input.click());
  return [input, pick];
}

function withoutCandidates(find, read) {
  const out = [];
  const cat = chosenCategory();
  const chips = el('div', 'cats');
  for (const c of state.categories || []) {
    const on = cat && c.id === cat.id;
    const b = button(on ? 'cat on' : 'cat', label(c));
    b.setAttribute('aria-pressed', String(!!on));
    b.addEventListener('click', () => {
      state.ui.composerCategory = c.id;
      renderImport();
    });
    chips.appendChild(b);
  }
  out.push(chips);
  find.textContent = S.busy ? t('readerExtracting') : t('readerFindIn', { cat: cat ? label(cat) : '' });
  find.addEventListener('click', extract);
  read.textContent = t('readStart');
  read.addEventListener('click', () => {
    if (enough()) openMobileReader(S.article, S.sourceTitle);
  });
  out.push(find, read);
  return out;
}

function withCandidates() {
  const out = [el('p', 'found', t('readerFound', { n: S.candidates.length }))];
  const list = el('div', 'cands');
  S.candidates.forEach((c, i) => {
    const row = el('label', 'cand' + (c.exists ? ' exists' : ''));
    const box = el('input');
    box.type = 'checkbox';
    box.checked = S.picked.has(i);
    box.addEventListener('change', () => {
      if (S.picked.has(i)) S.picked.delete(i);
      else S.picked.add(i);
      renderImport();
    });
    const main = el('span', 'cand-main');
    const name = el('span', 'cand-t', c.term);
    main.appendChild(name);
    if (c.manual) main.appendChild(el('span', 'tag', t('readerManualTag')));
    if (c.hint) main.appendChild(el('span', 'cand-h', c.hint));
    row.append(box, main);
    list.appendChild(row);
  });
  out.push(list);

  out.push(el('div', 'add-title', t('readerAddTitle')));
  const addRow = el('div', 'btnrow paste');
  const input = el('input', 'add-in');
  input.type = 'text';
  input.placeholder = t('readerAddPlaceholder');
  input.autocomplete = 'off';
  input.setAttribute('autocapitalize', 'none');
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      addByHand(input);
    }
  });
  const add = button('btn', t('readerAddBtn'));
  add.addEventListener('click', () => addByHand(input));
  addRow.append(input, add);
  out.push(addRow);

  const all = S.candidates.length > 0 && S.picked.size === S.candidates.length;
  const toggle = button('btn', t(all ? 'deselectAll' : 'selectAll'));
  toggle.addEventListener('click', () => {
    S.picked = all ? new Set() : new Set(S.candidates.map((_, i) => i));
    renderImport();
  });
  const n = S.picked.size;
  const gen = button('btn primary wide', n ? t('generate') + ' ' + n : t('generate'));
  gen.disabled = n === 0;
  gen.addEventListener('click', generatePicked);
  out.push(toggle, gen);
  return out;
}

// The text area stays the same element across redraws (rebuilding it would lose the caret and the
// on-screen keyboard); what lies above and below it is drawn anew.
let frame = null; // {host, top, area, bottom, find, read}

function buildFrame(host) {
  const top = el('div', 'imp-top');
  const area = el('textarea', 'article');
  const bottom = el('div', 'imp-bottom');
  const f = { host, top, area, bottom, find: null, read: null };
  area.addEventListener('input', () => {
    S.article = area.value;
    // An emptied text is no longer the file's: what is pasted next has no file name.
    if (!S.article.trim()) S.sourceTitle = '';
    syncButtons();
  });
  host.replaceChildren(top, area, bottom);
  frame = f;
  return f;
}

// Typing changes only the disabled state of the two buttons, in place.
function syncButtons() {
  if (!frame) return;
  if (frame.find) frame.find.disabled = S.busy || !enough();
  if (frame.read) frame.read.disabled = !enough();
}

export function renderImport() {
  const host = byId('import');
  const title = byId('import-title');
  if (title) title.textContent = t('readerTitle');
  if (!host) return;
  const f = frame && frame.host === host && frame.area.isConnected ? frame : buildFrame(host);
  f.top.replaceChildren(el('p', 'lead', t('readerLead')), ...filePart(), el('div', 'or', t('readerOr')));
  if (f.area.value !== S.article) f.area.value = S.article;
  f.area.placeholder = t('readerPastePlaceholder');
  const parts = [];
  if (S.status) parts.push(el('p', 'status', S.status));
  f.find = null;
  f.read = null;
  if (S.candidates.length) {
    parts.push(...withCandidates());
  } else {
    f.find = button('btn primary wide find');
    f.read = button('btn wide read');
    parts.push(...withoutCandidates(f.find, f.read));
  }
  f.bottom.replaceChildren(...parts);
  syncButtons();
}

export function mountImport() {
  byId('btn-import-back').addEventListener('click', () => back());
}
