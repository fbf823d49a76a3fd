// The selection pill of the reading view: a selection inside the reading body offers to ask about it (the
// Ask popover) or to collect it; the pill goes at the next pointer press elsewhere or scroll.
import { state } from '../../core/state.js';
import { t } from '../../core/i18n.js';
import { tr } from '../i18n.reader.js';
import { el } from '../dom.js';
import { toast } from '../toast.js';
import { R, removePill, MAX_SELECTION } from './state.js';
import { collect } from './collect.js';
import { loadPop } from './popovers.js';

export function onSelection(body) {
  const sel = window.getSelection();
  if (!sel || sel.isCollapsed || !sel.rangeCount) {
    removePill();
    return;
  }
  const text = sel.toString().trim();
  if (!text || text.length > MAX_SELECTION) {
    removePill();
    return;
  }
  const ranges = [];
  for (let i = 0; i < sel.rangeCount; i++) {
    const r = sel.getRangeAt(i);
    if (body.contains(r.commonAncestorContainer)) ranges.push(r.cloneRange());
  }
  if (!ranges.length) {
    removePill();
    return;
  }
  const box = ranges[0].getBoundingClientRect();
  if (!box.width && !box.height) return;
  showPill(text, ranges, box);
}

function showPill(text, ranges, box) {
  removePill();
  const wrap = el('div', 'read-pill-wrap');
  const left = Math.max(8, Math.min(box.left, window.innerWidth - 210));
  const top = Math.max(8, box.top - 42);
  wrap.style.left = Math.round(left) + 'px';
  wrap.style.top = Math.round(top) + 'px';
  const ask = el('button', 'read-pill', tr('readPill'));
  ask.type = 'button';
  const add = el('button', 'read-pill add', tr('batchCollect'));
  add.type = 'button';
  wrap.append(ask, add);
  const anchor = { left: box.left, bottom: box.bottom };
  const source = R.readSource;
  ask.addEventListener('click', () => {
    removePill();
    askAbout(text, anchor, source);
  });
  add.addEventListener('click', () => {
    collect(text, ranges);
    removePill();
  });
  document.body.appendChild(wrap);

  const onDown = (e) => {
    if (e.target instanceof Node && wrap.contains(e.target)) return;
    removePill();
  };
  const onScroll = () => removePill();
  let armed = false;
  // Armed after this event, so that the mouse-up that made the pill does not close it.
  const arm = setTimeout(() => {
    armed = true;
    document.addEventListener('pointerdown', onDown, true);
    document.addEventListener('scroll', onScroll, true);
  }, 0);
  R.pill = {
    wrap,
    teardown() {
      clearTimeout(arm);
      if (armed) {
        document.removeEventListener('pointerdown', onDown, true);
        document.removeEventListener('scroll', onScroll, true);
      }
      wrap.remove();
    },
  };
}

function askAbout(text, anchorRect, source) {
  loadPop().then((m) => {
    // The reading view may have been left while the module loaded.
    if (state.ui.view !== 'reader' || R.phase !== 'reading') return;
    m.showExplainPop({ text, anchorRect, source });
  }, (e) => {
    console.error('[reader] Ask popover unavailable', e);
    toast(t('explainFailed'));
  });
}

