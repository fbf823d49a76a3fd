// The text work of the phone's reading screen, apart from the document so that it runs anywhere:
// paragraphs, sentences, the word around a caret offset, and widening that word to a stored entry name.

/** A word found without word segmentation has at most this many characters. */
export const WORD_MAX = 30;
/** Entry names considered for widening a word have at most this many characters. */
export const NAME_MAX = 40;

const WORD_CHAR = /[\u4E00-\u9FFFA-Za-z0-9]/;

/** The paragraphs of a text: split at every run of line breaks, blank ones skipped. */
export function paragraphsOf(text) {
  return String(text ?? '').split(/(?:\r?\n)+/).filter((p) => p.trim() !== '');
}

// Split after a sentence mark (it stays with its sentence) and at the white space after a full stop. An
// engine without look-behind splits at the marks instead, which then form pieces of their own.
const SENTENCE_SPLIT = (() => {
  try {
    return new RegExp('(?<=[。！？；!?;])|(?<=\\.)\\s+', 'u');
  } catch {
    return /([。！？；!?;])|\.\s+/u;
  }
})();

/** The sentences of one paragraph, trimmed; the whole paragraph when nothing is left. */
export function sentencesOf(paragraph, splitter = SENTENCE_SPLIT) {
  const p = String(paragraph ?? '').trim();
  const pieces = p.split(splitter).filter((s) => typeof s === 'string').map((s) => s.trim()).filter(Boolean);
  return pieces.length ? pieces : [p];
}

function segmenterFor(lang) {
  try {
    if (typeof Intl === 'undefined' || typeof Intl.Segmenter !== 'function') return null;
    return new Intl.Segmenter(lang === 'en' ? 'en' : 'zh', { granularity: 'word' });
  } catch {
    return null;
  }
}

function extend(text, offset) {
  let a = offset;
  let b = offset;
  while (a > 0 && WORD_CHAR.test(text[a - 1])) a -= 1;
  while (b < text.length && WORD_CHAR.test(text[b])) b += 1;
  const w = text.slice(a, b).trim();
  return w && Array.from(w).length <= WORD_MAX ? w : null;
}

/**
 * The word of `text` that holds the caret `offset`: the word segment there (when it holds an ideograph,
 * a letter or a digit), else, without segmentation or without a segment there, the run of ideographs,
 * letters and digits around the offset (at most WORD_MAX characters). Null when there is none.
 */
export function wordAround(text, offset, lang = 'zh', segmenter = segmenterFor(lang)) {
  const s = String(text ?? '');
  const at = Math.max(0, Math.min(Number(offset) || 0, s.length));
  if (segmenter) {
    try {
      const seg = segmenter.segment(s).containing(at);
      if (seg) {
        const w = seg.segment.trim();
        return WORD_CHAR.test(w) ? w : null;
      }
    } catch {
      // segmentation failed: extend by hand
    }
  }
  return extend(s, at);
}

/**
 * Widens `word` to the longest entry name (longer than the word, at most NAME_MAX characters) that occurs
 * in `text` at a place covering `offset`, so that a stored compound stays whole where segmentation would
 * cut it; else the word itself.
 */
export function widenToEntry(text, offset, word, names) {
  const s = String(text ?? '');
  const len = Array.from(String(word ?? '')).length;
  const candidates = [...new Set((names || []).map((n) => String(n ?? '').trim()))]
    .filter((n) => n && Array.from(n).length > len && Array.from(n).length <= NAME_MAX)
    .sort((a, b) => Array.from(b).length - Array.from(a).length);
  for (const name of candidates) {
    for (let i = s.indexOf(name); i >= 0; i = s.indexOf(name, i + 1)) {
      if (i <= offset && offset < i + name.length) return name;
    }
  }
  return word;
}
