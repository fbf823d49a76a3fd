// The article workbench of the desktop face, in the right column (`#reader`) instead of a layer above it:
// an article comes in (pasted, fetched through the relay, or read from a dropped or picked document), the
// model lists its terms worth keeping, the user ticks some and starts one generation job for them; or
// the user reads the article in the reading view, where terms are marked and any selection can be asked
// about or collected to be explained together. The state lives in this module for as long as the page
// runs; opening an entry only hides it. Fetched pages, documents and model output go in as text only.
//
// The Ask popover and the explain-together panel (and, through them, the explain host) are loaded on
// first use, so that a module that fails to load leaves the workbench alone.
import { state, saveUi } from '../core/state.js';
import { getLang, t } from '../core/i18n.js';
import { errText } from '../core/errtext.js';
import { hasChannel, invoke, errorText } from '../core/bridge.js';
import { addArticle, getArticle, removeArticle } from '../core/articles.js';
import { readDocument, kindOf, ACCEPT } from '../core/docread.js';
import { applyReadScale, bumpReadScale, atReadScaleMin, atReadScaleMax } from '../core/readprefs.js';
import { extractTerms, fetchArticle, fetchUsage, MAX_ARTICLE_CHARS } from '../llm/client.js';
import { generateFromText } from '../llm/generate.js';
import { render, register, select, label } from '../app.js';
import { tr } from './i18n.reader.js';
import { icon } from './icons.js';
import { el } from './dom.js';
import { toast } from './toast.js';
import { openMenu, confirmDialog } from './overlay.js';

/** At most this many ticked candidates, so at most this many terms per generation job. */
export const MAX_PICK = 12;
export const PICK_CHOICES = Object.freeze([8, 12, 20]);
export const FETCH_LIMIT_MS = 30000;
export const DRAFT_DELAY_MS = 600;
export const MAX_COLLECT = 8;
export const MAX_COLLECT_CHARS = 4000;
export const MAX_SELECTION = 2000;
const HIGHLIGHT = 'vesko-picked';
const RAG_FILE_FALLBACK = 'Vesko-article';

// ---- workbench state ----

let phase = 'input';
let article = '';
let plainText = '';
let layoutText = '';
let preserveLines = false;
let layoutMode = true;
let candidates = [];
let picked = new Set();
let busy = false;
let fetching = false;
let status = null; // { text, err }
let maxPick = 12;
let currentUrl = '';
let currentTitle = '';
let currentArticleId = null;
let lastExtract = null; // { tokens, ms }
let usage = null;
let urlDraft = '';
let savedToRag = false;
let savedScroll = null;
let resetScroll = false;
let resumeReader = false;
let draftTimer = null;
let ragReady = false;
let ragProbed = false;
let dropWired = false;

// ---- reading view state ----

let collected = []; // { id, text, mode, ranges }
let readSource = '';
let pill = null; // { wrap, teardown }

// ---- helpers ----


function btn(cls, text, iconName) {
  const b = el('button', cls);
  b.type = 'button';
  if (iconName) b.insertAdjacentHTML('beforeend', icon(iconName));
  if (text !== undefined && text !== null) b.appendChild(el('span', '', text));
  return b;
}

function setLabel(b, text) {
  const span = b.querySelector('span');
  if (span) span.textContent = text;
  else b.textContent = text;
}

const host = () => (typeof document !== 'undefined' ? document.getElementById('reader') : null);
const num = (n) => Number(n || 0).toLocaleString(getLang() === 'en' ? 'en-US' : 'zh-CN');
const lower = (s) => String(s ?? '').toLowerCase();
const squash = (s) => String(s ?? '').replace(/\s+/g, ' ');

// Lower case without changing the length, so that offsets into it are offsets into the original.
function lowerSameLength(s) {
  const l = s.toLowerCase();
  if (l.length === s.length) return l;
  let out = '';
  for (const ch of s) {
    const c = ch.toLowerCase();
    out += c.length === ch.length ? c : ch;
  }
  return out;
}

function currentCategory() {
  const cats = state.categories || [];
  return cats.find((c) => c.id === state.ui.composerCategory) || cats[0] || null;
}

/** An entry with this name (any letter case) in the category. */
function existsIn(term, categoryId) {
  const name = lower(term);
  return state.terms.some((e) => e && typeof e.term === 'string' && e.term.toLowerCase() === name && e.categoryId === categoryId);
}

/** "term" or "passage" for a selected text (the explain host's rule). */
export function modeOf(text) {
  const s = String(text ?? '').trim();
  if (s === '') return 'term';
  if (/[。！？；，、：．.!?;,]/u.test(s)) return 'passage';
  if ((s.match(/[\u4E00-\u9FFF]/gu) || []).length > 30) return 'passage';
  if (s.split(/\s+/u).length > 5 || s.length > 60) return 'passage';
  return 'term';
}

// ---- the popover and the panel, loaded on first use ----

let popMod = null;
let batchMod = null;

function loadPop() {
  return import('./explain-pop.js').then((m) => (popMod = m));
}

function loadBatch() {
  return import('./explain-batch.js').then((m) => (batchMod = m));
}

function closePopovers() {
  try {
    if (popMod) popMod.closeExplainPop();
    if (batchMod) batchMod.closeBatchPanel();
  } catch (e) {
    console.error('[reader] closing the explain views failed', e);
  }
}

// Closes what belongs to one phase: the popover, the panel, the pill and the collection.
function leavePhase() {
  closePopovers();
  removePill();
  collected = [];
  paintHighlight();
}

function cancelDraft() {
  if (draftTimer) clearTimeout(draftTimer);
  draftTimer = null;
}

// ---- open, close, phases ----

// What a text in the workbench gathers while it is worked on: candidates, picks, status, the last
// extraction, the export mark, the scroll place and the typed address. A new or another text starts without.
function clearWork() {
  layoutMode = true;
  candidates = [];
  picked = new Set();
  status = null;
  lastExtract = null;
  savedToRag = false;
  savedScroll = null;
  resetScroll = true;
  resumeReader = false;
  urlDraft = '';
}

