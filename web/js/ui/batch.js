// The dialog for new entries behind the top bar's plus button and the N key: pick a category, type one
// or more terms, see at once which already exist, and start one job with the new ones. What it shows is
// worked out in batch/model.js; the busy test is the job runner's own (`jobBusy`), so the dialog and the
// runner never disagree about whether a job is running.
//
// The typed text is never lost to a refusal: a running job leaves the dialog open with its text, and when
// the allowance wall replaces the dialog the text comes back the next time the dialog opens.
import { t } from '../core/i18n.js';
import { state, saveUi, composerCategory, findByKeyLoose } from '../core/state.js';
import { label, jobBusy, startJob } from '../app.js';
import { el, button, addIcon } from './dom.js';
import { catIcon } from './icons.js';
import { openDialog } from './overlay.js';
import { quotaExhausted, refreshQuota, showQuotaWall } from './quota-ui.js';
import { batchView } from './batch/model.js';

export { batchView } from './batch/model.js';

/** The text box gets the focus again this long after opening (after the dialog's own focus step). */
export const REFOCUS_MS = 30;

let kept = null; // { text, categoryId } of a dialog that the allowance wall replaced

const catExists = (id) => (state.categories || []).some((c) => c && c.id === id);

/** Opens the batch dialog; answers its handle, or nothing when there are no categories. */
export function openBatchModal() {
  const cats = state.categories || [];
  if (!cats.length) return null;
  const draft = kept;
  kept = null;
  let catId = draft && catExists(draft.categoryId) ? draft.categoryId : composerCategory().id;

  const body = el('div', 'batch');
  const tabs = el('div', 'tabs batch-tabs');
  const field = el('label', 'row-label batch-label', t('batchTermsLabel'));
  field.htmlFor = 'batch-input';
  const input = el('textarea', 'textarea');
  input.id = 'batch-input';
  input.placeholder = t('composerPlaceholder');
  input.spellcheck = false;
  input.value = draft ? draft.text : '';
  const hint = el('p', 'hint batch-hint', t('batchLead'));
  const chips = el('div', 'chips');
  body.append(tabs, field, input, hint, chips);

  const cancel = button('btn btn-ghost', t('cancel'));
  cancel.setAttribute('data-close', '');
  const go = button('btn btn-primary', t('generate'));
  go.disabled = true;

  const say = (key, warn) => {
    hint.textContent = t(key);
    hint.classList.toggle('warn', !!warn);
  };

  const refresh = () => {
    const v = batchView(input.value, catId, findByKeyLoose);
    chips.replaceChildren(...v.chips.map((c) => {
      const chip = el('span', 'chip' + (c.dup ? ' dup' : ''), c.term);
      if (c.title) chip.title = c.title;
      return chip;
    }));
    go.disabled = v.disabled;
    go.textContent = v.label;
    say(v.hint.key, v.hint.warn);
    return v;
  };

  const drawTabs = () => {
    tabs.replaceChildren(...cats.map((c) => {
      const b = button(c.id === catId ? 'on' : '');
      addIcon(b, catIcon(c.id), 'tab-ic');
      b.appendChild(el('span', '', label(c)));
      b.setAttribute('aria-pressed', String(c.id === catId));
      b.addEventListener('click', () => {
        catId = c.id;
        drawTabs();
        refresh();
      });
      return b;
    }));
  };

  const h = openDialog({ title: t('newTerm'), className: 'modal--wide', bodyNode: body, foot: '' });
  h.card.querySelector('.modal-foot').append(cancel, go);

  const submit = () => {
    const v = refresh();
    if (!v.terms.length) {
      say('batchNeedOne', true);
      input.focus();
      return;
    }
    if (!v.fresh.length) {
      say('batchAllDup', true);
      input.focus();
      return;
    }
    if (jobBusy()) {
      say('batchBusy', true);
      return;
    }
    if (quotaExhausted()) {
      kept = { text: input.value, categoryId: catId };
      refreshQuota(true);
      showQuotaWall({});
      return;
    }
    state.ui.composerCategory = catId;
    saveUi();
    h.close();
    startJob(v.fresh, catId);
  };

  input.addEventListener('input', refresh);
  input.addEventListener('keydown', (e) => {
    // The Enter that picks an input method's candidate is not a submit; Shift+Enter makes a new line.
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      submit();
    }
  });
  go.addEventListener('click', submit);

  drawTabs();
  refresh();
  input.focus();
  setTimeout(() => {
    if (input.isConnected) input.focus();
  }, REFOCUS_MS);
  return h;
}
