// The three export formats, built from a list of entries and what the caller looks up for them (category
// labels, references, the interface texts): the JSON backup, the corpus document and the Markdown
// document, and the names and content types of their files. No document, no storage: the same input
// always gives the same text.
import { isObj, hasFields, hasOwn } from '../core/util.js';
import { sortTerms } from '../core/state.js';

/** The members of a backup element, in file order; `suspect` and `refs` follow when present. */
export const BACKUP_KEYS = Object.freeze([
  'id', 'term', 'categoryId', 'lang', 'fields', 'versions', 'versionMeta', 'tags', 'pinned',
  'createdAt', 'updatedAt', 'lastViewedAt', 'viewCount', 'generationMs', 'usage', 'error',
]);

export const CORPUS_FORMAT = 'vesko-corpus';
export const CORPUS_VERSION = 1;
export const CORPUS_GENERATOR = 'Vesko (维斯珂)';
export const CORPUS_NOTE =
  'content 是该词条主语言正文；translations 是其余语言版本。两者不重叠，可全部索引而不会产生重复块。' +
  'refs 是词条间引用（count 为提及次数，fields 为出现的字段名）。';

/** The three downloads: file name prefix, extension and content type. */
export const EXPORT_FILES = Object.freeze({
  backup: Object.freeze({ prefix: 'vesko-', ext: '.json', type: 'application/json' }),
  corpus: Object.freeze({ prefix: 'vesko-corpus-', ext: '.json', type: 'application/json' }),
  markdown: Object.freeze({ prefix: 'vesko-', ext: '.md', type: 'text/markdown' }),
});

/** The file name of an export made at `now`: its prefix, the UTC date (YYYY-MM-DD) and its extension. */
export function exportFileName(kind, now = new Date()) {
  const f = EXPORT_FILES[kind];
  if (!f) throw new Error('unknown export: ' + kind);
  return f.prefix + now.toISOString().slice(0, 10) + f.ext;
}

const refsOf = (refsById, id) => {
  const r = refsById && typeof refsById.get === 'function' ? refsById.get(id) : null;
  return Array.isArray(r) && r.length ? r : null;
};

// ---- JSON backup ----

/** One backup element: the entry's members in file order, then `suspect` (when held), then `refs`. */
export function backupRecord(entry, refsById) {
  const out = {};
  for (const k of BACKUP_KEYS) out[k] = entry[k];
  if (hasOwn(entry, 'suspect')) out.suspect = entry.suspect;
  const refs = refsOf(refsById, entry.id);
  if (refs) out.refs = refs;
  return out;
}

/** The backup file's text: an array of every entry in list order, indented by two spaces. */
export function backupText(terms, refsById) {
  return JSON.stringify(terms.map((e) => backupRecord(e, refsById)), null, 2);
}

// ---- corpus ----

/** The languages whose version holds at least one field, in the order of the entry's versions. */
function filledVersions(entry) {
  const v = isObj(entry.versions) ? entry.versions : {};
  return Object.keys(v).filter((l) => hasFields(v[l]));
}

/**
 * The corpus's primary language of an entry: its `lang` when that version has content or no version
 * has; else the first language with content; else "zh".
 */
export function primaryLanguage(entry) {
  const filled = filledVersions(entry);
  const lang = typeof entry.lang === 'string' && entry.lang ? entry.lang : null;
  if (lang && (filled.includes(lang) || filled.length === 0)) return lang;
  return filled.length ? filled[0] : 'zh';
}

/** One corpus entry: every text once, the primary language as `content`, the others as translations. */
export function corpusEntry(entry, labelOf, refsById) {
  const language = primaryLanguage(entry);
  const versions = isObj(entry.versions) ? entry.versions : {};
  const filled = filledVersions(entry);
  const out = {
    id: entry.id,
    term: entry.term,
    category: labelOf(entry.categoryId),
    language,
    content: filled.includes(language) ? versions[language] : isObj(entry.fields) ? entry.fields : {},
  };
  const others = filled.filter((l) => l !== language);
  if (others.length) {
    out.translations = {};
    for (const l of others) out.translations[l] = versions[l];
  }
  if (entry.createdAt) out.createdAt = entry.createdAt;
  if (entry.updatedAt) out.updatedAt = entry.updatedAt;
  const refs = refsOf(refsById, entry.id);
  if (refs) out.refs = refs;
  return out;
}

/** "zh" and "en" first when used, then every other language in order of first use. */
function orderLanguages(used) {
  const first = ['zh', 'en'].filter((l) => used.has(l));
  return [...first, ...[...used].filter((l) => l !== 'zh' && l !== 'en')];
}

/**
 * The corpus document.
 * @param {object[]} terms
 * @param {{labelOf: (categoryId: string) => string, refsById: Map<string, object[]>, homepage: string,
 *          exportedAt: string}} o
 */
export function corpusDocument(terms, { labelOf, refsById, homepage, exportedAt }) {
  const entries = terms.map((e) => corpusEntry(e, labelOf, refsById));
  const used = new Set();
  let edges = 0;
  for (const c of entries) {
    used.add(c.language);
    if (c.translations) for (const l of Object.keys(c.translations)) used.add(l);
    if (c.refs) edges += c.refs.length;
  }
  return {
    format: CORPUS_FORMAT,
    version: CORPUS_VERSION,
    generator: CORPUS_GENERATOR,
    homepage: homepage == null ? '' : String(homepage),
    exportedAt,
    stats: { terms: entries.length, edges, languages: orderLanguages(used) },
    note: CORPUS_NOTE,
    terms: entries,
  };
}

export function corpusText(terms, o) {
  return JSON.stringify(corpusDocument(terms, o), null, 2);
}

// ---- Markdown ----

const lf = (s) => String(s).replace(/\r\n?/g, '\n');

/**
 * The Markdown document: a title block, then every entry (pinned first, newest change first) with its
 * category, its primary fields that hold text and the entries it mentions, each closed by a rule.
 * @param {object[]} terms
 * @param {{title: string, dateText: string, english: boolean, labelOf: (categoryId: string) => string,
 *          refsById: Map<string, object[]>}} o
 */
export function markdownText(terms, { title, dateText, english, labelOf, refsById }) {
  const lines = ['# ' + title, '', dateText, ''];
  for (const e of sortTerms(terms)) {
    lines.push('## ' + e.term, '', '> ' + labelOf(e.categoryId), '');
    const fields = isObj(e.fields) ? e.fields : {};
    for (const [heading, value] of Object.entries(fields)) {
      if (value == null || String(value).trim() === '') continue;
      lines.push('### ' + heading, '', lf(value), '');
    }
    const refs = refsOf(refsById, e.id);
    if (refs) {
      lines.push('### ' + (english ? 'Related' : '相关词条'), '');
      for (const r of refs) lines.push('- ' + r.term + (r.count > 1 ? ' ×' + r.count : ''));
      lines.push('');
    }
    lines.push('---', '');
  }
  return lines.map((l) => lf(l) + '\n').join('');
}
