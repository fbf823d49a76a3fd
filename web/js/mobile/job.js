// The job strip: the current generation job under the list, with its progress, its items when expanded
// and the buttons its state allows. A job read back after a reload is not held by the runner, so it offers
// resume or close, never a pause that would do nothing.
import { state, runner, pauseJob, resumeJob, cancelJob, retryFailed, clearJob, render } from '../app.js';
import { t } from '../core/i18n.js';
import { jobStats } from '../llm/jobs.js';
import { el, button, byId } from './dom.js';
import { currentScreen } from './shell.js';

let expanded = false;

const currentJob = () => runner.job || state.job || null;

/** The figures the strip shows: progress in percent and whether the runner is working on this job. */
export function jobView(job) {
  const s = jobStats(job);
  const total = Math.max(1, job.items.length);
  const progress = Math.round(((s.done + s.failed + s.skipped) / total) * 100);
  const running = runner.job === job && !job.paused && (s.running > 0 || s.waiting > 0);
  return { s, progress, running };
}

function itemState(item) {
  switch (item.status) {
    case 'done': return '✓';
    case 'failed': return t('failed');
    case 'running': return '…';
    case 'skipped': return t('skipped');
    default: return '';
  }
}

function act(text, fn, cls = 'btn') {
  const b = button(cls, text);
  b.addEventListener('click', () => {
    fn();
    drawJob();
  });
  return b;
}

export function mountJob() {
  const host = byId('job');
  if (!host) return;
  host.addEventListener('click', (e) => {
    const h = e.target && e.target.closest ? e.target.closest('.jh') : null;
    if (!h) return;
    expanded = !expanded;
    drawJob();
  });
}

export function drawJob() {
  const host = byId('job');
  if (!host) return;
  const job = currentJob();
  if (!job || !Array.isArray(job.items) || currentScreen() !== 'list') {
    host.hidden = true;
    host.replaceChildren();
    return;
  }
  const { s, progress, running } = jobView(job);
  const head = el('div', 'jh');
  head.setAttribute('role', 'button');
  head.setAttribute('aria-expanded', String(expanded));
  if (running) head.appendChild(el('span', 'spin'));
  head.appendChild(el('span', 'jt', t(running || s.waiting > 0 || s.running > 0 ? 'jobTitle' : 'jobFinished')));
  let status = s.done + '/' + job.items.length;
  if (s.failed) status += ' · ' + s.failed + ' ' + t('failed');
  head.appendChild(el('span', 'js', status));

  const bar = el('div', 'jbar');
  const fill = el('div', 'jfill');
  fill.style.width = progress + '%';
  bar.appendChild(fill);

  const parts = [head, bar];
  if (expanded) {
    const list = el('div', 'jlist');
    for (const item of job.items) {
      const r = el('div', item.status === 'failed' ? 'ji err' : 'ji');
      r.append(el('span', 'ji-t', item.term), el('span', 'ji-s', itemState(item)));
      list.appendChild(r);
    }
    parts.push(list);
  }

  const foot = el('div', 'jfoot');
  if (running) {
    foot.append(act(t('pause'), pauseJob), act(t('cancel'), cancelJob));
  } else {
    if (s.waiting > 0 || s.running > 0) foot.appendChild(act(t('resume'), resumeJob, 'btn primary'));
    if (s.failed > 0) foot.appendChild(act(t('retryFailed'), retryFailed));
    foot.appendChild(act(t('clear'), () => {
      expanded = false;
      clearJob();
      render();
    }));
  }
  parts.push(foot);
  host.replaceChildren(...parts);
  host.hidden = false;
}
