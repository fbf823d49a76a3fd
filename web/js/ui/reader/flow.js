// Opening and closing the workbench and moving between its phases (input, picking, reading). Each phase
// change takes down what belonged to the phase left: the popover, the panel, the pill and the collection.
import { state, saveUi } from '../../core/state.js';
import { getArticle } from '../../core/articles.js';
import { render } from '../../app.js';
import { R, removePill } from './state.js';
import { closePopovers } from './popovers.js';
import { paintHighlight, renderCollectBar } from './collect.js';
import { loadUsage } from './usage.js';

export function leavePhase() {
  closePopovers();
  removePill();
  R.collected = [];
  paintHighlight();
}

export function cancelDraft() {
  if (R.draftTimer) clearTimeout(R.draftTimer);
  R.draftTimer = null;
}

// What a text in the workbench gathers while it is worked on: candidates, picks, status, the last
// extraction, the export mark, the scroll place and the typed address. A new or another text starts without.
export function clearWork() {
  R.layoutMode = true;
  R.candidates = [];
  R.picked = new Set();
  R.status = null;
  R.lastExtract = null;
  R.savedToRag = false;
  R.savedScroll = null;
  R.resetScroll = true;
  R.resumeReader = false;
  R.urlDraft = '';
}

/** Shows the workbench with a fresh state in the input phase; the text typed before comes back. */
export function openReader() {
  const ui = state.ui;
  ui.view = 'reader';
  ui.activeArticleId = null;
  R.currentArticleId = null;
  R.currentUrl = '';
  R.currentTitle = '';
  R.layoutText = '';
  R.plainText = '';
  R.preserveLines = false;
  R.phase = 'input';
  R.busy = false;
  R.fetching = false;
  clearWork();
  leavePhase();
  R.article = typeof ui.readerDraft === 'string' ? ui.readerDraft : '';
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
  R.resetScroll = true;
  saveUi();
  render();
  renderCollectBar();
}

export function goPhase(next) {
  leavePhase();
  R.phase = next;
  if (next !== 'input') R.status = null;
  R.savedScroll = null;
  R.resetScroll = true;
  render();
}

// Back to the input phase without a redraw (a file load draws once itself).
export function toInput() {
  if (R.phase === 'input') return;
  leavePhase();
  R.phase = 'input';
  R.savedScroll = null;
  R.resetScroll = true;
}

/** Shows a stored article in the reading phase, or returns to the state it already has. */
export function openArticle(id) {
  const a = getArticle(id);
  if (!a) return;
  const ui = state.ui;
  if (R.currentArticleId === id && R.article !== '') {
    R.resumeReader = true;
    ui.view = 'reader';
    ui.activeArticleId = id;
    saveUi();
    render();
    return;
  }
  leavePhase();
  const s = (v) => (typeof v === 'string' ? v : '');
  R.phase = 'reading';
  R.article = s(a.text);
  R.layoutText = s(a.layoutText);
  R.plainText = s(a.plainText) || R.article;
  R.preserveLines = a.preserveLines === true;
  clearWork();
  R.currentUrl = s(a.url);
  R.currentTitle = s(a.title);
  R.currentArticleId = a.id;
  ui.view = 'reader';
  ui.activeArticleId = a.id;
  saveUi();
  render();
  if (!R.usage) loadUsage();
}
