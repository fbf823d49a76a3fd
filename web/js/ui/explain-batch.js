// The explain-together panel: a wide dialog that explains up to eight passages collected from one article
// in one go through the explain host's batch (library answers at once, the rest from one model call read
// as it streams), filling each card as its answer arrives; retry and save per card, save all, copy all.
// One run at a time; it ends with its dialog, however that closes, and later answers are dropped.
import { explainBatch, explainInApp, saveExplanation, modeOf } from '../core/explain-host.js';
import { getLang, t } from '../core/i18n.js';
import { copyText, shorten } from '../core/util.js';
import { openDialog } from './overlay.js';
import { toast } from './toast.js';
import { el } from './dom.js';
import { TITLE_MAX, section } from './explain-parts.js';


let run = null;


function btn(cls, text, onClick) {
  const b = el('button', cls, text);
  b.type = 'button';
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

function endRun(r) {
  if (r.ended) return;
  r.ended = true;
  if (run === r) run = null;
  if (r.watch) r.watch.disconnect();
  try {
    r.ctl.abort();
  } catch {
    /* already aborted */
  }
}

const isSaved = (res) => !!res && res.ok !== false && (res.saved || res.source === 'local');

// ---- cards ----

function drawAsking(card) {
  card.state.className = 'explain-source';
  card.state.textContent = t('explainAsking');
  card.body.replaceChildren(el('div', 'explain-wait', t('explainAsking')));
  card.acts.replaceChildren();
  card.acts.hidden = true;
}

function drawCard(r, item) {
  const card = r.cards.get(item.id);
  const res = r.results.get(item.id);
  if (!card || !res) return;
  if (res.ok === false) {
    card.state.className = 'explain-source';
    card.state.textContent = t('explainFailed');
    card.title.textContent = shorten(item.text, TITLE_MAX);
    card.body.replaceChildren(el('div', 'err-text', res.message || t('explainFailed')));
    card.acts.replaceChildren(btn('explain-act', t('batchRetry'), () => retry(r, item)));
    card.acts.hidden = false;
    return;
  }
  const local = res.source === 'local';
  card.state.className = 'explain-source' + (local ? ' local' : '');
  card.state.textContent = t(local ? 'explainLocal' : 'explainCloud');
  card.title.textContent = shorten(res.term || item.text, TITLE_MAX);
  const passage = item.mode === 'passage';
  const body = el('div', 'explain-collect-body');
  body.appendChild(el('div', 'explain-quote', item.text));
  section(body, t(passage ? 'explainWhat' : 'explainDefinition'), res.definition, 'explain-def');
  section(body, t('explainPlain'), res.plain, 'explain-plain');
  section(body, t(passage ? 'explainKey' : 'explainExample'), res.example, 'explain-quote');
  card.body.replaceChildren(body);
  const save = isSaved(res)
    ? btn('explain-act', t('explainSaved'))
    : btn('explain-act', t('explainSave'), () => saveOne(r, item));
  if (isSaved(res)) save.disabled = true;
  card.acts.replaceChildren(save);
  card.acts.hidden = false;
}

function update(r, id, result) {
  if (r.ended) return;
  const item = r.items.find((i) => i.id === id);
  if (!item) return;
  r.results.set(id, result && typeof result === 'object' ? { ...result } : { ok: false, kind: 'server', message: t('explainFailed') });
  drawCard(r, item);
}

function retry(r, item) {
  if (r.ended) return;
  const card = r.cards.get(item.id);
  if (card) drawAsking(card);
  r.results.delete(item.id);
  explainInApp(item.text, { mode: item.mode, lang: r.lang, context: r.source })
    .then((res) => update(r, item.id, res && res.ok !== false ? { ...res, mode: item.mode } : res))
    .catch(() => update(r, item.id, { ok: false, kind: 'server', message: t('explainFailed') }));
}

function saveOne(r, item) {
  const res = r.results.get(item.id);
  if (!res || res.ok === false || isSaved(res)) return false;
  let out;
  try {
    out = saveExplanation({ text: item.text, result: res, mode: item.mode, lang: r.lang, source: r.source });
  } catch {
    out = null;
  }
  if (!out || !out.ok) {
    toast(t('explainSaveFailed'));
    return false;
  }
  res.saved = true;
  res.savedId = out.id;
  if (!r.ended) drawCard(r, item);
  return true;
}

function saveAll(r) {
  let n = 0;
  for (const item of r.items) if (saveOne(r, item)) n += 1;
  if (n > 0) toast(t('batchSavedAll', { n }));
}

async function copyAll(r) {
  const blocks = r.items.map((item, i) => {
    const lines = [(i + 1) + '. ' + item.text];
    const res = r.results.get(item.id);
    if (res && res.ok !== false) {
      for (const part of [res.definition, res.plain, res.example]) {
        if (typeof part === 'string' && part.trim() !== '') lines.push(part);
      }
    }
    return lines.join('\n');
  });
  if (await copyText(blocks.join('\n\n'))) toast(t('explainCopied'));
}

// ---- interface ----

/** Whether an explain-together run is open. */
export function isBatchOpen() {
  if (run && run.dialog && !run.dialog.isConnected) endRun(run);
  return !!run;
}

/** Aborts the panel's calls, ends its run and closes its dialog. */
export function closeBatchPanel() {
  const r = run;
  if (!r) return;
  endRun(r);
  if (r.close) r.close();
}

/**
 * Opens the panel for `items` (each {text, id?, mode?}) collected from the article `source`, and starts
 * their explanations. `onClear` is called when the user clears the collection from the panel.
 */
export function showBatchPanel({ items, source, onClear } = {}) {
  const list = [];
  for (const it of Array.isArray(items) ? items : []) {
    const text = String((it && it.text) ?? '').trim();
    if (!text) continue;
    const id = it.id != null && it.id !== '' ? String(it.id) : 'b' + list.length;
    const mode = it.mode === 'passage' || it.mode === 'term' ? it.mode : modeOf(text);
    list.push({ id, text, mode });
  }
  if (!list.length) return;
  closeBatchPanel();

  const r = {
    items: list,
    results: new Map(),
    cards: new Map(),
    source: source == null ? '' : String(source),
    lang: getLang(),
    ctl: new AbortController(),
    onClear: typeof onClear === 'function' ? onClear : null,
    ended: false,
    dialog: null,
    close: null,
    watch: null,
  };
  run = r;

  const content = document.createDocumentFragment();
  content.appendChild(el('p', 'modal-sub explain-batch-lead', t('batchExplainLead', { n: list.length })));
  const listEl = el('div', 'explain-collect-list');
  list.forEach((item, i) => {
    const node = el('div', 'explain-collect-item');
    node.setAttribute('data-id', item.id);
    const head = el('div', 'explain-collect-head');
    head.appendChild(el('b', 'explain-collect-n', String(i + 1)));
    const state = el('div', 'explain-source');
    head.appendChild(state);
    node.appendChild(head);
    const title = el('div', 'explain-term', shorten(item.text, TITLE_MAX));
    node.appendChild(title);
    const body = el('div', 'explain-collect-body');
    node.appendChild(body);
    const acts = el('div', 'explain-acts');
    node.appendChild(acts);
    const card = { node, state, title, body, acts };
    r.cards.set(item.id, card);
    drawAsking(card);
    listEl.appendChild(node);
  });
  content.appendChild(listEl);

  const foot = el('div', 'modal-foot');
  const closeBtn = btn('btn btn-ghost', t('close'), () => r.close && r.close());
  const clearBtn = btn('btn btn-line', t('batchClearCollected'), () => {
    if (r.onClear) {
      try {
        r.onClear();
      } catch (e) {
        console.error('[explain] onClear failed', e);
      }
    }
    if (r.close) r.close();
  });
  const copyBtn = btn('btn btn-line', t('batchCopyAll'), () => copyAll(r));
  const saveBtn = btn('btn btn-primary', t('batchSaveAll'), () => saveAll(r));
  foot.append(closeBtn, clearBtn, copyBtn, saveBtn);

  const h = openDialog({
    title: t('batchTitle'),
    className: 'modal--wide explain-batch',
    bodyNode: content,
    onClose: () => endRun(r),
    onOpen: (card) => card.appendChild(foot),
  });
  r.dialog = h.dialog;
  r.close = h.close;
  // A dialog replaced by another one is removed without its close callback: the run ends with it.
  if (typeof MutationObserver === 'function' && h.dialog.parentNode) {
    r.watch = new MutationObserver(() => {
      if (!h.dialog.isConnected) endRun(r);
    });
    r.watch.observe(h.dialog.parentNode, { childList: true });
  }
  if (!h.dialog.isConnected) endRun(r);
  if (r.ended) return;

  explainBatch(list.map((i) => ({ id: i.id, text: i.text, mode: i.mode })), {
    lang: r.lang,
    context: r.source,
    signal: r.ctl.signal,
    onItem: (id, result) => update(r, id, result),
  }).catch((e) => console.warn('[explain] batch failed', e));
}
