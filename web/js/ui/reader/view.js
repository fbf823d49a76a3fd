// The workbench's frame: its renderer (hidden, resumed as it was, or rebuilt for the current phase with
// the scroll place and the focused field kept), the navigation row with the category, the hand-over and
// the deletion of the stored article, and the lead row with the usage chip.
import { state, saveUi, composerCategory } from '../../core/state.js';
import { getArticle, removeArticle } from '../../core/articles.js';
import { render, label } from '../../app.js';
import { tr } from '../i18n.reader.js';
import { el } from '../dom.js';
import { toast } from '../toast.js';
import { openMenu, confirmDialog } from '../overlay.js';
import { R, removePill } from './state.js';
import { btn, host, existsIn, statusLine } from './common.js';
import { closeReader, goPhase } from './flow.js';
import { inputBody, wireDropZone } from './input.js';
import { pickingBody, fillPicks } from './picking.js';
import { readingView } from './reading.js';
import { reanchor, renderCollectBar } from './collect.js';
import { probeRag, exportToRag } from './handover.js';
import { usageChip } from './usage.js';

function scrollerOf(h) {
  return h.querySelector('.read-body, .reader-src-body') || h.closest('.pane-scroll');
}

function restoreScroll(h) {
  if (R.savedScroll === null) return;
  const top = R.savedScroll;
  R.savedScroll = null;
  const set = () => {
    const s = scrollerOf(h);
    if (!s) return;
    // A reading view drawn in batches draws on until the place exists.
    while (s.drawMore && s.scrollHeight < top + s.clientHeight && s.drawMore());
    s.scrollTop = top;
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
      R.savedScroll = s ? s.scrollTop : null;
    }
    h.hidden = true;
    for (const c of [inner, outer]) if (c) c.classList.remove('reader-open', 'reading-open');
    R.resumeReader = false;
    removePill();
    renderCollectBar();
    return;
  }

  h.hidden = false;
  for (const c of [inner, outer]) {
    if (!c) continue;
    c.classList.add('reader-open');
    c.classList.toggle('reading-open', R.phase === 'reading');
  }

  if (R.resumeReader && h.firstChild) {
    R.resumeReader = false;
    renderCollectBar();
    restoreScroll(h);
    return;
  }
  R.resumeReader = false;

  const active = document.activeElement;
  const focusId = active && h.contains(active) && ['reader-text', 'reader-url', 'reader-add-input'].includes(active.id) ? active.id : null;
  const caret = focusId && typeof active.selectionStart === 'number' ? [active.selectionStart, active.selectionEnd] : null;

  if (h.firstChild) {
    if (R.resetScroll) {
      R.savedScroll = 0;
      R.resetScroll = false;
    } else {
      const s = scrollerOf(h);
      R.savedScroll = s ? s.scrollTop : null;
    }
  } else {
    R.resetScroll = false;
  }

  const root = el('div', 'reader');
  root.appendChild(navRow());
  root.appendChild(leadRow());
  let readBody = null;
  if (R.phase === 'input') root.appendChild(inputBody());
  else if (R.phase === 'picking') root.appendChild(pickingBody());
  else {
    const view = readingView();
    readBody = view.body;
    root.appendChild(view.wrap);
  }
  if (R.phase !== 'input' && R.status) root.appendChild(statusLine());
  h.replaceChildren(root);

  wireDropZone(h);
  if (R.phase === 'picking') fillPicks();
  if (R.phase === 'reading' && readBody) reanchor(readBody);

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
  const inInput = R.phase === 'input';

  const back = btn('btn btn-ghost reader-back', inInput ? tr('close') : tr('readerBackInput'), 'caretLeft');
  const backHint = inInput ? tr('readerCloseHint') : tr('readerBackHint');
  back.title = backHint;
  back.setAttribute('aria-label', backHint);
  back.addEventListener('click', () => (inInput ? closeReader() : goPhase('input')));
  row.appendChild(back);

  const title = inInput ? tr('readerTitle') : R.currentTitle || tr('readerUntitled');
  const h = el('h2', 'reader-title', title);
  h.title = title;
  row.appendChild(h);

  const rag = btn('btn reader-rag' + (R.savedToRag ? ' done' : ''), R.savedToRag ? tr('readerSavedToRag') : tr('ragSaveArticle'));
  rag.title = tr('ragSaveArticleHint');
  rag.addEventListener('click', () => exportToRag(rag));
  row.appendChild(rag);
  if (!R.ragProbed) probeRag();

  const cat = composerCategory();
  const catBtn = btn('btn btn-line reader-cat', tr('readerIntoCat', { cat: cat ? label(cat) : '' }), 'caretDown');
  catBtn.appendChild(catBtn.querySelector('svg'));
  catBtn.title = tr('readerChangeCat');
  catBtn.setAttribute('aria-haspopup', 'menu');
  catBtn.addEventListener('click', () => {
    const now = composerCategory();
    openMenu(catBtn, (state.categories || []).map((c) => ({
      label: label(c),
      checked: !!now && c.id === now.id,
      run: () => chooseCategory(c.id),
    })));
  });
  row.appendChild(catBtn);

  if (R.currentArticleId) {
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
  const now = composerCategory();
  if (now && now.id === id) return;
  state.ui.composerCategory = id;
  for (const c of R.candidates) {
    c.exists = existsIn(c.term, id);
    if (c.exists) R.picked.delete(c.term);
  }
  saveUi();
  render();
}

function leadRow() {
  const row = el('div', 'reader-leadrow');
  const key = R.phase === 'input' ? 'readerStepInput' : R.phase === 'picking' ? 'readerStepPick' : 'readerStepRead';
  row.appendChild(el('p', 'reader-lead', tr(key)));
  const chip = usageChip();
  if (chip) row.appendChild(chip);
  return row;
}

function deleteCurrent() {
  const id = R.currentArticleId;
  if (!id) return;
  const stored = getArticle(id);
  const name = (stored && stored.title) || R.currentTitle || '';
  confirmDialog({
    title: tr('artDelete'),
    body: tr('artDeleteConfirm', { name }),
    confirmText: tr('del'),
    cancelText: tr('cancel'),
    danger: true,
  }).then((yes) => {
    if (!yes) return;
    removeArticle(id);
    R.currentArticleId = null;
    R.currentTitle = '';
    R.article = '';
    R.candidates = [];
    R.picked = new Set();
    R.savedToRag = false;
    closeReader();
    toast(tr('artDeleted'));
  });
}

