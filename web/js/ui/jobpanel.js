// The job panel in the lower right of the window: the current job's state, progress and items, and the
// runner's actions (retry failed items, pause or resume, the failed list, refill the composer, run in the
// background, close). Rebuilt from the job on every redraw; folding it is view state only and starts
// unfolded after every restart. What it shows is worked out in jobpanel/model.js.
import { t } from '../core/i18n.js';
import {
  register, currentJob, retryFailed, pauseJob, resumeJob, exportFailedList, refillFailed, clearJob,
} from '../app.js';
import { el, button, addIcon } from './dom.js';
import { panelModel } from './jobpanel/model.js';

export { panelModel, MAX_ROWS } from './jobpanel/model.js';

let minimized = false;

const SAME_PLACE = { pause: 'resume', resume: 'pause' };

const ACTIONS = {
  retry: { cls: 'btn btn-primary', label: (m) => t('retryFailed') + ' (' + m.stats.failed + ')', run: () => retryFailed() },
  resume: { cls: 'btn btn-line', label: () => t('resume'), run: () => resumeJob() },
  pause: { cls: 'btn btn-line', label: () => t('pause'), run: () => pauseJob() },
  export: { cls: 'btn btn-line', label: () => t('exportFailed'), run: () => exportFailedList() },
  refill: { cls: 'btn btn-line', label: () => t('refill'), run: () => refillFailed() },
  background: { cls: 'btn btn-ghost', label: () => t('jobBackground'), run: () => fold(true) },
  close: { cls: 'btn btn-ghost', label: () => t('close'), run: () => clearJob() },
};

function fold(on) {
  minimized = on;
  renderJobPanel();
}

function head(m) {
  const h = el('div', 'job-head');
  h.setAttribute('role', 'button');
  h.tabIndex = 0;
  h.setAttribute('aria-expanded', String(!minimized));
  h.setAttribute('aria-label', t('jobTitle'));
  h.title = t(minimized ? 'expand' : 'collapse');
  h.appendChild(el('span', 'dot-s ' + m.dot));
  h.appendChild(el('span', 'ttl', t('jobTitle')));
  h.appendChild(el('span', 'st', m.status));
  addIcon(h, 'caretDown', 'caret');
  if (minimized) h.lastChild.style.transform = 'rotate(-90deg)';
  const toggle = () => {
    fold(!minimized);
    const now = document.querySelector('#job-panel .job-head');
    if (now) now.focus();
  };
  h.addEventListener('click', toggle);
  h.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      toggle();
    }
  });
  return h;
}

function row(r) {
  const item = el('div', 'job-item');
  item.appendChild(el('span', 'dot-s ' + r.status));
  item.appendChild(el('span', 'nm', r.term));
  const note = el('span', r.status === 'failed' ? 'er' : 'st', r.text);
  if (r.title) note.title = r.title;
  item.appendChild(note);
  return item;
}

/** Draws the current job into `job-panel`; hidden and emptied while there is no job with items. */
export function renderJobPanel() {
  const host = typeof document !== 'undefined' ? document.getElementById('job-panel') : null;
  if (!host) return;
  const m = panelModel(currentJob());
  if (!m) {
    host.hidden = true;
    host.replaceChildren();
    host.classList.remove('min');
    minimized = false;
    return;
  }
  const oldBody = host.querySelector('.job-body');
  const scrolled = oldBody ? oldBody.scrollTop : 0;
  const focused = host.contains(document.activeElement) ? document.activeElement.dataset.action : null;
  host.hidden = false;
  host.classList.toggle('min', minimized);

  const bar = el('div', 'bar');
  const fill = el('i');
  fill.style.width = m.pct + '%';
  bar.appendChild(fill);

  const body = el('div', 'job-body');
  body.append(...m.rows.map(row));

  const foot = el('div', 'job-foot');
  for (const id of m.actions) {
    const a = ACTIONS[id];
    const b = button(a.cls, a.label(m));
    b.dataset.action = id;
    b.addEventListener('click', a.run);
    foot.appendChild(b);
  }
  host.replaceChildren(head(m), bar, body, foot);
  // The list keeps its place while the items change under it.
  if (scrolled) body.scrollTop = scrolled;
  // So does the keyboard focus on an action that is still offered (pause and resume share their place).
  if (focused) {
    const again = foot.querySelector(`[data-action="${focused}"]`) || foot.querySelector(`[data-action="${SAME_PLACE[focused]}"]`);
    if (again) again.focus();
  }
}

register(renderJobPanel);
