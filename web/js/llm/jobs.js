// Generation jobs and the page's job runner. A job is a list of terms worked through one at a time, with
// retries after 1, 2 and 4 seconds for passing failures, a stop on failures no retry can cure, pause,
// resume, cancel and retry of failed items. The runner knows nothing of the library: it is given a
// context function and update, persist and delta callbacks; the model call, the sleep and the clock
// can be given too (tests run on injected time).
import { uuid, isoNow } from '../core/util.js';
import { t } from '../core/i18n.js';
import { errText } from '../core/errtext.js';
import { streamTerm, classifyError } from './client.js';

export const BACKOFF = Object.freeze([1000, 2000, 4000]);
export const TRANSIENT = Object.freeze(['rate_limit', 'server', 'network', 'timeout']);
export const STOPPING = Object.freeze(['auth', 'quota', 'no_key', 'unreachable']);
const MAX_CALLS = 4; // the first call and three retries, counted on `attempts`
const PAUSE_POLL_MS = 200;

const realSleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A new job whose items are `terms`, each waiting, in `categoryId`. */
export function createJob(terms, categoryId, lang) {
  return {
    id: uuid(),
    createdAt: isoNow(),
    categoryId,
    lang,
    paused: false,
    aborted: false,
    items: (terms || []).map((term) => ({
      term, categoryId, status: 'waiting', attempts: 0, error: null, errorKind: null, termId: null, result: null,
    })),
    focusKey: null,
  };
}

/** Counts of a job's items; `waiting` is every item in none of the other states. */
export function jobStats(job) {
  const s = { total: 0, done: 0, failed: 0, skipped: 0, running: 0, waiting: 0 };
  for (const it of job?.items || []) {
    s.total += 1;
    if (it.status === 'done' || it.status === 'failed' || it.status === 'skipped' || it.status === 'running') s[it.status] += 1;
    else s.waiting += 1;
  }
  return s;
}

/** One line per failed item: term, tab, error kind, tab, the error text on one line (160 characters). */
export function failedList(job) {
  return (job?.items || [])
    .filter((it) => it.status === 'failed')
    .map((it) => it.term + '\t' + (it.errorKind || '') + '\t' + String(it.error || '').replace(/\s+/g, ' ').slice(0, 160))
    .join('\n');
}

const pending = (it) => it.status === 'waiting' || it.status === 'running';

export class JobRunner {
  /**
   * @param {object} o
   * @param {() => {config: object, secret: string, categories: object[]}} o.getContext
   * @param {(job: object) => void} o.onUpdate
   * @param {(job: object) => void} o.onPersist
   * @param {(item: object, raw: string) => void} o.onDelta
   * @param {() => object|null} [o.getPageJob] the page's current job, taken when the runner holds none
   * @param {Function} [o.call] the model call (streamTerm)
   * @param {(ms: number) => Promise<void>} [o.sleep]
   * @param {() => string} [o.now] ISO time
   */
  constructor({ getContext, onUpdate, onPersist, onDelta, getPageJob, call, sleep, now } = {}) {
    this.getContext = getContext || (() => ({ config: {}, secret: '', categories: [] }));
    this.onUpdate = onUpdate || (() => {});
    this.onPersist = onPersist || (() => {});
    this.onDelta = onDelta || (() => {});
    this.getPageJob = getPageJob || (() => null);
    this.call = call || streamTerm;
    this.sleep = sleep || realSleep;
    this.now = now || isoNow;
    this.job = null;
    this.ctl = null; // abort controller of the call in flight
    this.passJob = null; // job of the active pass, or null
    this.passDone = null; // promise of the active pass
    this.restart = false; // a pass for the current job is due when the active one ends
  }

  // The callbacks may fail (a renderer, a full storage); the runner goes on regardless.
  update(job = this.job) {
    if (!job) return;
    try { this.onUpdate(job); } catch (e) { console.error('[jobs] update failed', e); }
  }

  persist(job = this.job) {
    if (!job) return;
    try { this.onPersist(job); } catch (e) { console.error('[jobs] persist failed', e); }
  }

  /** Makes `job` the current job and sends an update. */
  attach(job) {
    this.job = job;
    this.update(job);
  }

  /** Clears pause and stop of the current job (the page's job when none is held) and runs it. */
  resume() {
    if (!this.job) this.job = this.getPageJob() || null;
    const job = this.job;
    if (!job) return;
    job.paused = false;
    job.aborted = false;
    delete job.abortReason;
    this.update(job);
    this.startPass();
  }

