// The reading view: the article as paragraphs with the candidate terms marked (a mark of a term in the
// library opens its entry), or a scanned document's lines as laid out, the reading font scale, and the
// selection that raises the pill.
import { state } from '../../core/state.js';
import { applyReadScale, bumpReadScale, atReadScaleMin, atReadScaleMax } from '../../core/readprefs.js';
import { render, select } from '../../app.js';
import { tr } from '../i18n.reader.js';
import { el } from '../dom.js';
import { R, READ_FIRST_PARAS, READ_MORE_PARAS } from './state.js';
import { btn, lower, lowerSameLength, drawInBatches } from './common.js';
import { goPhase } from './flow.js';
import { onSelection } from './selection.js';

// Names to mark: the candidates trimmed, each with the first entry of that name (any category).
function markNames() {
  const out = [];
  for (const c of R.candidates) {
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

// Draws the article's paragraphs: READ_FIRST_PARAS at once, the rest READ_MORE_PARAS at a time as the
// reader scrolls towards the end (a text of millions of characters would otherwise take seconds to lay
// out). What looks for a place in the text (the restored scroll place, the collected passages) draws on
// through `body.drawMore()` until it is there.
function drawParagraphs(body, parts, names) {
  drawInBatches(body, parts.length, (i) => {
    const p = el('p', 'read-para');
    markParagraph(p, parts[i], names);
    return p;
  }, READ_FIRST_PARAS, READ_MORE_PARAS);
}

export function readingView() {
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

  const layout = R.preserveLines && R.layoutText !== '';
  if (layout) {
    const toggle = btn('btn btn-line read-layout-toggle', R.layoutMode ? tr('readLayoutFlow') : tr('readLayoutOriginal'));
    toggle.title = tr('readLayoutHint');
    toggle.addEventListener('click', () => {
      R.layoutMode = !R.layoutMode;
      R.resetScroll = true;
      render();
    });
    bar.appendChild(toggle);
  }
  const back = btn('btn btn-ghost read-back', tr('readBack'), 'edit');
  back.addEventListener('click', () => goPhase('input'));
  bar.appendChild(back);
  wrap.appendChild(bar);

  if (layout && R.layoutMode) {
    body.appendChild(el('pre', 'read-layout', R.layoutText));
  } else {
    const parts = R.article.split(/(?:\r?\n)+/).filter((part) => part.trim());
    if (!parts.length) body.appendChild(el('div', 'reader-empty-read', tr('readerReadEmpty')));
    else drawParagraphs(body, parts, markNames());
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

  R.readSource = [R.currentTitle, R.currentUrl].filter((s) => s).join(' · ');
  wrap.appendChild(body);
  return { wrap, body };
}

