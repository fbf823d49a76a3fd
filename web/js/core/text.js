// Term text rules shared by the whole page: how an entry name is normalized, what makes two entries the
// same, how a typed list of names is split, and whether a selected text is a term or a passage. No
// dependencies, no document.

const QUOTES = '"\'\u201C\u201D\u2018\u2019';
const LEADING_QUOTES = new RegExp('^[' + QUOTES + ']+');
const TRAILING_QUOTES = new RegExp('[' + QUOTES + ']+$');

/** The entry name as stored: whitespace runs (ideographic spaces included) become one space, surrounding
 * quote marks go. */
export function normalizeTerm(s) {
  const text = String(s ?? '').replace(/[\s\u3000]+/g, ' ').trim();
  return text.replace(LEADING_QUOTES, '').replace(TRAILING_QUOTES, '').trim();
}

/** Identity of an entry: the normalized name (case-sensitive) and its category. */
export function termKey(term, categoryId) {
  return normalizeTerm(term) + '\u0000' + (categoryId ?? '');
}

/** Where a typed list of names is split: line breaks, commas, semicolons (both widths), bars and tabs.
 * Full stops, slashes and dashes stay, so names such as TCP/IP and 3.5 survive. */
export const SOFT_DELIMITERS = /[\r\n,\uFF0C;\uFF1B|\t]+/;

/** The names of a typed list, normalized, without blanks and repeats, in input order. */
export function parseTerms(input) {
  const seen = new Set();
  const out = [];
  for (const piece of String(input ?? '').split(SOFT_DELIMITERS)) {
    const name = normalizeTerm(piece);
    if (!name || seen.has(name)) continue;
    seen.add(name);
    out.push(name);
  }
  return out;
}

/** True for names holding "." or "/", which the composer marks with a hint. */
export function hasRiskyChars(term) {
  return /[./]/.test(String(term ?? ''));
}

const PASSAGE_MARKS = /[。！？；，、：．.!?;,]/u;
const IDEOGRAPHS = /[\u4E00-\u9FFF]/gu;

/** "term" or "passage" for a selected text: punctuation, more than 30 ideographs, more than five words or
 * more than 60 characters make a passage. */
export function modeOf(text) {
  const s = String(text ?? '').trim();
  if (s === '') return 'term';
  if (PASSAGE_MARKS.test(s)) return 'passage';
  if ((s.match(IDEOGRAPHS) || []).length > 30) return 'passage';
  if (s.split(/\s+/u).length > 5 || s.length > 60) return 'passage';
  return 'term';
}
