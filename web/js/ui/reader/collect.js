// Collecting passages in the reading view to explain them together: the collection with its limits, the
// highlight that paints it (found again in a rebuilt body), the collect bar and the explain-together panel.
import { state } from '../../core/state.js';
import { t } from '../../core/i18n.js';
import { modeOf } from '../../core/text.js';
import { shorten } from '../../core/util.js';
import { tr } from '../i18n.reader.js';
import { el } from '../dom.js';
import { toast } from '../toast.js';
import { R, removePill, MAX_COLLECT, MAX_COLLECT_CHARS, HIGHLIGHT } from './state.js';
import { squash, lowerSameLength } from './common.js';
import { loadBatch } from './popovers.js';

export function collect(text, ranges) {
  const s = String(text ?? '').trim();
  if (!s) return;
  const key = squash(s).toLowerCase();
  if (R.collected.some((c) => squash(c.text).toLowerCase() === key)) {
    toast(tr('batchDup'));
    return;
  }
  if (R.collected.length >= MAX_COLLECT) {
    toast(tr('batchMax', { n: MAX_COLLECT }));
    return;
  }
  const total = R.collected.reduce((n, c) => n + c.text.length, 0);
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
  R.collected.push({ id: 'c' + Date.now() + hex, text: s, mode: modeOf(s), ranges: copies });
  paintHighlight();
  renderCollectBar();
  const sel = window.getSelection();
  if (sel) sel.removeAllRanges();
}

function resetCollected() {
  R.collected = [];
  paintHighlight();
  renderCollectBar();
}

// Finds the collected passages again in a rebuilt reading body.
export function reanchor(body) {
  if (!R.collected.length) {
    paintHighlight();
    return;
  }
  // A body drawn in batches draws on until it holds every collected passage (or all of the text).
  if (body.drawMore) {
    const needles = R.collected.map((c) => lowerSameLength(squash(c.text))).filter(Boolean);
    while (!body.allDrawn() && needles.some((n) => !lowerSameLength(body.textContent).includes(n))) body.drawMore();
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
  for (const c of R.collected) {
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

export function paintHighlight() {
  try {
    if (typeof CSS === 'undefined' || !CSS.highlights || typeof Highlight !== 'function') return;
    const ranges = R.collected.flatMap((c) => c.ranges || []);
    if (!ranges.length) CSS.highlights.delete(HIGHLIGHT);
    else CSS.highlights.set(HIGHLIGHT, new Highlight(...ranges));
  } catch {
    /* painting is decoration only */
  }
}

const CHIP_CHARS = 18;

/** Draws the collect bar under the reading view, or hides it. */
export function renderCollectBar() {
  const bar = typeof document !== 'undefined' ? document.getElementById('collect-bar') : null;
  if (!bar) return;
  if (state.ui.view !== 'reader' || R.phase !== 'reading' || !R.collected.length) {
    bar.hidden = true;
    bar.replaceChildren();
    return;
  }
  const chips = el('div', 'cb-chips');
  R.collected.forEach((c, i) => {
    const chip = el('span', 'cb-chip');
    chip.title = c.text;
    chip.appendChild(el('b', '', String(i + 1)));
    chip.appendChild(el('span', 'cb-text', shorten(c.text, CHIP_CHARS)));
    const x = el('button', 'cb-x', '\u00D7');
    x.type = 'button';
    x.title = tr('batchRemove');
    x.setAttribute('aria-label', tr('batchRemove'));
    x.addEventListener('click', () => {
      R.collected = R.collected.filter((o) => o !== c);
      paintHighlight();
      renderCollectBar();
    });
    chip.appendChild(x);
    chips.appendChild(chip);
  });
  const acts = el('div', 'cb-acts');
  const explain = el('button', 'cb-act pri', tr('batchExplain', { n: R.collected.length }));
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
  const items = R.collected.map((c, i) => ({ id: 'b' + i, text: c.text, mode: modeOf(c.text) }));
  if (!items.length) return;
  removePill();
  const source = R.readSource;
  loadBatch().then((m) => {
    if (state.ui.view !== 'reader' || R.phase !== 'reading') return;
    m.showBatchPanel({ items, source, onClear: () => resetCollected() });
  }, (e) => {
    console.error('[reader] explain-together panel unavailable', e);
    toast(t('explainFailed'));
  });
}
