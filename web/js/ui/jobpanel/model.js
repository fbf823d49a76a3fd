// What the job panel shows of a job, as plain data: the state dot, the status line, the progress, the
// rows of the first items and the actions in their order. Every text comes from the items' real status.
import { t } from '../../core/i18n.js';
import { errText } from '../../core/errtext.js';
import { cutCodePoints } from '../../core/util.js';
import { jobStats } from '../../llm/jobs.js';

/** Rows drawn at most; the counts and the bar cover every item. */
export const MAX_ROWS = 300;
/** Characters of an item's own error text shown after its sentence. */
export const ERROR_CUT = 60;

const STATES = ['waiting', 'running', 'done', 'failed', 'skipped'];

function rowOf(item) {
  const status = STATES.includes(item.status) ? item.status : 'waiting';
  const row = { term: String(item.term ?? ''), status, text: '', title: '' };
  if (status !== 'failed') {
    row.text = t(status);
    return row;
  }
  // errText gives the general failure sentence for "rejected" and for unknown kinds.
  const sentence = errText(item.errorKind || null);
  const own = String(item.error ?? '').replace(/\s+/g, ' ').trim();
  row.text = own && own !== sentence ? sentence + ' · ' + cutCodePoints(own, ERROR_CUT) : sentence;
  row.title = String(item.error ?? '') || sentence;
  return row;
}

/**
 * The panel of `job`, or null when there is nothing to show (no job, or a job without items). Actions
 * are ids in their order: retry, resume or pause, export, refill, background, close.
 */
export function panelModel(job) {
  if (!job || !Array.isArray(job.items) || !job.items.length) return null;
  const s = jobStats(job);
  const finished = !!job.finishedAt && s.waiting === 0 && s.running === 0;
  const dot = s.running ? 'running' : finished ? (s.failed ? 'failed' : 'done') : 'waiting';
  let status = t('jobDone', { done: s.done, total: s.total });
  if (s.failed) status += ' · ' + t('jobFailed', { n: s.failed });
  if (s.skipped) status += ' · ' + t('jobSkipped', { n: s.skipped });
  const pct = Math.round(((s.done + s.failed + s.skipped) / Math.max(1, s.total)) * 100);
  const actions = [];
  if (s.failed) actions.push('retry');
  if (!finished) actions.push(job.paused ? 'resume' : 'pause');
  if (s.failed) actions.push('export', 'refill');
  if (!finished) actions.push('background');
  actions.push('close');
  return { stats: s, finished, dot, status, pct, rows: job.items.slice(0, MAX_ROWS).map(rowOf), actions };
}
