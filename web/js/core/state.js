// The page's one shared state object and the entry model: loading with the repairs of older data, queries,
// time groups, language versions and mutations. Nothing here redraws; callers save and render.
import { Store, KEYS, storeBackend } from './store.js';
import { mergeCategories } from './categories.js';
import { setLang } from './i18n.js';
import { normalizeTerm, termKey } from './text.js';
import { uuid, isObj, isoNow, hasFields } from './util.js';

export { normalizeTerm, termKey } from './text.js';
export { uuid } from './util.js';


// The serverless-workers platform's shared domain: relay addresses there are moved back to the built-in
// relay at load, when this build has one.
const WORKERS_SHARED_DOMAIN = 'workers.dev';

/** Settings of a new user. This build has no built-in relay: the address is the user's to set. */
export const DEFAULT_CONFIG = Object.freeze({
  relayUrl: '',
  relayFallbacks: Object.freeze([]),
  apiBaseUrl: 'https://api.minimaxi.com/v1',
  model: '',
  keyMode: 'proxy',
  language: 'zh',
  theme: 'auto',
  fontScale: 2,
  guideStyle: 'branch',
});

const freshConfig = () => ({ ...DEFAULT_CONFIG, relayFallbacks: [...DEFAULT_CONFIG.relayFallbacks] });

const INITIAL_UI = Object.freeze({
  selectedId: null,
  keyword: '',
  expanded: Object.freeze({}),
  collapsedGroups: Object.freeze({}),
  navCategory: null,
  composerCategory: 'term',
  translating: null,
  viewLang: null,
  view: null,
  activeArticleId: null,
  artOpen: true,
  mPane: false,
});

const freshUi = () => ({ ...INITIAL_UI, expanded: {}, collapsedGroups: {} });

export const state = {
  terms: [],
  categories: [],
  config: freshConfig(),
  ui: freshUi(),
  secret: '',
  job: null,
  listeners: new Set(),
};

export const GROUPS = Object.freeze(['today', 'week', 'month', 'older']);

// ---------------------------------------------------------------------------------------------------------
// Change listeners

export function subscribe(fn) {
  state.listeners.add(fn);
  return () => state.listeners.delete(fn);
}

