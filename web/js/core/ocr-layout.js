// Rebuilds the reading order of recognised page images: the recognizer's lines come in no reading order,
// one visual line is often cut into fragments, and two columns are often read as one long line. The
// result keeps one text line per line of the page (lines are never joined into paragraphs). Pure
// functions: coordinates decide, the text of a line changes only in its spacing, inputs are never changed.

// The CJK ranges, and spacing between two CJK characters (removed here and by document reading).
export const CJK_CLASS = '\\u3000-\\u303F\\u3400-\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF\\uFF00-\\uFFEF';
const CJK_RE = new RegExp(`[${CJK_CLASS}]`);
export const CJK_GAP_RE = new RegExp(`([${CJK_CLASS}])[ \\t]+(?=[${CJK_CLASS}])`, 'g');

// Fractions of the page image's width W or height H, or of a line height h.
const TOP_BAND = 0.085; // y + h <= 0.085 H
const BOTTOM_BAND = 0.915; // y >= 0.915 H
const MAX_REPEATED_MARGIN = 60; // characters
const FULL_WIDTH = 0.72; // w >= 0.72 W
const MIN_GUTTER = 0.045; // of W
const MERGE_TOLERANCE = 1; // pixels
const ROW_MIN = 5; // pixels; same row when |dy| <= max(5, 0.35 * smaller height)
const ROW_FRACTION = 0.35;
const JOIN_MIN = -3; // pixels
const JOIN_MAX = 0.05; // of W
const SPLIT_WIDTH = 0.05; // of W; split when the word gap > max(0.05 W, 1.4 h)
const SPLIT_HEIGHT = 1.4;
const DEFAULT_HEIGHT = 20;

/** A coordinate: missing, null or not a finite number counts as 0. */
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
/** A line height that scales a threshold: missing (or 0) counts as 20. */
const heightOf = (v) => (isNum(v) && v !== 0 ? v : DEFAULT_HEIGHT);
const charCount = (s) => [...s].length;

/** True when `ch` is a non-empty text holding a CJK character (used on single characters). */
export function isCjkChar(ch) {
  return typeof ch === 'string' && ch.length > 0 && CJK_RE.test(ch);
}

/**
 * No-break spaces become spaces; spaces and tabs between two CJK characters go; runs of two or more
 * spaces or tabs become one space; spaces and tabs at the end of every line go; the whole is trimmed.
 */
export function normalizeCjkSpaces(text) {
  return String(text ?? '')
    .replace(/\u00A0/g, ' ')
    .replace(CJK_GAP_RE, '$1')
    .replace(/[ \t]{2,}/g, ' ')
    .replace(/[ \t]+$/gm, '')
    .trim();
}

function cleanWords(words) {
  const out = [];
  for (const w of Array.isArray(words) ? words : []) {
    if (!w || typeof w.text !== 'string') continue;
    const text = w.text.trim();
    if (text) out.push({ ...w, text });
  }
  return out;
}

const byX = (a, b) => num(a.x) - num(b.x);

/** Text of a line rebuilt from its words' boxes: spaces only where the gaps say so. */
export function lineFromWords(words, lineHeight, fallback) {
  const list = cleanWords(words).sort(byX);
  if (list.length === 0) return normalizeCjkSpaces(fallback ?? '');
  const h = heightOf(lineHeight);
  const mixedGap = Math.max(2, 0.18 * h);
  const latinGap = Math.max(1.5, 0.12 * h);
  let out = list[0].text;
  for (let i = 1; i < list.length; i++) {
    const prev = list[i - 1];
    const word = list[i];
    const gap = num(word.x) - (num(prev.x) + num(prev.w));
    const chars = [...out];
    const a = isCjkChar(chars[chars.length - 1]);
    const b = isCjkChar([...word.text][0]);
    let space = false;
    if (a && b) space = false;
    else if (a !== b) space = gap > mixedGap;
    else space = gap > latinGap;
    out += (space ? ' ' : '') + word.text;
  }
  return normalizeCjkSpaces(out);
}

const PAGE_NUMBER_RE = /^(?:\d{1,4}|第\d{1,4}页(?:\/\d{1,4}页?)?|\d{1,4}\/\d{1,4}|page\d{1,4}(?:of\d{1,4})?)$/;

/** Page-number formats: 12, · 12 ·, 第 3 页, 第 3 页/10 页, 3 / 10, Page 3 of 10. */
export function isPageNumber(text) {
  const rest = String(text ?? '').replace(/[·•\-–—]/g, '').replace(/\s+/g, '');
  if (!rest) return false;
  return PAGE_NUMBER_RE.test(rest.toLowerCase());
}

