// Generation around the job runner: building jobs from what the user typed, writing every finished item
// into the library as soon as it is done, streaming the text being generated to the views (the one live
// text map, read by every view), regeneration and translation of an entry, and the failed-item helpers.
// One runner and one current job per page. Toasts and the regeneration question go through the
// interface the face handed in (./interface.js).
import {
  state, saveJob, saveTerms, saveUi, addTerm, updateTerm, setTermVersion, findById, findByKey, findByKeyLoose,
  fieldsFor, hasVersion,
} from '../core/state.js';
import { normalizeTerm, termKey, parseTerms } from '../core/text.js';
import { t, getLang, textIn, DICT } from '../core/i18n.js';
import { errText } from '../core/errtext.js';
import { fieldKeyOf } from '../core/fields.js';
import { looksMeaningless, inspectResult } from '../core/sanity.js';
import { isoNow } from '../core/util.js';
import { render } from '../core/render.js';
import { JobRunner, createJob, jobStats, failedList } from '../llm/jobs.js';
import { translateFields } from '../llm/client.js';
import { toast, confirm } from './interface.js';

/** Entry identity → the whole text streamed so far for the item being generated. */
export const live = new Map();

const emit = (target, name, detail) => {
  try {
    if (target && typeof target.dispatchEvent === 'function') target.dispatchEvent(new CustomEvent(name, detail === undefined ? undefined : { detail }));
  } catch (e) {
    console.error('[jobs] ' + name + ' listener failed', e);
  }
};
const win = () => (typeof window !== 'undefined' ? window : null);
const doc = () => (typeof document !== 'undefined' ? document : null);

function liveText(item, raw) {
  const key = termKey(item.term, item.categoryId);
  live.set(key, raw);
  emit(win(), 'nv:delta', { key, raw });
}

// Writes every done, not yet written item into the library; the entry is found by the item's entry id
// first (a forced item may differ from its entry in letter case), then by identity.
function materialize(job) {
  let firstNew = null;
  let suspicious = 0;
  let wrote = false;
  for (const item of job.items) {
    if (item.status !== 'done' || !item.result || item.materialized) continue;
    const r = item.result;
    const fields = r.fields || {};
    let entry = (item.termId && findById(item.termId)) || findByKey(item.term, item.categoryId);
    if (!entry) {
      entry = addTerm({ term: item.term, categoryId: item.categoryId, lang: job.lang, fields });
      if (!firstNew) firstNew = entry;
      state.ui.expanded = { ...(state.ui.expanded || {}), [entry.categoryId]: true };
    } else {
      updateTerm(entry.id, { fields, lang: job.lang, error: null });
      if (hasVersion(entry, job.lang)) setTermVersion(entry.id, job.lang, fields, { usage: r.usage ?? null, ms: r.ms });
    }
    entry.generationMs = r.ms ?? null;
    entry.usage = r.usage ?? null;
    emit(doc(), 'nv:generated');
    try {
      const verdict = inspectResult({ term: item.term, text: Object.values(fields).join(' ') });
      entry.suspect = verdict.suspicious ? verdict.reasons : null;
      if (verdict.suspicious) suspicious += 1;
    } catch {
      entry.suspect = null;
    }
    item.termId = entry.id;
    item.materialized = true;
    live.delete(termKey(item.term, item.categoryId));
    wrote = true;
  }
  if (!wrote) return;
  saveTerms();
  if (firstNew) {
    state.ui.selectedId = firstNew.id;
    saveUi();
  }
  if (suspicious) toast(t('sanitySuspect') + '（' + suspicious + '）', 5000);
}

function onJobUpdate(job) {
  materialize(job);
  const s = jobStats(job);
  if (job.finishedAt && s.waiting === 0 && s.running === 0 && !job.notified) {
    job.notified = true;
    if (s.failed) toast(t('jobFinishedWithFail', { n: s.failed }), 3200);
    else if (s.done) toast(t('jobFinished'), 2000);
  }
  saveJob(job);
  render();
}

/** The page's one job runner. */
export const runner = new JobRunner({
  getContext: () => ({ config: state.config, secret: state.secret, categories: state.categories }),
  getPageJob: () => state.job,
  onUpdate: onJobUpdate,
  onPersist: (job) => saveJob(job),
  onDelta: liveText,
});

/** The current job: the runner's, else the page's (a job read back at start-up), else nothing. */
export const currentJob = () => runner.job || state.job || null;
const working = (job) => !!job && !job.paused && job.items.some((i) => i.status === 'waiting' || i.status === 'running');
/** True while the current job runs (not paused, items waiting or running): a new job is refused then. */
export const jobBusy = () => working(currentJob());
const categoryExists = (id) => !!id && (state.categories || []).some((c) => c && c.id === id);

/**
 * Starts a job for `terms` (in category `categoryId`); answers the job, or nothing when refused (a job
 * is running) or when no term is left. Existing entries are opened and skipped unless `force`.
 */