/** Shows the workbench with a fresh state in the input phase; the text typed before comes back. */
export function openReader() {
  const ui = state.ui;
  ui.view = 'reader';
  ui.activeArticleId = null;
  currentArticleId = null;
  currentUrl = '';
  currentTitle = '';
  layoutText = '';
  plainText = '';
  preserveLines = false;
  phase = 'input';
  busy = false;
  fetching = false;
  clearWork();
  leavePhase();
  article = typeof ui.readerDraft === 'string' ? ui.readerDraft : '';
  saveUi();
  render();
  loadUsage();
}

/** Leaves the workbench and forgets the typed text. */
export function closeReader() {
  leavePhase();
  cancelDraft();
  const ui = state.ui;
  ui.view = null;
  ui.activeArticleId = null;
  ui.readerDraft = '';
  resetScroll = true;
  saveUi();
  render();
  renderCollectBar();
}

function goPhase(next) {
  leavePhase();
  phase = next;
  if (next !== 'input') status = null;
  savedScroll = null;
  resetScroll = true;
  render();
}

// Back to the input phase without a redraw (a file load draws once itself).
function toInput() {
  if (phase === 'input') return;
  leavePhase();
  phase = 'input';
  savedScroll = null;
  resetScroll = true;
}

/** Shows a stored article in the reading phase, or returns to the state it already has. */
export function openArticle(id) {
  const a = getArticle(id);
  if (!a) return;
  const ui = state.ui;
  if (currentArticleId === id && article !== '') {
    resumeReader = true;
    ui.view = 'reader';
    ui.activeArticleId = id;
    saveUi();
    render();
    return;
  }
  leavePhase();
  const s = (v) => (typeof v === 'string' ? v : '');
  phase = 'reading';
  article = s(a.text);
  layoutText = s(a.layoutText);
  plainText = s(a.plainText) || article;
  preserveLines = a.preserveLines === true;
  clearWork();
  currentUrl = s(a.url);
  currentTitle = s(a.title);
  currentArticleId = a.id;
  ui.view = 'reader';
  ui.activeArticleId = a.id;
  saveUi();
  render();
  if (!usage) loadUsage();
}

// ---- rendering ----

function scrollerOf(h) {
  return h.querySelector('.read-body, .reader-src-body') || h.closest('.pane-scroll');
}

function restoreScroll(h) {
  if (savedScroll === null) return;
  const top = savedScroll;
  savedScroll = null;
  const set = () => {
    const s = scrollerOf(h);
    if (s) s.scrollTop = top;
  };
  requestAnimationFrame(set);
  setTimeout(set, 80);
}

/** The workbench's renderer: hides it, resumes it, or rebuilds the current phase. */
export function renderReader() {
  const h = host();
  if (!h) return;
  const inner = h.closest('.pane-inner');
  const outer = h.closest('.pane-scroll');
  const shown = state.ui.view === 'reader';

  if (!shown) {
    if (!h.hidden && h.firstChild) {
      const s = scrollerOf(h);
      savedScroll = s ? s.scrollTop : null;
    }
    h.hidden = true;
    for (const c of [inner, outer]) if (c) c.classList.remove('reader-open', 'reading-open');
    resumeReader = false;
    removePill();
    renderCollectBar();
    return;
  }

  h.hidden = false;
  for (const c of [inner, outer]) {
    if (!c) continue;
    c.classList.add('reader-open');
    c.classList.toggle('reading-open', phase === 'reading');
  }

  if (resumeReader && h.firstChild) {
    resumeReader = false;
    renderCollectBar();
    restoreScroll(h);
    return;
  }
  resumeReader = false;

  const active = document.activeElement;
  const focusId = active && h.contains(active) && ['reader-text', 'reader-url', 'reader-add-input'].includes(active.id) ? active.id : null;
  const caret = focusId && typeof active.selectionStart === 'number' ? [active.selectionStart, active.selectionEnd] : null;

  if (h.firstChild) {
    if (resetScroll) {
      savedScroll = 0;
      resetScroll = false;
    } else {
      const s = scrollerOf(h);
      savedScroll = s ? s.scrollTop : null;
    }
  } else {
    resetScroll = false;
  }

  const root = el('div', 'reader');
  root.appendChild(navRow());
  root.appendChild(leadRow());
  let readBody = null;
  if (phase === 'input') root.appendChild(inputBody());
  else if (phase === 'picking') root.appendChild(pickingBody());
  else {
    const view = readingView();
    readBody = view.body;
    root.appendChild(view.wrap);
  }
  if (phase !== 'input' && status) root.appendChild(statusLine());
  h.replaceChildren(root);

  wireDropZone(h);
  if (phase === 'picking') fillPicks();
  if (phase === 'reading' && readBody) reanchor(readBody);

  renderCollectBar();
  restoreScroll(h);

  if (focusId) {
    const again = document.getElementById(focusId);
    if (again) {
      again.focus({ preventScroll: true });
      if (caret) {
        try {
          again.setSelectionRange(caret[0], caret[1]);
        } catch {
          /* not a text field */
        }
      }
    }
  }
}

// ---- navigation and lead rows ----

function navRow() {
  const row = el('div', 'reader-nav');
  const inInput = phase === 'input';

  const back = btn('btn btn-ghost reader-back', inInput ? tr('close') : tr('readerBackInput'), 'caretLeft');
  const backHint = inInput ? tr('readerCloseHint') : tr('readerBackHint');
  back.title = backHint;
  back.setAttribute('aria-label', backHint);
  back.addEventListener('click', () => (inInput ? closeReader() : goPhase('input')));
  row.appendChild(back);

  const title = inInput ? tr('readerTitle') : currentTitle || tr('readerUntitled');
  const h = el('h2', 'reader-title', title);
  h.title = title;
  row.appendChild(h);

  const rag = btn('btn reader-rag' + (savedToRag ? ' done' : ''), savedToRag ? tr('readerSavedToRag') : tr('ragSaveArticle'));
  rag.title = tr('ragSaveArticleHint');
  rag.addEventListener('click', () => exportToRag(rag));
  row.appendChild(rag);
  if (!ragProbed) probeRag();

  const cat = currentCategory();
  const catBtn = btn('btn btn-line reader-cat', tr('readerIntoCat', { cat: cat ? label(cat) : '' }), 'caretDown');
  catBtn.appendChild(catBtn.querySelector('svg'));
  catBtn.title = tr('readerChangeCat');
  catBtn.setAttribute('aria-haspopup', 'menu');
  catBtn.addEventListener('click', () => {
    const now = currentCategory();
    openMenu(catBtn, (state.categories || []).map((c) => ({
      label: label(c),
      checked: !!now && c.id === now.id,
      run: () => chooseCategory(c.id),
    })));
  });
  row.appendChild(catBtn);

  if (currentArticleId) {
    const del = btn('icon-btn reader-del', null, 'trash');
    del.title = tr('artDelete');
    del.setAttribute('aria-label', tr('artDelete'));
    del.addEventListener('click', () => deleteCurrent());
    row.appendChild(del);
  }

  const close = btn('icon-btn reader-close', null, 'x');
  close.title = tr('readerCloseHint');
  close.setAttribute('aria-label', tr('readerCloseHint'));
  close.addEventListener('click', () => closeReader());
  row.appendChild(close);
  return row;
}

