// The workbench's one state object, its limits, and the reset that puts it back to a newly loaded page.
// Every part of the reader reads and writes this object; nothing else keeps workbench state.

/** At most this many ticked candidates, so at most this many terms per generation job. */
export const MAX_PICK = 12;
export const PICK_CHOICES = Object.freeze([8, 12, 20]);
export const FETCH_LIMIT_MS = 30000;
export const DRAFT_DELAY_MS = 600;
export const MAX_COLLECT = 8;
export const MAX_COLLECT_CHARS = 4000;
export const MAX_SELECTION = 2000;
/** Name of the highlight that paints the collected passages. */
export const HIGHLIGHT = 'vesko-picked';
export const RAG_FILE_FALLBACK = 'Vesko-article';
/** Paragraphs of the reading view drawn at once, and then at a time as the reader nears the end. */
export const READ_FIRST_PARAS = 300;
export const READ_MORE_PARAS = 300;
/**
 * A text longer than this is shown read-only in the input box, drawn BOX_PIECE_CHARS at a time: a text
 * box lays out all of its value at once, which takes seconds for millions of characters. The text stays
 * whole (it is the article); editing such a text is left to an editor.
 */
export const BOX_EDIT_MAX_CHARS = 200000;
export const BOX_PIECE_CHARS = 20000;
export const BOX_FIRST_PIECES = 3;

const initial = () => ({
  // ---- the workbench ----
  phase: 'input', // 'input' | 'picking' | 'reading'
  article: '', // the text as shown and stored
  plainText: '', // the text given to the extraction (a scanned document's flowing text)
  layoutText: '', // a scanned document's lines as laid out on the page
  preserveLines: false,
  layoutMode: true, // reading view: the laid-out lines rather than paragraphs
  candidates: [], // {term, gloss, exists, manual?}
  picked: new Set(), // ticked candidate terms
  busy: false, // reading a file or extracting
  fetching: false,
  status: null, // {text, err}
  maxPick: 12,
  currentUrl: '',
  currentTitle: '',
  currentArticleId: null,
  lastExtract: null, // {tokens, ms}
  usage: null, // the device's usage record, once loaded
  urlDraft: '',
  savedToRag: false,
  savedScroll: null,
  resetScroll: false,
  resumeReader: false,
  draftTimer: null,
  ragReady: false,
  ragProbed: false,
  // ---- the reading view ----
  collected: [], // {id, text, mode, ranges}
  readSource: '',
  pill: null, // {wrap, teardown}
});

export const R = initial();

/** Takes the selection pill down. */
export function removePill() {
  if (!R.pill) return;
  const p = R.pill;
  R.pill = null;
  p.teardown();
}

/** Every value back to what a newly loaded page has; the pill and a pending draft save go with them. */
export function resetState() {
  removePill();
  if (R.draftTimer) clearTimeout(R.draftTimer);
  Object.assign(R, initial());
}
