// The input phase: an article comes in pasted or typed (the draft is kept while typing), fetched through
// the relay, or read from a dropped or picked document. Fetched pages and documents go in as text only.
import { state, saveUi, composerCategory } from '../../core/state.js';
import { errText } from '../../core/errtext.js';
import { readDocument, kindOf, ACCEPT } from '../../core/docread.js';
import { fetchArticle, MAX_ARTICLE_CHARS } from '../../llm/client.js';
import { render, label } from '../../app.js';
import { tr } from '../i18n.reader.js';
import { el } from '../dom.js';
import { R, PICK_CHOICES, FETCH_LIMIT_MS, DRAFT_DELAY_MS, BOX_EDIT_MAX_CHARS, BOX_PIECE_CHARS, BOX_FIRST_PIECES } from './state.js';
import { btn, num, statusLine, drawInBatches, textPieces } from './common.js';
import { goPhase, toInput, cancelDraft } from './flow.js';
import { runExtract } from './picking.js';

function canStart() {
  return !R.busy && !R.fetching && R.article.trim() !== '';
}

export function inputBody() {
  const box = el('div', 'reader-input');
  const cat = composerCategory();

  const urlRow = el('div', 'reader-urlrow');
  const url = el('input', 'input reader-url');
  url.id = 'reader-url';
  url.type = 'url';
  url.autocomplete = 'off';
  url.spellcheck = false;
  url.placeholder = tr('readerUrlPlaceholder');
  url.value = R.urlDraft;
  url.addEventListener('input', () => {
    R.urlDraft = url.value;
  });
  url.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    fetchFromUrl();
  });
  const fetchBtn = btn('btn btn-line reader-fetch', R.fetching ? tr('readerFetching') : tr('readerFetch'), 'globe');
  fetchBtn.disabled = R.fetching || R.busy;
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

  if (R.article.length > BOX_EDIT_MAX_CHARS) {
    box.appendChild(longTextBox());
  } else {
    const text = el('textarea', 'reader-text');
    text.id = 'reader-text';
    text.maxLength = MAX_ARTICLE_CHARS;
    text.placeholder = tr('readerPlaceholder');
    text.spellcheck = false;
    text.value = R.article;
    box.appendChild(text);
  }

  const bar = el('div', 'reader-bar');
  const count = el('span', 'reader-count');
  const maxLab = el('label', 'reader-pickmax');
  maxLab.appendChild(el('span', '', tr('readerMax') + ' '));
  const max = el('select', 'select reader-maxsel');
  for (const n of PICK_CHOICES) {
    const o = el('option', '', String(n));
    o.value = String(n);
    if (n === R.maxPick) o.selected = true;
    max.appendChild(o);
  }
  max.addEventListener('change', () => {
    const n = Number(max.value);
    R.maxPick = PICK_CHOICES.includes(n) ? n : 12;
  });
  maxLab.appendChild(max);
  const read = btn('btn btn-line reader-readstart', tr('readStart'), 'bookOpen');
  read.addEventListener('click', () => goPhase('reading'));
  const find = btn('btn btn-primary reader-find', R.busy ? tr('readerExtracting') : tr('readerFindIn', { cat: cat ? label(cat) : '' }), 'shard');
  find.addEventListener('click', () => runExtract());
  bar.append(count, maxLab, el('span', 'reader-spacer'), read, find);
  box.appendChild(bar);

  const sync = () => {
    const n = R.article.length;
    count.textContent = num(n) + ' / ' + num(MAX_ARTICLE_CHARS);
    count.classList.toggle('reader-max', n > MAX_ARTICLE_CHARS);
    read.disabled = !canStart();
    find.disabled = !canStart();
  };
  sync();
  const typed = box.querySelector('textarea#reader-text');
  if (typed) wireTextBox(typed, sync);

  if (R.status) box.appendChild(statusLine());
  return box;
}

// The text box's typing: the article follows the box, the draft is saved after a pause, Ctrl+Enter
// extracts.
function wireTextBox(text, sync) {
  text.addEventListener('input', () => {
    const value = text.value;
    const changed = value !== R.article;
    R.article = value;
    R.plainText = value;
    if (changed && R.preserveLines && R.layoutText) {
      // Edited text no longer matches the scanned lines.
      R.layoutText = '';
      R.preserveLines = false;
    }
    sync();
    cancelDraft();
    R.draftTimer = setTimeout(() => {
      R.draftTimer = null;
      const now = document.getElementById('reader-text');
      state.ui.readerDraft = now ? now.value : R.article;
      saveUi();
    }, DRAFT_DELAY_MS);
  });
  text.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey) || e.isComposing) return;
    e.preventDefault();
    if (R.article.trim() && !R.busy) runExtract();
  });
}