function chooseCategory(id) {
  const now = currentCategory();
  if (now && now.id === id) return;
  state.ui.composerCategory = id;
  for (const c of candidates) {
    c.exists = existsIn(c.term, id);
    if (c.exists) picked.delete(c.term);
  }
  saveUi();
  render();
}

function leadRow() {
  const row = el('div', 'reader-leadrow');
  const key = phase === 'input' ? 'readerStepInput' : phase === 'picking' ? 'readerStepPick' : 'readerStepRead';
  row.appendChild(el('p', 'reader-lead', tr(key)));
  const chip = usageChip();
  if (chip) row.appendChild(chip);
  return row;
}

function statusLine() {
  const line = el('div', 'reader-status' + (status.err ? ' err' : ''), status.text);
  line.setAttribute('role', status.err ? 'alert' : 'status');
  return line;
}

// ---- usage chip ----

function fillChip(chip) {
  const cap = Number(usage && usage.tokenCap) || 0;
  const used = Number(usage && usage.todayTokens) || 0;
  chip.hidden = cap === 0;
  if (cap === 0) return chip;
  const share = Math.min(100, Math.round((used / cap) * 100));
  chip.className = 'usage-chip' + (share >= 90 ? ' danger' : share >= 70 ? ' warn' : '');
  chip.textContent = tr('usageChip', { used: num(used), cap: num(cap) });
  chip.title = tr('usageHint');
  return chip;
}

function usageChip() {
  if (!usage || !(Number(usage.tokenCap) || 0)) return null;
  const chip = el('button', 'usage-chip');
  chip.type = 'button';
  chip.addEventListener('click', () => {
    const settings = document.getElementById('btn-settings');
    if (settings) settings.click();
  });
  return fillChip(chip);
}

// Loads the device's usage in the background and patches the chip in place.
function loadUsage() {
  let p;
  try {
    p = fetchUsage(state.config);
  } catch {
    return;
  }
  Promise.resolve(p).then((rec) => {
    if (!rec || typeof rec !== 'object') return;
    usage = rec;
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

// ---- input phase ----

function canStart() {
  return !busy && !fetching && article.trim() !== '';
}

function inputBody() {
  const box = el('div', 'reader-input');
  const cat = currentCategory();

  const urlRow = el('div', 'reader-urlrow');
  const url = el('input', 'input reader-url');
  url.id = 'reader-url';
  url.type = 'url';
  url.autocomplete = 'off';
  url.spellcheck = false;
  url.placeholder = tr('readerUrlPlaceholder');
  url.value = urlDraft;
  url.addEventListener('input', () => {
    urlDraft = url.value;
  });
  url.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    fetchFromUrl();
  });
  const fetchBtn = btn('btn btn-line reader-fetch', fetching ? tr('readerFetching') : tr('readerFetch'), 'globe');
  fetchBtn.disabled = fetching || busy;
  fetchBtn.addEventListener('click', () => fetchFromUrl());
  urlRow.append(url, fetchBtn);
  box.appendChild(urlRow);

  const fileRow = el('div', 'reader-filerow');
  const file = el('input');
  file.type = 'file';
  file.accept = ACCEPT;
  file.hidden = true;
  file.id = 'reader-file';
  file.addEventListener('change', () => {
    const f = file.files && file.files[0];
    file.value = '';
    if (f) loadFile(f);
  });
  const pick = btn('btn btn-line reader-pickfile', tr('filePick'), 'upload');
  pick.addEventListener('click', () => file.click());
  fileRow.append(file, pick, el('span', 'reader-filehint', tr('fileHint')));
  box.appendChild(fileRow);

  box.appendChild(el('div', 'reader-or', tr('readerOr')));
  const lab = el('label', 'reader-field-label', tr('readerFieldLabel'));
  lab.htmlFor = 'reader-text';
  box.appendChild(lab);

  const text = el('textarea', 'reader-text');
  text.id = 'reader-text';
  text.maxLength = MAX_ARTICLE_CHARS;
  text.placeholder = tr('readerPlaceholder');
  text.spellcheck = false;
  text.value = article;
  box.appendChild(text);

  const bar = el('div', 'reader-bar');
  const count = el('span', 'reader-count');
  const maxLab = el('label', 'reader-pickmax');
  maxLab.appendChild(el('span', '', tr('readerMax') + ' '));
  const max = el('select', 'select reader-maxsel');
  for (const n of PICK_CHOICES) {
    const o = el('option', '', String(n));
    o.value = String(n);
    if (n === maxPick) o.selected = true;
    max.appendChild(o);
  }
  max.addEventListener('change', () => {
    const n = Number(max.value);
    maxPick = PICK_CHOICES.includes(n) ? n : 12;
  });
  maxLab.appendChild(max);
  const read = btn('btn btn-line reader-readstart', tr('readStart'), 'bookOpen');
  read.addEventListener('click', () => goPhase('reading'));
  const find = btn('btn btn-primary reader-find', busy ? tr('readerExtracting') : tr('readerFindIn', { cat: cat ? label(cat) : '' }), 'shard');
  find.addEventListener('click', () => runExtract());
  bar.append(count, maxLab, el('span', 'reader-spacer'), read, find);
  box.appendChild(bar);

  const sync = () => {
    const n = article.length;
    count.textContent = num(n) + ' / ' + num(MAX_ARTICLE_CHARS);
    count.classList.toggle('reader-max', n > MAX_ARTICLE_CHARS);
    read.disabled = !canStart();
    find.disabled = !canStart();
  };
  sync();

  text.addEventListener('input', () => {
    const value = text.value;
    const changed = value !== article;
    article = value;
    plainText = value;
    if (changed && preserveLines && layoutText) {
      // Edited text no longer matches the scanned lines.
      layoutText = '';
      preserveLines = false;
    }
    sync();
    cancelDraft();
    draftTimer = setTimeout(() => {
      draftTimer = null;
      const now = document.getElementById('reader-text');
      state.ui.readerDraft = now ? now.value : article;
      saveUi();
    }, DRAFT_DELAY_MS);
  });
  text.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey) || e.isComposing) return;
    e.preventDefault();
    if (article.trim() && !busy) runExtract();
  });

  if (status) box.appendChild(statusLine());
  return box;
}