  pause() {
    const job = this.job;
    if (!job) return;
    job.paused = true;
    this.update(job);
  }

  /** Stops the current job: aborts the call in flight; the job is left paused and stopped. */
  cancel() {
    const job = this.job;
    if (!job) return;
    if (this.ctl) this.ctl.abort();
    job.aborted = true;
    job.paused = true;
    this.update(job);
  }

  /** Cancels the current job and lets go of it; its pass ends without another update. */
  close() {
    const job = this.job;
    this.job = null;
    if (!job) return;
    if (this.ctl) this.ctl.abort();
    job.aborted = true;
    job.paused = true;
  }

  /** Every failed item back to waiting (attempts kept). */
  resetFailed() {
    const job = this.job || this.getPageJob();
    if (!job) return;
    for (const it of job.items) {
      if (it.status !== 'failed') continue;
      it.status = 'waiting';
      it.error = null;
      it.errorKind = null;
    }
    this.update(job);
  }

  retryFailed() {
    this.resetFailed();
    this.resume();
  }

  /** Resolves when no pass is active (for tests and for callers that wait for the runner to settle). */
  async idle() {
    while (this.passDone) await this.passDone;
  }

  startPass() {
    const job = this.job;
    if (!job) return;
    if (this.passDone) {
      // A pass is active: for this job nothing more is needed; a replaced job's pass winds down first.
      if (this.passJob !== job) this.restart = true;
      return;
    }
    this.passJob = job;
    this.passDone = this.pass(job)
      .catch((e) => console.error('[jobs] pass failed', e))
      .finally(() => {
        this.passJob = null;
        this.passDone = null;
        if (this.restart) {
          this.restart = false;
          this.startPass();
        }
      });
  }

  async pass(job) {
    const gone = () => this.job !== job || job.aborted;
    for (const item of job.items) {
      if (gone()) break;
      while (job.paused && !gone()) await this.sleep(PAUSE_POLL_MS);
      if (gone()) break;
      // Done and skipped items are finished; failed ones wait for a retry of the failed items, so a
      // plain resume never spends another call on a refusal or a settled failure.
      if (!pending(item)) continue;
      item.status = 'running';
      this.update(job);
      this.persist(job);
      await this.runItem(job, item);
      if (this.job !== job) return; // closed or replaced: nothing more is sent or stored
      this.update(job);
      this.persist(job);
    }
    if (this.job !== job) return;
    job.finishedAt = this.now();
    this.update(job);
    this.persist(job);
  }

  async runItem(job, item) {
    const fail = (kind, sentence) => {
      item.status = 'failed';
      item.errorKind = kind;
      item.error = sentence;
    };
    const cancelled = () => this.job !== job || job.aborted;
    for (;;) {
      const ctx = this.getContext() || {};
      const categories = Array.isArray(ctx.categories) ? ctx.categories : [];
      const category = categories.find((c) => c && c.id === item.categoryId) || categories[0] || null;
      const ctl = new AbortController();
      this.ctl = ctl;
      let result = null;
      let error = null;
      try {
        result = await this.call({
          term: item.term, category, lang: job.lang, config: ctx.config, secret: ctx.secret, signal: ctl.signal,
          onDelta: (raw) => { try { this.onDelta(item, raw); } catch (e) { console.error('[jobs] delta failed', e); } },
        });
      } catch (e) {
        error = classifyError(e);
      }
      if (this.ctl === ctl) this.ctl = null;
      item.attempts += 1;
      if (!error) {
        if (result && (result.error === 'no_template' || result.error === 'parse')) {
          fail(result.error, errText(result.error));
        } else if (result && result.error === 'rejected') {
          fail('rejected', t('sanityRejected') + (result.rejectReason ? '：' + result.rejectReason : ''));
          item.result = null;
        } else {
          item.status = 'done';
          item.error = null;
          item.errorKind = null;
          item.result = result;
        }
        return;
      }
      const kind = error.kind;
      if (cancelled()) return fail(kind, errText(kind));
      if (STOPPING.includes(kind)) {
        fail(kind, errText(kind));
        job.aborted = true;
        job.abortReason = kind;
        job.paused = true;
        return;
      }
      if (TRANSIENT.includes(kind) && item.attempts < MAX_CALLS) {
        item.errorKind = kind;
        item.error = errText(kind);
        this.update(job);
        await this.sleep(BACKOFF[Math.min(item.attempts, BACKOFF.length) - 1]);
        if (cancelled()) return fail(kind, errText(kind));
        continue;
      }
      return fail(kind, errText(kind));
    }
  }
}