export function emit(name, payload) {
  for (const fn of [...state.listeners]) {
    try {
      fn(name, payload);
    } catch (e) {
      console.warn('[state] listener failed', e);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// Entries from any stored, imported or legacy shape

const firstOf = (...values) => {
  for (const v of values) if (v !== undefined && v !== null && v !== '') return v;
  return undefined;
};
const firstNumber = (...values) => {
  for (const v of values) if (v !== undefined && v !== null) return v;
  return undefined;
};

const LEGACY_FIELDS = [
  ['definition', '定义'],
  ['simple_explain', '通俗解释'],
  ['example', '案例'],
  ['scene', '适用场景'],
];

/** A clean TermRecord from any stored, imported or legacy object; null when it holds no entry name. */
export function migrateTerm(raw) {
  if (!isObj(raw) || raw.term == null || raw.term === '') return null;
  const term = normalizeTerm(raw.term);
  if (!term) return null;
  const now = isoNow();

  let fields;
  if (hasFields(raw.fields)) fields = { ...raw.fields };
  else {
    fields = {};
    for (const [from, heading] of LEGACY_FIELDS) {
      const v = raw[from];
      if (v !== undefined && v !== null && v !== '') fields[heading] = v;
    }
  }
  const lang = typeof raw.lang === 'string' && raw.lang ? raw.lang : 'zh';
  const versions = isObj(raw.versions) ? { ...raw.versions } : {};
  if (versions[lang] == null && hasFields(fields)) versions[lang] = { ...fields };
  const versionMeta = isObj(raw.versionMeta) ? { ...raw.versionMeta } : {};

  return {
    id: firstOf(raw.id) ?? uuid(),
    term,
    categoryId: firstOf(raw.categoryId, raw.tab) ?? 'term',
    lang,
    fields,
    versions,
    versionMeta,
    tags: Array.isArray(raw.tags) ? raw.tags.slice() : [],
    pinned: !!raw.pinned,
    createdAt: firstOf(raw.createdAt, raw.created_at) ?? now,
    updatedAt: firstOf(raw.updatedAt, raw.created_at) ?? now,
    lastViewedAt: firstOf(raw.lastViewedAt, raw.last_viewed_at) ?? null,
    viewCount: firstNumber(raw.viewCount, raw.view_count) ?? 0,
    generationMs: firstNumber(raw.generationMs, raw.creation_duration_ms) ?? null,
    usage: firstOf(raw.usage, raw.token_usage) ?? null,
    error: firstOf(raw.error, raw._error) ?? null,
  };
}

// ---------------------------------------------------------------------------------------------------------
// Loading and saving

/** The configuration repairs applied on every load (written back only by the next saveConfig). */
export function repairConfig(config, builtinRelay = DEFAULT_CONFIG.relayUrl) {
  if (config.keyMode === 'session') config.keyMode = 'persist';
  if (builtinRelay && typeof config.relayUrl === 'string' &&
      config.relayUrl.toLowerCase().includes(WORKERS_SHARED_DOMAIN)) {
    config.relayUrl = builtinRelay;
  }
  return config;
}

const unfinished = (job) =>
  Array.isArray(job.items) && job.items.some((it) => isObj(it) && (it.status === 'running' || it.status === 'waiting'));

/** Loads every part of `state` from the store, repairing older data; answers `state`. */
export function loadAll() {
  const storedTerms = Store.get(KEYS.terms, null);
  state.terms = Array.isArray(storedTerms) ? storedTerms.map(migrateTerm).filter(Boolean) : [];

  const storedConfig = Store.get(KEYS.config, null);
  state.config = repairConfig({ ...freshConfig(), ...(isObj(storedConfig) ? storedConfig : {}) });

  state.categories = mergeCategories(Store.get(KEYS.categories, null));

  const storedUi = Store.get(KEYS.ui, null);
  state.ui = { ...state.ui, ...(isObj(storedUi) ? storedUi : {}), keyword: '' };

  // The job in memory is the one the job runner works on (saveJob keeps state.job current), so a reload
  // leaves it and its pause state alone; a job read back that nothing runs is paused, never resumed by itself.
  const storedJob = Store.get(KEYS.job, null);
  if (!isObj(storedJob)) state.job = null;
  else if (!(state.job && state.job.id === storedJob.id)) {
    if (!storedJob.paused && unfinished(storedJob)) storedJob.paused = true;
    state.job = storedJob;
  }

  setLang(state.config.language);
  return state;
}

/** Stores the entries (arguments are ignored). */
export function saveTerms() {
  Store.set(KEYS.terms, state.terms);
  emit('terms');
}

/**
 * Saves the entries `n` times, one save per turn of `schedule` (which runs a function once, later) and
 * each after the last one's write, for the idle time after start-up. A save compares every entry with its
 * stored copy, and the engine runs that comparison slowly until it has run it a few times (at 10,000
 * entries the first save of a session takes about three times as long as the later ones); saved while
 * idle, the entries as loaded cost the first entry opened nothing of that. Nothing is written unless
 * something changed since the read. Only the database backend: the browser-storage one writes the whole
 * array at every save.
 */
export async function idleSaves(n, schedule) {
  if (storeBackend() !== 'sqlite') return;
  for (let i = 0; i < n; i++) {
    await new Promise((resolve) => schedule(resolve));
    saveTerms();
    await Store.entriesWritten([]);
  }
}

export function saveConfig() {
  Store.set(KEYS.config, state.config);
  emit('config');
}

export function saveCategories() {
  Store.set(KEYS.categories, state.categories);
  emit('categories');
}

export function saveUi() {
  Store.set(KEYS.ui, state.ui);
}

export function saveJob(job) {
  state.job = job ?? null;
  if (state.job) Store.set(KEYS.job, state.job);
  else Store.remove(KEYS.job);
}

// ---------------------------------------------------------------------------------------------------------
// Queries

export function findById(id) {
  return state.terms.find((t) => t.id === id) || null;
}

export function findByKey(term, categoryId) {
  const key = termKey(term, categoryId);
  return state.terms.find((t) => termKey(t.term, t.categoryId) === key) || null;
}

/** findByKey, else a case variant of the name within the same category (never another category). */
export function findByKeyLoose(term, categoryId) {
  const exact = findByKey(term, categoryId);
  if (exact) return exact;
  const name = normalizeTerm(term).toLowerCase();
  const cat = categoryId ?? '';
  return state.terms.find((t) => (t.categoryId ?? '') === cat && normalizeTerm(t.term).toLowerCase() === name) || null;
}

export function categoryOf(id) {
  return state.categories.find((c) => c.id === id) || { id, zh: id, en: id, promptZh: '', promptEn: '' };
}

/** The category new entries go into from the composer and the workbench: the chosen one, else the first. */
export function composerCategory() {
  const cats = state.categories || [];
  return cats.find((c) => c.id === state.ui.composerCategory) || cats[0] || null;
}

const values = (o) => (isObj(o) ? Object.values(o) : []);

// The searchable text of each entry, kept until the entry changes: every change of an entry replaces its
// name, its field map or its version map, or raises its change time.
const searchable = new WeakMap();

/** The lower-cased text a search looks in: the name, the primary fields and every version's fields. */
export function searchableText(t) {
  const kept = searchable.get(t);
  if (kept && kept.term === t.term && kept.fields === t.fields && kept.versions === t.versions && kept.updatedAt === t.updatedAt) {
    return kept.text;
  }
  const parts = [t.term, ...values(t.fields)];
  for (const v of values(t.versions)) parts.push(...values(v));
  const text = parts.join(' ').toLowerCase();
  searchable.set(t, { term: t.term, fields: t.fields, versions: t.versions, updatedAt: t.updatedAt, text });
  return text;
}

export function searchTerms(keyword) {
  const kw = String(keyword ?? '').trim().toLowerCase();
  const list = kw ? state.terms.filter((t) => searchableText(t).includes(kw)) : state.terms;
  return sortTerms(list);
}

const collator = new Intl.Collator();

/** A sorted copy: pinned entries first, then newest change first. */
export function sortTerms(list) {
  const when = (t) => String(t.updatedAt || t.createdAt || '');
  return [...list].sort((a, b) => {
    if (!!a.pinned !== !!b.pinned) return a.pinned ? -1 : 1;
    return collator.compare(when(b), when(a));
  });
}

/** The time group of a time: "today", "week" (since Monday 00:00), "month" or "older". */
export function groupKey(iso, now = new Date()) {
  if (!iso) return 'older';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return 'older';
  const y = now.getFullYear();
  const m = now.getMonth();
  if (d.getFullYear() === y && d.getMonth() === m && d.getDate() === now.getDate()) return 'today';
  const monday = new Date(y, m, now.getDate() - ((now.getDay() + 6) % 7));
  if (d >= monday) return 'week';
  if (d.getFullYear() === y && d.getMonth() === m) return 'month';
  return 'older';
}

export function groupedTerms(list, now = new Date()) {
  const out = { today: [], week: [], month: [], older: [] };
  for (const t of list) out[groupKey(t.updatedAt || t.createdAt, now)].push(t);
  return out;
}

export function totals() {
  let tokens = 0;
  for (const t of state.terms) tokens += Number(t.usage && t.usage.total_tokens) || 0;
  return { count: state.terms.length, tokens };
}

// ---------------------------------------------------------------------------------------------------------
// Language versions

export function versionLangs(term) {
  if (!term || !isObj(term.versions)) return [];
  return Object.keys(term.versions).filter((lang) => hasFields(term.versions[lang]));
}

export function hasVersion(term, lang) {
  return !!term && isObj(term.versions) && hasFields(term.versions[lang]);
}

/** The fields of the version in `lang`, else the primary fields. */
export function fieldsFor(term, lang) {
  if (!term) return {};
  if (hasVersion(term, lang)) return term.versions[lang];
  return isObj(term.fields) ? term.fields : {};
}

export function setTermVersion(id, lang, fields, meta) {
  const t = findById(id);
  if (!t) return null;
  t.versions = { ...(isObj(t.versions) ? t.versions : {}), [lang]: fields };
  if (meta) {
    const all = isObj(t.versionMeta) ? t.versionMeta : {};
    t.versionMeta = { ...all, [lang]: { ...(isObj(all[lang]) ? all[lang] : {}), ...meta } };
  }
  t.updatedAt = isoNow();
  return t;
}

// ---------------------------------------------------------------------------------------------------------
// Mutations (none of them saves)

export function addTerm(partial = {}) {
  const now = isoNow();
  const entry = migrateTerm({
    id: partial.id || uuid(),
    term: partial.term,
    categoryId: partial.categoryId,
    lang: partial.lang,
    fields: partial.fields || {},
    createdAt: now,
    updatedAt: now,
    lastViewedAt: now,
    viewCount: 1,
  });
  if (!entry) return null;
  state.terms.unshift(entry);
  return entry;
}

export function updateTerm(id, patch) {
  const t = findById(id);
  if (!t) return null;
  Object.assign(t, patch);
  t.updatedAt = isoNow();
  return t;
}

export function removeTerm(id) {
  state.terms = state.terms.filter((t) => t.id !== id);
  if (state.ui.selectedId === id) state.ui.selectedId = null;
}

export function touchTerm(id) {
  const t = findById(id);
  if (!t) return null;
  t.lastViewedAt = isoNow();
  t.viewCount = (Number(t.viewCount) || 0) + 1;
  return t;
}