// ---- files ----

function wireDropZone(h) {
  if (dropWired) return;
  dropWired = true;
  let depth = 0;
  h.addEventListener('dragenter', (e) => {
    e.preventDefault();
    depth += 1;
    h.classList.add('dragging');
  });
  h.addEventListener('dragover', (e) => {
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  });
  h.addEventListener('dragleave', () => {
    depth -= 1;
    if (depth <= 0) {
      depth = 0;
      h.classList.remove('dragging');
    }
  });
  h.addEventListener('drop', (e) => {
    e.preventDefault();
    depth = 0;
    h.classList.remove('dragging');
    const f = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
    if (f) loadFile(f);
  });
}

function extAfterDot(name) {
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1) : name;
  return ext || '?';
}

function withoutExt(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

async function loadFile(file) {
  if (busy) return;
  const name = String((file && file.name) ?? '');
  if (!kindOf(name)) {
    status = { text: tr('fileUnsupported', { ext: extAfterDot(name) }), err: true };
    toInput();
    render();
    return;
  }
  busy = true;
  status = { text: tr('fileReading', { name }), err: false };
  toInput();
  render();
  try {
    const r = await readDocument(file, {
      onProgress: (p) => {
        // Pages with a text layer report only their end; the OCR line is for recognised pages.
        if (!p || !p.page || p.mode === 'done') return;
        status = { text: tr('ocrProgress', { i: p.page, n: p.total }), err: false };
        render();
      },
    });
    const text = String((r && r.text) ?? '');
    article = text;
    layoutText = typeof r.layoutText === 'string' ? r.layoutText : '';
    plainText = typeof r.plainText === 'string' && r.plainText ? r.plainText : text;
    preserveLines = r.preserveLines === true;
    layoutMode = true;
    currentUrl = '';
    currentTitle = withoutExt(name);
    // Another text now fills the workbench: it no longer stands for a stored article.
    currentArticleId = null;
    state.ui.activeArticleId = null;
    busy = false;
    const loaded = tr('fileLoaded', { name, n: num(text.length) });
    status = { text: r.warn ? r.warn + ' · ' + loaded : loaded, err: false };
  } catch (e) {
    busy = false;
    const message = typeof e === 'string' ? e : e && e.message;
    status = { text: message || tr('fileFailed'), err: true };
  }
  resetScroll = true;
  render();
}

// ---- fetching a page ----

async function fetchFromUrl() {
  if (fetching || busy) return;
  const field = document.getElementById('reader-url');
  const address = String(field ? field.value : urlDraft).trim();
  if (!/^https?:\/\//i.test(address)) {
    status = { text: tr('readerUrlBad'), err: true };
    render();
    const again = document.getElementById('reader-url');
    if (again) again.focus();
    return;
  }
  urlDraft = address;
  fetching = true;
  status = { text: tr('readerFetching'), err: false };
  render();
  const ctl = new AbortController();
  // The relay sets no limit of its own; a site that never answers would keep the button busy for ever.
  const timer = setTimeout(() => ctl.abort(), FETCH_LIMIT_MS);
  try {
    const r = await fetchArticle({ url: address, config: state.config, signal: ctl.signal });
    const text = String((r && r.text) ?? '').trim();
    if (!text) {
      status = { text: tr('readerFetchFailed') + '：' + tr('fileFailed'), err: true };
    } else {
      article = text;
      plainText = text;
      layoutText = '';
      preserveLines = false;
      layoutMode = true;
      currentUrl = typeof r.url === 'string' && r.url ? r.url : address;
      currentTitle = String(r.title ?? '').trim();
      currentArticleId = null;
      state.ui.activeArticleId = null;
      status = { text: tr('readerFetched', { n: num(text.length) }), err: false };
    }
  } catch (e) {
    status = { text: tr('readerFetchFailed') + '：' + errText(e), err: true };
  } finally {
    clearTimeout(timer);
    fetching = false;
    resetScroll = true;
    render();
  }
}

// ---- extraction ----

async function runExtract() {
  if (busy || fetching) return;
  const text = (plainText || article).trim();
  if (!text) return;
  busy = true;
  status = { text: tr('readerExtracting'), err: false };
  render();
  try {
    const cat = currentCategory();
    const catId = cat ? cat.id : null;
    const r = await extractTerms({
      article: text,
      categoryLabel: cat ? label(cat) : '',
      max: maxPick,
      lang: getLang(),
      config: state.config,
      secret: state.secret,
    });
    const terms = Array.isArray(r && r.terms) ? r.terms : [];
    if (!terms.length) {
      busy = false;
      status = { text: tr('readerNone'), err: true };
      render();
      return;
    }
    lastExtract = { tokens: Number(r.usage && r.usage.total_tokens) || 0, ms: Number(r.ms) || 0 };
    loadUsage();
    candidates = terms.map((x) => {
      const term = String(x.term ?? '');
      return { term, gloss: String(x.gloss ?? ''), exists: existsIn(term, catId) };
    });
    picked = new Set();
    let more = false;
    for (const c of candidates) {
      if (c.exists) continue;
      if (picked.size < MAX_PICK) picked.add(c.term);
      else more = true;
    }
    if (more) toast(tr('readerPickMax', { n: MAX_PICK }));
    const stored = addArticle({
      title: currentTitle,
      url: currentUrl,
      text: article,
      layoutText,
      plainText,
      preserveLines,
      termCount: candidates.length,
    });
    currentArticleId = stored.id;
    state.ui.activeArticleId = stored.id;
    currentTitle = stored.title;
    state.ui.view = 'reader';
    leavePhase();
    phase = 'picking';
    busy = false;
    status = null;
    // The text now lives in the library; it must not come back as typed text.
    cancelDraft();
    state.ui.readerDraft = '';
    savedScroll = null;
    resetScroll = true;
    saveUi();
    render();
    toast(tr('readerFound', { n: candidates.length }));
  } catch (e) {
    busy = false;
    status = { text: errText(e), err: true };
    render();
  }
}

// ---- picking phase ----

function pickingBody() {
  const split = el('div', 'reader-split');

  const src = el('div', 'reader-src');
  const srcHead = el('div', 'reader-colhead');
  srcHead.appendChild(el('span', '', tr('readerSource')));
  srcHead.appendChild(el('span', 'tag-mini', tr('readerReadonly')));
  src.appendChild(srcHead);
  src.appendChild(el('div', 'reader-src-body', article));
  split.appendChild(src);

  const picks = el('div', 'reader-picks');
  const head = el('div', 'reader-colhead reader-list-head');
  head.appendChild(el('span', 'reader-cand-count'));
  const links = el('span', 'reader-selectall');
  const all = el('button', 'link-btn', tr('readerSelectAll'));
  all.type = 'button';
  all.addEventListener('click', () => selectAll());
  const none = el('button', 'link-btn', tr('readerDeselectAll'));
  none.type = 'button';
  none.addEventListener('click', () => {
    picked.clear();
    fillPicks();
  });
  links.append(all, document.createTextNode(' · '), none);
  head.appendChild(links);
  picks.appendChild(head);

  const list = el('div', 'reader-list');
  list.id = 'pick-list';
  picks.appendChild(list);

  const add = el('div', 'reader-add');
  add.appendChild(el('div', 'reader-add-label', tr('readerAddTitle')));
  const addRow = el('div', 'reader-add-row');
  const input = el('input', 'input reader-add-input');
  input.id = 'reader-add-input';
  input.type = 'text';
  input.autocomplete = 'off';
  input.placeholder = tr('readerAddPlaceholder');
  const addBtn = btn('btn btn-line', tr('readerAddBtn'));
  addBtn.addEventListener('click', () => addManual(input));
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    addManual(input);
  });
  addRow.append(input, addBtn);
  add.appendChild(addRow);
  picks.appendChild(add);

  const foot = el('div', 'reader-foot');
  const count = el('span', 'reader-pickcount');
  count.id = 'pick-foot';
  const again = el('button', 'link-btn', tr('readerReextract'));
  again.type = 'button';
  again.addEventListener('click', () => runExtract());
  const gen = btn('btn btn-primary', tr('generate'), 'shard');
  gen.id = 'reader-gen';
  gen.addEventListener('click', () => generatePicked());
  foot.append(count, el('span', 'reader-spacer'), again, gen);
  picks.appendChild(foot);

  split.appendChild(picks);
  return split;
}