// A text too long for the text box: the same box, read-only, drawn in pieces as it scrolls.
function longTextBox() {
  const view = el('div', 'reader-text reader-text-long');
  view.id = 'reader-text';
  view.tabIndex = 0;
  view.setAttribute('role', 'textbox');
  view.setAttribute('aria-readonly', 'true');
  view.setAttribute('aria-multiline', 'true');
  view.title = tr('readerReadonly');
  const pieces = textPieces(R.article, BOX_PIECE_CHARS);
  drawInBatches(view, pieces.length, (i) => document.createTextNode(pieces[i]), BOX_FIRST_PIECES, BOX_FIRST_PIECES);
  return view;
}

// ---- files ----

// Hosts whose drop listeners are in place (the host element outlives every redraw).
const wired = new WeakSet();

export function wireDropZone(h) {
  if (wired.has(h)) return;
  wired.add(h);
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
  if (R.busy) return;
  const name = String((file && file.name) ?? '');
  if (!kindOf(name)) {
    R.status = { text: tr('fileUnsupported', { ext: extAfterDot(name) }), err: true };
    toInput();
    render();
    return;
  }
  R.busy = true;
  R.status = { text: tr('fileReading', { name }), err: false };
  toInput();
  render();
  try {
    const r = await readDocument(file, {
      onProgress: (p) => {
        // Pages with a text layer report only their end; the OCR line is for recognised pages.
        if (!p || !p.page || p.mode === 'done') return;
        R.status = { text: tr('ocrProgress', { i: p.page, n: p.total }), err: false };
        render();
      },
    });
    const text = String((r && r.text) ?? '');
    R.article = text;
    R.layoutText = typeof r.layoutText === 'string' ? r.layoutText : '';
    R.plainText = typeof r.plainText === 'string' && r.plainText ? r.plainText : text;
    R.preserveLines = r.preserveLines === true;
    R.layoutMode = true;
    R.currentUrl = '';
    R.currentTitle = withoutExt(name);
    // Another text now fills the workbench: it no longer stands for a stored article.
    R.currentArticleId = null;
    state.ui.activeArticleId = null;
    R.busy = false;
    const loaded = tr('fileLoaded', { name, n: num(text.length) });
    R.status = { text: r.warn ? r.warn + ' · ' + loaded : loaded, err: false };
  } catch (e) {
    R.busy = false;
    const message = typeof e === 'string' ? e : e && e.message;
    R.status = { text: message || tr('fileFailed'), err: true };
  }
  R.resetScroll = true;
  render();
}

// ---- fetching a page ----

async function fetchFromUrl() {
  if (R.fetching || R.busy) return;
  const field = document.getElementById('reader-url');
  const address = String(field ? field.value : R.urlDraft).trim();
  if (!/^https?:\/\//i.test(address)) {
    R.status = { text: tr('readerUrlBad'), err: true };
    render();
    const again = document.getElementById('reader-url');
    if (again) again.focus();
    return;
  }
  R.urlDraft = address;
  R.fetching = true;
  R.status = { text: tr('readerFetching'), err: false };
  render();
  const ctl = new AbortController();
  // The relay sets no limit of its own; a site that never answers would keep the button busy for ever.
  const timer = setTimeout(() => ctl.abort(), FETCH_LIMIT_MS);
  try {
    const r = await fetchArticle({ url: address, config: state.config, signal: ctl.signal });
    const text = String((r && r.text) ?? '').trim();
    if (!text) {
      R.status = { text: tr('readerFetchFailed') + '：' + tr('fileFailed'), err: true };
    } else {
      R.article = text;
      R.plainText = text;
      R.layoutText = '';
      R.preserveLines = false;
      R.layoutMode = true;
      R.currentUrl = typeof r.url === 'string' && r.url ? r.url : address;
      R.currentTitle = String(r.title ?? '').trim();
      R.currentArticleId = null;
      state.ui.activeArticleId = null;
      R.status = { text: tr('readerFetched', { n: num(text.length) }), err: false };
    }
  } catch (e) {
    R.status = { text: tr('readerFetchFailed') + '：' + errText(e), err: true };
  } finally {
    clearTimeout(timer);
    R.fetching = false;
    R.resetScroll = true;
    render();
  }
}