function isMarginLine(line, H) {
  if (!H || !isNum(line.y)) return false;
  const y = line.y;
  return y + num(line.h) <= TOP_BAND * H || y >= BOTTOM_BAND * H;
}

/**
 * Drops what is provably noise from the pages' top and bottom bands: empty lines, page numbers, and (when
 * there are at least two pages) short texts repeated on the pages. Returns new pages.
 */
export function dropMargins(pages) {
  const list = (Array.isArray(pages) ? pages : []).filter(Boolean);
  const counts = new Map();
  for (const page of list) {
    const H = num(page.height);
    for (const line of page.lines || []) {
      if (!isMarginLine(line, H)) continue;
      const key = normalizeCjkSpaces(line.text).toLowerCase();
      if (key) counts.set(key, (counts.get(key) || 0) + 1);
    }
  }
  return list.map((page) => {
    const H = num(page.height);
    const lines = (page.lines || []).filter((line) => {
      if (!isMarginLine(line, H)) return true;
      const norm = normalizeCjkSpaces(line.text);
      if (!norm) return false;
      if (isPageNumber(line.text)) return false;
      if (list.length >= 2 && charCount(norm) <= MAX_REPEATED_MARGIN && (counts.get(norm.toLowerCase()) || 0) >= 2) {
        return false;
      }
      return true;
    });
    return { ...page, lines };
  });
}

// A line made of recognised words: the box spanning theirs and the text rebuilt from them.
function segment(words, lineHeight) {
  const list = cleanWords(words).sort(byX);
  let minX = Infinity;
  let minY = Infinity;
  let maxR = -Infinity;
  let maxB = -Infinity;
  for (const w of list) {
    minX = Math.min(minX, num(w.x));
    minY = Math.min(minY, num(w.y));
    maxR = Math.max(maxR, num(w.x) + num(w.w));
    maxB = Math.max(maxB, num(w.y) + num(w.h));
  }
  return {
    text: lineFromWords(list, lineHeight),
    x: minX,
    y: minY,
    w: Math.max(0, maxR - minX),
    h: Math.max(0, maxB - minY),
    words: list,
  };
}

function pageWidth(page) {
  const W = num(page.width);
  if (W) return W;
  let max = 0;
  for (const line of page.lines || []) max = Math.max(max, num(line.x) + num(line.w));
  return max;
}

const byYThenX = (a, b) => num(a.y) - num(b.y) || num(a.x) - num(b.x);
const byY = (a, b) => num(a.y) - num(b.y);
const blank = (line) => !String(line.text ?? '').trim();

function sameRow(a, b) {
  const tol = Math.max(ROW_MIN, ROW_FRACTION * Math.min(heightOf(a.h), heightOf(b.h)));
  return Math.abs(num(a.y) - num(b.y)) <= tol;
}

function touches(listed, line, W) {
  const max = JOIN_MAX * W;
  const right = num(line.x) - (num(listed.x) + num(listed.w));
  const left = num(listed.x) - (num(line.x) + num(line.w));
  return (right >= JOIN_MIN && right <= max) || (left >= JOIN_MIN && left <= max);
}

// Segments from words, fragments joined, long lines split at wide word gaps.
function prepareLines(page, W) {
  const lines = [];
  for (const line of page.lines || []) {
    if (!line) continue;
    const hasWords = cleanWords(line.words).length > 0;
    const prepared = hasWords ? segment(line.words, line.h) : line;
    if (!blank(prepared)) lines.push(prepared);
  }
  lines.sort(byYThenX);

  const joined = [];
  for (const line of lines) {
    if (!Array.isArray(line.words)) {
      joined.push(line);
      continue;
    }
    const at = joined.findIndex((l) => Array.isArray(l.words) && sameRow(l, line) && touches(l, line, W));
    if (at < 0) {
      joined.push(line);
      continue;
    }
    const other = joined[at];
    const height = Math.max(num(other.h), num(line.h));
    joined[at] = segment([...other.words, ...line.words].sort(byX), height);
  }

  const split = [];
  for (const line of joined) {
    const words = Array.isArray(line.words) ? cleanWords(line.words).sort(byX) : [];
    if (words.length < 2) {
      split.push(line);
      continue;
    }
    const limit = Math.max(SPLIT_WIDTH * W, SPLIT_HEIGHT * heightOf(line.h));
    let part = [words[0]];
    for (let i = 1; i < words.length; i++) {
      const gap = num(words[i].x) - (num(words[i - 1].x) + num(words[i - 1].w));
      if (gap > limit) {
        split.push(segment(part, line.h));
        part = [];
      }
      part.push(words[i]);
    }
    split.push(segment(part, line.h));
  }
  return split.filter((l) => !blank(l));
}