const selection = () => candidates.filter((c) => picked.has(c.term) && !c.exists);

function updateCounts() {
  const h = host();
  if (!h) return;
  const sel = selection();
  const existing = candidates.filter((c) => c.exists).length;
  const headCount = h.querySelector('.reader-cand-count');
  if (headCount) {
    let text = tr('readerCandidates', { n: candidates.length });
    if (lastExtract && lastExtract.tokens) {
      text += ' · ' + tr('readerCost', { tok: num(lastExtract.tokens), s: (lastExtract.ms / 1000).toFixed(1) });
    }
    headCount.textContent = text;
  }
  const foot = h.querySelector('#pick-foot');
  if (foot) {
    let text = tr('readerPickedWords', { n: sel.length });
    if (existing) text += ' · ' + tr('readerExisting', { n: existing });
    foot.textContent = text;
  }
  const gen = h.querySelector('#reader-gen');
  if (gen) {
    gen.disabled = sel.length === 0 || busy;
    setLabel(gen, sel.length ? tr('readerGenerateN', { n: sel.length }) : tr('generate'));
  }
}

function candidateRow(c) {
  const row = el('label', 'pick reader-cand' + (c.exists ? ' exists' : ''));
  row.title = c.term;
  const box = el('input');
  box.type = 'checkbox';
  box.checked = picked.has(c.term) && !c.exists;
  box.disabled = c.exists;
  box.setAttribute('aria-label', (getLang() === 'en' ? 'Include ' : '收录 ') + c.term);
  box.addEventListener('change', () => {
    if (box.checked) {
      if (selection().length >= MAX_PICK) {
        box.checked = false;
        toast(tr('readerPickMax', { n: MAX_PICK }));
        return;
      }
      picked.add(c.term);
    } else {
      picked.delete(c.term);
    }
    updateCounts();
  });
  row.appendChild(box);
  const text = el('span', 'pick-text');
  text.appendChild(el('span', 'pick-term', c.term));
  if (c.gloss) text.appendChild(el('span', 'pick-gloss', c.gloss));
  row.appendChild(text);
  if (c.exists) row.appendChild(el('span', 'pick-badge', tr('readerExists')));
  else if (c.manual) row.appendChild(el('span', 'pick-badge manual', tr('readerManualTag')));
  return row;
}

function fillPicks() {
  const list = document.getElementById('pick-list');
  if (!list) return;
  if (!candidates.length) list.replaceChildren(el('div', 'reader-empty', tr('readerNoPicks')));
  else list.replaceChildren(...candidates.map(candidateRow));
  updateCounts();
}

