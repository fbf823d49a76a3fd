// The Ask popover: a small floating card beside a selection of the reading view that explains it at once
// through the explain host (an entry of the library first, at no cost, then the model), and offers to
// open the entry, save the explanation as an entry, or copy it. Its head drags it out of the way.
// Every text of an answer goes in as text.
import { explainInApp, saveExplanation, modeOf } from '../core/explain-host.js';
import { getLang, t } from '../core/i18n.js';
import { copyText, shorten, cutUnits } from '../core/util.js';
import { select } from '../app.js';
import { detailT } from './i18n.detail.js';
import { icon } from './icons.js';
import { el } from './dom.js';
import { toast } from './toast.js';
import { makeDraggable } from './draggable.js';
import { TITLE_MAX, section } from './explain-parts.js';

const MAX_TEXT = 2000;

let pop = null; // { el, kicker, body, acts }
let requestNo = 0;
let last = null; // the last ExplainReply, with `saved` and `id` added here
let asked = { text: '', mode: 'term', anchor: null, source: '' };


function actButton(text, run, disabled = false) {
  const b = el('button', 'explain-act', text);
  b.type = 'button';
  if (disabled) b.disabled = true;
  else b.addEventListener('click', run);
  return b;
}


function isOpen() {
  return !!pop && !pop.el.hidden;
}

// ---- the element ----

function ensure() {
  if (pop && pop.el.isConnected) return pop;
  let host = document.getElementById('explain-pop');
  if (!host) {
    host = el('div', 'explain-pop');
    host.id = 'explain-pop';
    host.setAttribute('role', 'dialog');
    host.setAttribute('aria-label', t('readPill'));
    host.hidden = true;
    document.body.appendChild(host);
  }
  const head = el('div', 'explain-head');
  head.appendChild(el('span', 'explain-dot'));
  const kicker = el('span', 'explain-kicker');
  head.appendChild(kicker);
  const x = el('button', 'explain-x icon-btn');
  x.type = 'button';
  x.setAttribute('aria-label', t('close'));
  x.title = t('close');
  x.insertAdjacentHTML('beforeend', icon('x'));
  x.addEventListener('click', () => closeExplainPop());
  head.appendChild(x);
  const body = el('div', 'explain-body');
  const acts = el('div', 'explain-acts');
  acts.hidden = true;
  host.replaceChildren(head, body, acts);
  makeDraggable(host, head);
  pop = { el: host, kicker, body, acts };
  return pop;
}

let listening = false;

function listenOnce() {
  if (listening) return;
  listening = true;
  // Escape is taken before other handlers while the popover is open.
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.isComposing || !isOpen()) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    closeExplainPop();
  }, true);
  document.addEventListener('pointerdown', (e) => {
    if (!isOpen()) return;
    const target = e.target;
    if (target instanceof Node && pop.el.contains(target)) return;
    if (target instanceof Element && target.closest('.read-pill')) return;
    closeExplainPop();
  }, true);
  window.addEventListener('resize', () => {
    if (isOpen()) closeExplainPop();
  });
}

function place() {
  const host = pop.el;
  const w = host.offsetWidth || 340;
  const h = host.offsetHeight || 240;
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const a = asked.anchor;
  let left = a && Number.isFinite(a.left) ? a.left : vw / 2 - w / 2;
  let top = a && Number.isFinite(a.bottom) ? a.bottom + 8 : 120;
  left = Math.max(10, Math.min(left, vw - w - 10));
  top = Math.max(10, Math.min(top, vh - Math.min(h, vh - 20) - 10));
  host.style.left = Math.round(left) + 'px';
  host.style.top = Math.round(top) + 'px';
  host.style.right = 'auto';
  host.style.bottom = 'auto';
}

// ---- the states ----

function titleLine() {
  const passage = asked.mode === 'passage';
  const name = passage ? detailT('explainPassageTerm') : shorten((last && last.term) || asked.text, TITLE_MAX);
  return el('div', 'explain-term', name);
}

function frame() {
  const p = ensure();
  p.kicker.textContent = t(asked.mode === 'passage' ? 'veskoKickerPara' : 'veskoKickerWord');
  p.body.replaceChildren(titleLine());
  p.acts.replaceChildren();
  p.acts.hidden = true;
  return p;
}

function setActs(p, buttons) {
  p.acts.replaceChildren(...buttons);
  p.acts.hidden = buttons.length === 0;
}

