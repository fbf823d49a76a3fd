// Extraction and the picking phase: the model lists the terms of the article worth keeping (the article
// is stored in the library then), the user ticks at most MAX_PICK of them, adds terms of their own, and
// starts one generation job for the ticked ones.
import { state, saveUi, composerCategory } from '../../core/state.js';
import { getLang } from '../../core/i18n.js';
import { errText } from '../../core/errtext.js';
import { addArticle } from '../../core/articles.js';
import { extractTerms } from '../../llm/client.js';
import { render, label, generateFromText } from '../../app.js';
import { tr } from '../i18n.reader.js';
import { el } from '../dom.js';
import { toast } from '../toast.js';
import { R, MAX_PICK, BOX_EDIT_MAX_CHARS, BOX_PIECE_CHARS, BOX_FIRST_PIECES } from './state.js';
import { btn, setLabel, host, num, lower, existsIn, drawInBatches, textPieces } from './common.js';
import { leavePhase, cancelDraft, closeReader } from './flow.js';
import { loadUsage } from './usage.js';

export async function runExtract() {
  if (R.busy || R.fetching) return;
  const text = (R.plainText || R.article).trim();
  if (!text) return;
  R.busy = true;
  R.status = { text: tr('readerExtracting'), err: false };
  render();
  try {
    const cat = composerCategory();
    const catId = cat ? cat.id : null;
    const r = await extractTerms({
      article: text,
      categoryLabel: cat ? label(cat) : '',
      max: R.maxPick,
      lang: getLang(),
      config: state.config,
      secret: state.secret,
    });
    const terms = Array.isArray(r && r.terms) ? r.terms : [];
    if (!terms.length) {
      R.busy = false;
      R.status = { text: tr('readerNone'), err: true };
      render();
      return;
    }
    R.lastExtract = { tokens: Number(r.usage && r.usage.total_tokens) || 0, ms: Number(r.ms) || 0 };
    loadUsage();
    R.candidates = terms.map((x) => {
      const term = String(x.term ?? '');
      return { term, gloss: String(x.gloss ?? ''), exists: existsIn(term, catId) };
    });
    R.picked = new Set();
    let more = false;
    for (const c of R.candidates) {
      if (c.exists) continue;
      if (R.picked.size < MAX_PICK) R.picked.add(c.term);
      else more = true;
    }
    if (more) toast(tr('readerPickMax', { n: MAX_PICK }));
    const stored = addArticle({
      title: R.currentTitle,
      url: R.currentUrl,
      text: R.article,
      layoutText: R.layoutText,
      plainText: R.plainText,
      preserveLines: R.preserveLines,
      termCount: R.candidates.length,
    });
    R.currentArticleId = stored.id;
    state.ui.activeArticleId = stored.id;
    R.currentTitle = stored.title;
    state.ui.view = 'reader';
    leavePhase();
    R.phase = 'picking';
    R.busy = false;
    R.status = null;
    // The text now lives in the library; it must not come back as typed text.
    cancelDraft();
    state.ui.readerDraft = '';
    R.savedScroll = null;
    R.resetScroll = true;
    saveUi();
    render();
    toast(tr('readerFound', { n: R.candidates.length }));
  } catch (e) {
    R.busy = false;
    R.status = { text: errText(e), err: true };
    render();
  }
}

export function pickingBody() {
  const split = el('div', 'reader-split');

  const src = el('div', 'reader-src');
  const srcHead = el('div', 'reader-colhead');
  srcHead.appendChild(el('span', '', tr('readerSource')));
  srcHead.appendChild(el('span', 'tag-mini', tr('readerReadonly')));
  src.appendChild(srcHead);
  if (R.article.length > BOX_EDIT_MAX_CHARS) {
    // Drawn in pieces as it scrolls, as in the input box.
    const body = el('div', 'reader-src-body');
    const pieces = textPieces(R.article, BOX_PIECE_CHARS);
    drawInBatches(body, pieces.length, (i) => document.createTextNode(pieces[i]), BOX_FIRST_PIECES, BOX_FIRST_PIECES);
    src.appendChild(body);
  } else {
    src.appendChild(el('div', 'reader-src-body', R.article));
  }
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
    R.picked.clear();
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

const selection = () => R.candidates.filter((c) => R.picked.has(c.term) && !c.exists);

function updateCounts() {
  const h = host();
  if (!h) return;
  const sel = selection();
  const existing = R.candidates.filter((c) => c.exists).length;
  const headCount = h.querySelector('.reader-cand-count');
  if (headCount) {
    let text = tr('readerCandidates', { n: R.candidates.length });
    if (R.lastExtract && R.lastExtract.tokens) {
      text += ' · ' + tr('readerCost', { tok: num(R.lastExtract.tokens), s: (R.lastExtract.ms / 1000).toFixed(1) });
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
    gen.disabled = sel.length === 0 || R.busy;
    setLabel(gen, sel.length ? tr('readerGenerateN', { n: sel.length }) : tr('generate'));
  }
}

function candidateRow(c) {
  const row = el('label', 'pick reader-cand' + (c.exists ? ' exists' : ''));
  row.title = c.term;
  const box = el('input');
  box.type = 'checkbox';
  box.checked = R.picked.has(c.term) && !c.exists;
  box.disabled = c.exists;
  box.setAttribute('aria-label', (getLang() === 'en' ? 'Include ' : '收录 ') + c.term);
  box.addEventListener('change', () => {
    if (box.checked) {
      if (selection().length >= MAX_PICK) {
        box.checked = false;
        toast(tr('readerPickMax', { n: MAX_PICK }));
        return;
      }
      R.picked.add(c.term);
    } else {
      R.picked.delete(c.term);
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

export function fillPicks() {
  const list = document.getElementById('pick-list');
  if (!list) return;
  if (!R.candidates.length) list.replaceChildren(el('div', 'reader-empty', tr('readerNoPicks')));
  else list.replaceChildren(...R.candidates.map(candidateRow));
  updateCounts();
}

function selectAll() {
  let stopped = false;
  for (const c of R.candidates) {
    if (c.exists || R.picked.has(c.term)) continue;
    if (selection().length >= MAX_PICK) {
      stopped = true;
      break;
    }
    R.picked.add(c.term);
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
  if (R.candidates.some((c) => lower(c.term) === lower(term))) {
    toast(tr('readerAddDup'));
    input.select();
    return;
  }
  const cat = composerCategory();
  const c = { term, gloss: '', exists: existsIn(term, cat ? cat.id : null), manual: true };
  R.candidates.push(c);
  let ticked = false;
  if (!c.exists && selection().length < MAX_PICK) {
    R.picked.add(term);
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