function selectAll() {
  let stopped = false;
  for (const c of candidates) {
    if (c.exists || picked.has(c.term)) continue;
    if (selection().length >= MAX_PICK) {
      stopped = true;
      break;
    }
    picked.add(c.term);
  }
  if (stopped) toast(tr('readerPickMax', { n: MAX_PICK }));
  fillPicks();
}

function addManual(input) {
  const term = input.value.trim();
  if (!term) {
    input.focus();
    return;
  }
  if (candidates.some((c) => lower(c.term) === lower(term))) {
    toast(tr('readerAddDup'));
    input.select();
    return;
  }
  const cat = currentCategory();
  const c = { term, gloss: '', exists: existsIn(term, cat ? cat.id : null), manual: true };
  candidates.push(c);
  let ticked = false;
  if (!c.exists && selection().length < MAX_PICK) {
    picked.add(term);
    ticked = true;
  } else if (!c.exists) {
    toast(tr('readerPickMax', { n: MAX_PICK }));
  } else {
    toast(tr('readerExists'));
  }
  input.value = '';
  fillPicks();
  input.focus();
  if (ticked) toast(tr('readerAdded'));
}

function generatePicked() {
  const sel = selection();
  if (!sel.length) {
    toast(tr('readerPickNone'));
    return;
  }
  const job = generateFromText(sel.map((c) => c.term).join('\n'));
  // No job (one is still running, or every term was refused): the toast of that refusal stays and so
  // does the workbench.
  if (!job) return;
  closeReader();
  toast(tr('readerStarted', { n: sel.length }));
}

// ---- deleting ----

function deleteCurrent() {
  const id = currentArticleId;
  if (!id) return;
  const stored = getArticle(id);
  const name = (stored && stored.title) || currentTitle || '';
  confirmDialog({
    title: tr('artDelete'),
    body: tr('artDeleteConfirm', { name }),
    confirmText: tr('del'),
    cancelText: tr('cancel'),
    danger: true,
  }).then((yes) => {
    if (!yes) return;
    removeArticle(id);
    currentArticleId = null;
    currentTitle = '';
    article = '';
    candidates = [];
    picked = new Set();
    savedToRag = false;
    closeReader();
    toast(tr('artDeleted'));
  });
}

// ---- export to Stowra ----

/** The article as the Markdown file handed to Stowra's inbox. */
export function ragMarkdown() {
  const title = currentTitle.trim() || tr('readerRagDefaultTitle');
  const meta = [];
  if (currentUrl) meta.push('来源：' + currentUrl);
  meta.push('导入时间：' + new Date().toISOString().slice(0, 10));
  if (candidates.length) meta.push('收录词条：' + candidates.length + ' 个');
  const lines = ['# ' + title, '', '> ' + meta.join(' · '), '', article.trim(), ''];
  if (candidates.length) {
    lines.push('## 摘自本文的词条', '');
    for (const c of candidates) lines.push('- ' + c.term + (c.gloss ? ' —— ' + c.gloss : ''));
    lines.push('');
  }
  return lines.join('\n');
}

function probeRag() {
  if (!hasChannel()) return;
  ragProbed = true;
  invoke('rag_probe', {}).then((r) => {
    if (r && r.ready === true) ragReady = true;
  }, () => {
    // No knowledge base here: the button stays, and a click explains how to get one.
  });
}

// The download page of Stowra is a setting; this build has no address of its own.
function stowraUrl() {
  const v = state.config && state.config.stowraUrl;
  const s = typeof v === 'string' ? v.trim() : '';
  return /^https?:\/\//i.test(s) ? s : '';
}

function openUrl(url) {
  if (!url) return;
  invoke('open_url', { url }).catch(() => {});
}

function installBody(url) {
  const text = tr('ragInstallBody');
  const at = text.indexOf('{url}');
  const p = el('p', 'modal-sub');
  if (at < 0) {
    p.textContent = text;
    return p;
  }
  p.appendChild(document.createTextNode(text.slice(0, at)));
  if (url) {
    const a = el('a', 'rag-link', url);
    a.href = url;
    a.addEventListener('click', (e) => {
      e.preventDefault();
      openUrl(url);
    });
    p.appendChild(a);
  }
  p.appendChild(document.createTextNode(text.slice(at + '{url}'.length)));
  return p;
}

async function exportToRag(button) {
  if (!hasChannel()) return;
  if (!article.trim()) {
    toast(tr('ragSaveEmpty'));
    return;
  }
  if (!ragReady) {
    const url = stowraUrl();
    const go = await confirmDialog({
      title: tr('ragInstallTitle'),
      bodyNode: installBody(url),
      confirmText: tr('ragInstallGo'),
      cancelText: tr('cancel'),
    });
    if (!go) return;
    openUrl(url);
    ragProbed = false;
    probeRag();
    return;
  }
  const before = savedToRag ? tr('readerSavedToRag') : tr('ragSaveArticle');
  button.disabled = true;
  setLabel(button, tr('readerRagSaving'));
  try {
    const r = await invoke('rag_export_article', { markdown: ragMarkdown(), filenameHint: currentTitle || RAG_FILE_FALLBACK });
    if (!r || r.ok !== true) throw new Error('export refused');
    savedToRag = true;
    button.classList.add('done');
    setLabel(button, tr('readerSavedToRag'));
    toast(tr(r.mode === 'auto' ? 'ragSavedAuto' : 'ragSavedOpen'));
  } catch (e) {
    const why = errorText(e);
    toast(tr(why.includes('not_installed') ? 'ragNotInstalled' : why.includes('not_ready') ? 'ragNotReady' : 'ragSaveFailed'));
    setLabel(button, before);
  } finally {
    button.disabled = false;
  }
}

// ---- reading view ----

// Names to mark: the candidates trimmed, each with the first entry of that name (any category).
function markNames() {
  const out = [];
  for (const c of candidates) {
    const name = String(c.term ?? '').trim();
    if (!name) continue;
    const l = name.toLowerCase();
    const entry = state.terms.find((e) => e && typeof e.term === 'string' && e.term.toLowerCase() === l);
    out.push({ name, lower: lowerSameLength(name), id: entry ? entry.id : null });
  }
  out.sort((a, b) => b.name.length - a.name.length);
  return out;
}