function drawLoading() {
  const p = frame();
  p.body.appendChild(el('div', 'explain-source stream-status', t('explainAsking')));
}

function drawFailure(message) {
  const p = frame();
  p.body.appendChild(el('div', 'err-text', message || t('explainFailed')));
  const { text, mode, anchor, source } = asked;
  setActs(p, [actButton(t('explainRetry'), () => ask(text, mode, anchor, source))]);
}

function sourceLine(r) {
  const parts = [t(r.source === 'local' ? 'explainLocal' : 'explainCloud')];
  const total = r.usage && Number(r.usage.total_tokens);
  if (total > 0) parts.push(total.toLocaleString('en-US') + ' tokens');
  if (Number.isFinite(r.ms) && r.ms > 0) parts.push((r.ms / 1000).toFixed(1) + 's');
  return parts.join(' · ');
}

function drawResult() {
  const p = frame();
  const r = last;
  const passage = asked.mode === 'passage';
  p.body.appendChild(el('div', 'explain-source', sourceLine(r)));
  if (passage) p.body.appendChild(el('div', 'explain-quote', asked.text));
  section(p.body, t(passage ? 'explainWhat' : 'explainDefinition'), r.definition, 'explain-def');
  section(p.body, t('explainPlain'), r.plain, 'explain-plain');
  section(p.body, t(passage ? 'explainKey' : 'explainExample'), r.example, 'explain-quote');
  if (r.suspicious) p.body.appendChild(el('div', 'explain-note', t('explainSuspect')));

  const buttons = [];
  if (r.id) {
    const id = r.id;
    buttons.push(actButton(detailT('explainOpen'), () => {
      closeExplainPop();
      select(id);
    }));
  }
  if (r.source === 'local' || r.saved) buttons.push(actButton(detailT('explainSavedTag'), null, true));
  else buttons.push(actButton(detailT('explainSaveAs'), () => saveLast()));
  buttons.push(actButton(t('explainCopy'), () => copyLast()));
  setActs(p, buttons);
}

// ---- asking, saving, copying ----

async function ask(text, mode, anchor, source) {
  const mine = ++requestNo;
  last = null;
  asked = { text, mode, anchor, source };
  listenOnce();
  drawLoading();
  pop.el.hidden = false;
  place();
  let r;
  try {
    r = await explainInApp(text, { mode, lang: getLang() });
  } catch {
    if (mine !== requestNo) return;
    drawFailure(t('explainFailed'));
    place();
    return;
  }
  if (mine !== requestNo) return;
  if (!r || r.ok === false) {
    drawFailure((r && r.message) || t('explainFailed'));
    place();
    return;
  }
  last = { ...r };
  drawResult();
  place();
}

function saveLast() {
  const r = last;
  if (!r || r.source === 'local' || r.saved) return;
  let res;
  try {
    res = saveExplanation({ text: asked.text, result: r, mode: asked.mode, lang: getLang(), source: asked.source });
  } catch {
    res = null;
  }
  if (res && res.ok) {
    r.saved = true;
    r.id = res.id;
    // Drawn in place: the user may have dragged the popover away.
    if (last === r && isOpen()) drawResult();
    toast(t('explainSavedToast'));
  } else {
    toast(t('explainSaveFailed'));
  }
}

async function copyLast() {
  const r = last;
  const parts = r ? [r.term || asked.text, r.definition, r.plain, r.example] : [asked.text];
  const text = parts.filter((s) => typeof s === 'string' && s.trim() !== '').join('\n\n');
  const ok = await copyText(text);
  toast(t(ok ? 'explainCopied' : 'copyFailed'));
}

// ---- interface ----

/**
 * Explains `text` (trimmed, its first 2000 characters) next to `anchorRect` ({left, bottom}), in `mode`
 * when given, else in the mode the explain host picks. `source` is kept for a saved passage.
 */
export function showExplainPop({ text, mode, anchorRect, source } = {}) {
  const s = cutUnits(String(text ?? '').trim(), MAX_TEXT);
  if (!s) return;
  const m = mode === 'passage' || mode === 'term' ? mode : modeOf(s);
  const anchor = anchorRect && typeof anchorRect === 'object' ? { left: Number(anchorRect.left), bottom: Number(anchorRect.bottom) } : null;
  ask(s, m, anchor, source == null ? '' : String(source));
}

/** Hides the popover; an answer still on its way is dropped. */
export function closeExplainPop() {
  requestNo += 1;
  if (pop) pop.el.hidden = true;
}