/** The gutter between two columns among a page's narrow lines, or null. */
function findGutter(lines, W, H) {
  if (!W || lines.length < 4) return null;
  const intervals = [];
  for (const line of lines) {
    if (H && !(num(line.y) >= TOP_BAND * H && num(line.y) < BOTTOM_BAND * H)) continue;
    if (!(num(line.w) < FULL_WIDTH * W)) continue;
    const left = num(line.x);
    const right = left + num(line.w);
    if (right > left) intervals.push([left, right]);
  }
  intervals.sort((a, b) => a[0] - b[0]);
  if (intervals.length < 4) return null;
  const merged = [];
  for (const [l, r] of intervals) {
    const cur = merged[merged.length - 1];
    if (cur && l <= cur[1] + MERGE_TOLERANCE) cur[1] = Math.max(cur[1], r);
    else merged.push([l, r]);
  }
  let best = null;
  for (let i = 0; i + 1 < merged.length; i++) {
    const gap = merged[i + 1][0] - merged[i][1];
    if (gap < MIN_GUTTER * W) continue;
    const split = merged[i][1] + gap / 2;
    const left = lines.filter((l) => num(l.x) + num(l.w) / 2 < split);
    const right = lines.filter((l) => !(num(l.x) + num(l.w) / 2 < split));
    if (left.length < 2 || right.length < 2) continue;
    const score = Math.min(left.length, right.length) * gap;
    if (!best || score > best.score) best = { split, left, right, score };
  }
  return best && { split: best.split, left: best.left, right: best.right };
}

// Top to bottom: lines within the row tolerance of a row's first line share it, ordered by x.
function inRows(lines) {
  const rows = [];
  for (const line of [...lines].sort(byYThenX)) {
    const row = rows[rows.length - 1];
    if (row && sameRow(row[0], line)) row.push(line);
    else rows.push([line]);
  }
  return rows.flatMap((row) => row.sort(byX));
}

/** A page's lines in reading order. */
export function orderPageLines(page) {
  if (!page) return [];
  const W = pageWidth(page);
  const lines = prepareLines(page, W);
  if (lines.length === 0) return [];
  if (!lines.some((l) => isNum(l.x) && isNum(l.y))) return lines; // a text-layer page keeps its order

  const full = lines.filter((l) => num(l.w) >= FULL_WIDTH * W);
  const body = lines.filter((l) => !(num(l.w) >= FULL_WIDTH * W));
  if (body.length === 0) return inRows(full);

  const bandTop = Math.min(...body.map((l) => num(l.y)));
  const bandEnd = Math.max(...body.map((l) => num(l.y) + num(l.h)));
  const top = full.filter((l) => num(l.y) < bandTop);
  const bottom = full.filter((l) => !top.includes(l) && num(l.y) + num(l.h) > bandEnd);
  const middle = full.filter((l) => !top.includes(l) && !bottom.includes(l));

  const gutter = findGutter(body, W, num(page.height));
  // Without columns the page reads top to bottom, full-width lines in their places (a paragraph's
  // short last line stays between the full lines around it).
  if (!gutter) return inRows(lines);
  return [
    ...top.sort(byY),
    ...[...gutter.left].sort(byY),
    ...middle.sort(byY),
    ...[...gutter.right].sort(byY),
    ...bottom.sort(byY),
  ];
}

/**
 * The line-faithful text of recognised pages: one line per kept line, pages apart by an empty line.
 * Returns {layoutText, plainText, lines, pages}.
 */
export function buildLayout(pages) {
  const cleaned = dropMargins((Array.isArray(pages) ? pages : []).filter(Boolean));
  const kept = [];
  let lineCount = 0;
  for (const page of cleaned) {
    const texts = orderPageLines(page)
      .map((l) => normalizeCjkSpaces(l.text).replace(/\s+$/, ''))
      .filter((t) => t.length > 0);
    if (texts.length === 0) continue;
    lineCount += texts.length;
    kept.push(texts.join('\n'));
  }
  const layoutText = kept.join('\n\n').replace(/\n{3,}/g, '\n\n').trim();
  return { layoutText, plainText: layoutText, lines: lineCount, pages: kept.length };
}