// Fills a paragraph with its text, every occurrence of a name marked (the earliest first; at one place
// the longest name).
function markParagraph(p, text, names) {
  if (!names.length) {
    p.textContent = text;
    return;
  }
  const hay = lowerSameLength(text);
  const next = names.map((n) => hay.indexOf(n.lower));
  let pos = 0;
  for (;;) {
    let best = -1;
    for (let i = 0; i < names.length; i++) {
      if (next[i] >= 0 && next[i] < pos) next[i] = hay.indexOf(names[i].lower, pos);
      if (next[i] < 0) continue;
      if (best < 0 || next[i] < next[best]) best = i;
    }
    if (best < 0) break;
    const at = next[best];
    const end = at + names[best].lower.length;
    if (at > pos) p.appendChild(document.createTextNode(text.slice(pos, at)));
    const slice = text.slice(at, end);
    let mark;
    if (names[best].id) {
      mark = el('button', 'read-term', slice);
      mark.type = 'button';
      mark.dataset.id = names[best].id;
      mark.title = slice;
    } else {
      mark = el('mark', 'read-term', slice);
    }
    p.appendChild(mark);
    pos = end;
  }
  if (pos < text.length) p.appendChild(document.createTextNode(text.slice(pos)));
}

function readingView() {
  const wrap = el('div', 'read-wrap');
  const bar = el('div', 'read-bar');
  bar.appendChild(el('span', 'read-hint', tr('readHint')));

  const body = el('div', 'read-body');
  body.id = 'reader-read-body';
  applyReadScale(body);

  const font = el('div', 'read-font');
  font.setAttribute('role', 'group');
  font.setAttribute('aria-label', tr('readFontUp'));
  const down = el('button', 'read-font-btn', 'A\u2212');
  down.type = 'button';
  down.title = tr('readFontDown');
  down.setAttribute('aria-label', tr('readFontDown'));
  const up = el('button', 'read-font-btn', 'A+');
  up.type = 'button';
  up.title = tr('readFontUp');
  up.setAttribute('aria-label', tr('readFontUp'));
  const ends = () => {
    down.disabled = atReadScaleMin();
    up.disabled = atReadScaleMax();
  };
  ends();
  const press = (dir) => {
    bumpReadScale(dir);
    applyReadScale(body);
    ends();
  };
  down.addEventListener('click', () => press(-1));
  up.addEventListener('click', () => press(1));
  font.append(down, up);
  bar.appendChild(font);

  const layout = preserveLines && layoutText !== '';
  if (layout) {
    const toggle = btn('btn btn-line read-layout-toggle', layoutMode ? tr('readLayoutFlow') : tr('readLayoutOriginal'));
    toggle.title = tr('readLayoutHint');
    toggle.addEventListener('click', () => {
      layoutMode = !layoutMode;
      resetScroll = true;
      render();
    });
    bar.appendChild(toggle);
  }
  const back = btn('btn btn-ghost read-back', tr('readBack'), 'edit');
  back.addEventListener('click', () => goPhase('input'));
  bar.appendChild(back);
  wrap.appendChild(bar);

  if (layout && layoutMode) {
    body.appendChild(el('pre', 'read-layout', layoutText));
  } else {
    const names = markNames();
    let made = 0;
    for (const part of article.split(/(?:\r?\n)+/)) {
      if (!part.trim()) continue;
      const p = el('p', 'read-para');
      markParagraph(p, part, names);
      body.appendChild(p);
      made += 1;
    }
    if (!made) body.appendChild(el('div', 'reader-empty-read', tr('readerReadEmpty')));
  }

  body.addEventListener('click', (e) => {
    const mark = e.target instanceof Element ? e.target.closest('.read-term') : null;
    if (!mark || !body.contains(mark)) return;
    if (mark.dataset.id) {
      select(mark.dataset.id);
      return;
    }
    const name = lower(mark.textContent.trim());
    const entry = state.terms.find((x) => x && typeof x.term === 'string' && x.term.toLowerCase() === name);
    if (entry) select(entry.id);
  });
  const onUp = () => setTimeout(() => onSelection(body), 12);
  body.addEventListener('mouseup', onUp);
  body.addEventListener('touchend', onUp);

  readSource = [currentTitle, currentUrl].filter((s) => s).join(' · ');
  wrap.appendChild(body);
  return { wrap, body };
}

// ---- selection pill ----

function removePill() {
  if (!pill) return;
  const p = pill;
  pill = null;
  p.teardown();
}

function onSelection(body) {
  const sel = window.getSelection();
  if (!sel || sel.isCollapsed || !sel.rangeCount) {
    removePill();
    return;
  }
  const text = sel.toString().trim();
  if (!text || text.length > MAX_SELECTION) {
    removePill();
    return;
  }
  const ranges = [];
  for (let i = 0; i < sel.rangeCount; i++) {
    const r = sel.getRangeAt(i);
    if (body.contains(r.commonAncestorContainer)) ranges.push(r.cloneRange());
  }
  if (!ranges.length) {
    removePill();
    return;
  }
  const box = ranges[0].getBoundingClientRect();
  if (!box.width && !box.height) return;
  showPill(text, ranges, box);
}

function showPill(text, ranges, box) {
  removePill();
  const wrap = el('div', 'read-pill-wrap');
  const left = Math.max(8, Math.min(box.left, window.innerWidth - 210));
  const top = Math.max(8, box.top - 42);
  wrap.style.left = Math.round(left) + 'px';
  wrap.style.top = Math.round(top) + 'px';
  const ask = el('button', 'read-pill', tr('readPill'));
  ask.type = 'button';
  const add = el('button', 'read-pill add', tr('batchCollect'));
  add.type = 'button';
  wrap.append(ask, add);
  const anchor = { left: box.left, bottom: box.bottom };
  const source = readSource;
  ask.addEventListener('click', () => {
    removePill();
    askAbout(text, anchor, source);
  });
  add.addEventListener('click', () => {
    collect(text, ranges);
    removePill();
  });
  document.body.appendChild(wrap);

  const onDown = (e) => {
    if (e.target instanceof Node && wrap.contains(e.target)) return;
    removePill();
  };
  const onScroll = () => removePill();
  let armed = false;
  // Armed after this event, so that the mouse-up that made the pill does not close it.
  const arm = setTimeout(() => {
    armed = true;
    document.addEventListener('pointerdown', onDown, true);
    document.addEventListener('scroll', onScroll, true);
  }, 0);
  pill = {
    wrap,
    teardown() {
      clearTimeout(arm);
      if (armed) {
        document.removeEventListener('pointerdown', onDown, true);
        document.removeEventListener('scroll', onScroll, true);
      }
      wrap.remove();
    },
  };
}