export function startJob(terms, categoryId, { force = false, lang } = {}) {
  const current = currentJob();
  if (working(current)) {
    toast(t('batchBusy'));
    return null;
  }
  const jobLang = lang || state.config?.language || 'zh';
  // An unknown or deleted category is never written into new entries.
  const catId = categoryExists(categoryId) ? categoryId
    : categoryExists(state.ui?.composerCategory) ? state.ui.composerCategory
      : (state.categories?.[0]?.id ?? 'term');
  const items = [];
  let openId = null;
  let note = null;
  for (const raw of terms || []) {
    const term = normalizeTerm(raw);
    if (!term) continue;
    const exact = findByKey(term, catId);
    const entry = exact || findByKeyLoose(term, catId);
    const base = { term, status: 'waiting', attempts: 0, error: null, errorKind: null, termId: null, result: null };
    if (entry && force) {
      items.push({ ...base, categoryId: entry.categoryId, termId: entry.id });
    } else if (entry) {
      items.push({ ...base, categoryId: entry.categoryId, status: 'skipped', termId: entry.id, materialized: true });
      if (!exact && !note) note = '「' + entry.term + '」已存在（大小写不同视为不同词条），已为你打开';
    } else {
      items.push({ ...base, categoryId: catId });
    }
    if (entry && !openId) openId = entry.id;
  }
  if (!items.length) return null;
  if (openId) {
    state.ui.selectedId = openId;
    saveUi();
  }
  const job = createJob([], catId, jobLang);
  job.items = items;
  const focus = items.find((i) => i.status !== 'skipped') || items[0];
  job.focusKey = termKey(focus.term, focus.categoryId);
  if (current) {
    if (runner.job === current) runner.cancel();
    else { current.aborted = true; current.paused = true; }
  }
  runner.attach(job);
  saveJob(job);
  if (note && items.every((i) => i.status === 'skipped')) toast(note, 3200);
  render();
  runner.resume();
  return job;
}

/** Generates the terms typed into a text; obviously meaningless ones are refused in one toast. */
export function generateFromText(text) {
  const terms = parseTerms(text);
  if (!terms.length) return null;
  const refused = [];
  const kept = [];
  for (const term of terms) (looksMeaningless(term).bad ? refused : kept).push(term);
  if (refused.length) {
    let msg = refused.slice(0, 3).map((x) => '「' + x + '」').join('、');
    if (refused.length > 3) msg += t('sanityAndMore', { n: refused.length - 3 });
    toast(msg + ' ' + t('sanitySkipped'), 4200);
  }
  if (!kept.length) return null;
  return startJob(kept, state.ui?.composerCategory);
}

/** Regenerates an entry (after confirmation) in `lang`, else its own language, else the interface's. */
export async function regenTerm(id, lang) {
  const entry = findById(id);
  if (!entry) return null;
  const yes = await confirm({ title: t('regenConfirm'), body: entry.term, confirmText: t('generate'), cancelText: t('cancel') });
  if (!yes) return null;
  return startJob([entry.term], entry.categoryId, { force: true, lang: lang || entry.lang || state.config?.language });
}

/**
 * Translates an entry into `toLang` ("zh" or "en"; by default the interface language) as a new version;
 * an existing version is kept.
 */
export async function translateTerm(id, toLang) {
  const entry = findById(id);
  if (!entry) return;
  const wanted = toLang === 'en' || toLang === 'zh' ? toLang : getLang();
  const target = wanted === 'en' ? 'en' : 'zh';
  if (hasVersion(entry, target)) {
    toast(t('translated'));
    return;
  }
  const source = fieldsFor(entry, entry.lang || 'zh');
  if (!source || !Object.keys(source).length) {
    toast(t('translateFailed'));
    return;
  }
  state.ui.translating = id;
  render();
  try {
    const targetHeadings = Object.keys(source).map((h) => {
      const key = fieldKeyOf(h);
      // The headings of the target language, which need not be the interface language.
      return key ? (textIn(DICT[target], key) ?? t(key)) : h;
    });
    const r = await translateFields({ fields: source, toLang: target, targetHeadings, config: state.config, secret: state.secret });
    if (r.error || !r.fields || !Object.keys(r.fields).length) throw { kind: r.error || null };
    const now = findById(id);
    if (!now) throw { kind: null };
    // A version that appeared meanwhile (a regeneration, another window) is not overwritten.
    if (!hasVersion(now, target)) {
      setTermVersion(id, target, r.fields, { usage: r.usage ?? null, ms: r.ms, at: isoNow(), origin: 'translated' });
      saveTerms();
    }
    state.ui.translating = null;
    toast(t('translated'));
  } catch (e) {
    state.ui.translating = null;
    toast(t('translateFailed') + '：' + errText(e), 5200);
  }
  render();
}

export const pauseJob = () => runner.pause();
export const resumeJob = () => runner.resume();
export const retryFailed = () => runner.retryFailed();
export const cancelJob = () => runner.cancel();

/** Closes the job: cancelled, dropped by the runner and removed from storage; it never comes back. */
export function clearJob() {
  runner.close();
  saveJob(null);
  render();
}

/** Offers the failed items of the current job as "vesko-failed.txt"; nothing without failed items. */
export function exportFailedList() {
  const job = currentJob();
  if (!job) return;
  const text = failedList(job);
  if (!text) return;
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = 'vesko-failed.txt';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

/** Puts the failed terms into the composer's input box, one per line, and focuses it. */
export function refillFailed() {
  const job = currentJob();
  const box = typeof document !== 'undefined' ? document.getElementById('composer-input') : null;
  if (!job || !box) return;
  box.value = job.items.filter((i) => i.status === 'failed').map((i) => i.term).join('\n');
  box.dispatchEvent(new Event('input', { bubbles: true }));
  box.focus();
}