function askAbout(text, anchorRect, source) {
  loadPop().then((m) => {
    // The reading view may have been left while the module loaded.
    if (state.ui.view !== 'reader' || phase !== 'reading') return;
    m.showExplainPop({ text, anchorRect, source });
  }, (e) => {
    console.error('[reader] Ask popover unavailable', e);
    toast(t('explainFailed'));
  });
}

// ---- collecting ----

function collect(text, ranges) {
  const s = String(text ?? '').trim();
  if (!s) return;
  const key = squash(s).toLowerCase();
  if (collected.some((c) => squash(c.text).toLowerCase() === key)) {
    toast(tr('batchDup'));
    return;
  }
  if (collected.length >= MAX_COLLECT) {
    toast(tr('batchMax', { n: MAX_COLLECT }));
    return;
  }
  const total = collected.reduce((n, c) => n + c.text.length, 0);
  if (total + s.length > MAX_COLLECT_CHARS) {
    toast(tr('batchTooLong', { n: MAX_COLLECT_CHARS }));
    return;
  }
  const copies = [];
  for (const r of ranges || []) {
    try {
      copies.push(r.cloneRange());
    } catch {
      /* a range that cannot be copied is left out */
    }
  }
  const hex = Math.floor(Math.random() * 0x10000).toString(16).padStart(4, '0');
  collected.push({ id: 'c' + Date.now() + hex, text: s, mode: modeOf(s), ranges: copies });
  paintHighlight();
  renderCollectBar();
  const sel = window.getSelection();
  if (sel) sel.removeAllRanges();
}

function resetCollected() {
  collected = [];
  paintHighlight();
  renderCollectBar();
}

// Finds the collected passages again in a rebuilt reading body.
function reanchor(body) {
  if (!collected.length) {
    paintHighlight();
    return;
  }
  const nodes = [];
  const starts = [];
  let flat = '';
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    nodes.push(n);
    starts.push(flat.length);
    flat += n.data;
  }
  const hay = lowerSameLength(flat);
  const place = (offset) => {
    let i = nodes.length - 1;
    while (i > 0 && starts[i] > offset) i -= 1;
    return [nodes[i], Math.min(offset - starts[i], nodes[i].data.length)];
  };
  let cursor = 0;
  for (const c of collected) {
    const needle = lowerSameLength(squash(c.text));
    // After the previous passage first (a text that occurs twice), else anywhere: passages are often
    // collected out of reading order.
    let at = nodes.length && needle ? hay.indexOf(needle, cursor) : -1;
    if (at < 0 && cursor > 0 && needle) at = hay.indexOf(needle);
    if (at < 0) {
      c.ranges = [];
      continue;
    }
    try {
      const range = document.createRange();
      const [sn, so] = place(at);
      const [en, eo] = place(at + needle.length);
      range.setStart(sn, so);
      range.setEnd(en, eo);
      c.ranges = [range];
      cursor = at + needle.length;
    } catch {
      c.ranges = [];
    }
  }
  paintHighlight();
}

function paintHighlight() {
  try {
    if (typeof CSS === 'undefined' || !CSS.highlights || typeof Highlight !== 'function') return;
    const ranges = collected.flatMap((c) => c.ranges || []);
    if (!ranges.length) CSS.highlights.delete(HIGHLIGHT);
    else CSS.highlights.set(HIGHLIGHT, new Highlight(...ranges));
  } catch {
    /* painting is decoration only */
  }
}

function shortChip(text) {
  const chars = Array.from(squash(text).trim());
  return chars.length > 18 ? chars.slice(0, 18).join('') + '…' : chars.join('');
}

/** Draws the collect bar under the reading view, or hides it. */
export function renderCollectBar() {
  const bar = typeof document !== 'undefined' ? document.getElementById('collect-bar') : null;
  if (!bar) return;
  if (state.ui.view !== 'reader' || phase !== 'reading' || !collected.length) {
    bar.hidden = true;
    bar.replaceChildren();
    return;
  }
  const chips = el('div', 'cb-chips');
  collected.forEach((c, i) => {
    const chip = el('span', 'cb-chip');
    chip.title = c.text;
    chip.appendChild(el('b', '', String(i + 1)));
    chip.appendChild(el('span', 'cb-text', shortChip(c.text)));
    const x = el('button', 'cb-x', '\u00D7');
    x.type = 'button';
    x.title = tr('batchRemove');
    x.setAttribute('aria-label', tr('batchRemove'));
    x.addEventListener('click', () => {
      collected = collected.filter((o) => o !== c);
      paintHighlight();
      renderCollectBar();
    });
    chip.appendChild(x);
    chips.appendChild(chip);
  });
  const acts = el('div', 'cb-acts');
  const explain = el('button', 'cb-act pri', tr('batchExplain', { n: collected.length }));
  explain.type = 'button';
  explain.addEventListener('click', () => openBatch());
  const clear = el('button', 'cb-act', tr('batchClear'));
  clear.type = 'button';
  clear.addEventListener('click', () => resetCollected());
  acts.append(explain, clear);
  bar.replaceChildren(chips, acts);
  bar.hidden = false;
}

function openBatch() {
  const items = collected.map((c, i) => ({ id: 'b' + i, text: c.text, mode: modeOf(c.text) }));
  if (!items.length) return;
  removePill();
  const source = readSource;
  loadBatch().then((m) => {
    if (state.ui.view !== 'reader' || phase !== 'reading') return;
    m.showBatchPanel({ items, source, onClear: () => resetCollected() });
  }, (e) => {
    console.error('[reader] explain-together panel unavailable', e);
    toast(t('explainFailed'));
  });
}

register(renderReader);
