// Building blocks shared by the groups of the settings dialog: sections, rows, value rows, segmented
// choices, status lines, and the one way back into the dialog (`reopen`), which the facade hands in so
// that no group imports it.
import { el, button } from '../dom.js';

let reopenFn = () => {};

/** Hands in the facade's opening (every "reopen" of a group is a new opening at that group). */
export function useReopen(fn) {
  reopenFn = typeof fn === 'function' ? fn : () => {};
}

/** Rebuilds the dialog at `group`. */
export const reopen = (group) => reopenFn(group);

/** A section with its small heading. */
export function section(headText) {
  const sec = el('div', 'section');
  sec.appendChild(el('h3', '', headText));
  return sec;
}

/** A row: label, control(s), optional hint below. */
export function row(labelText, controls = [], hintText) {
  const r = el('div', 'row');
  if (labelText != null) r.appendChild(el('span', 'row-label', labelText));
  for (const c of controls) r.appendChild(c);
  if (hintText == null) return r;
  const wrap = el('div', 'row-wrap');
  wrap.append(r, el('div', 'hint', hintText));
  return wrap;
}

/** A value row block (class `kv`): pairs of label and bold value; answers {box, values}. */
export function kv(pairs) {
  const box = el('div', 'kv');
  const values = [];
  for (const [label, value] of pairs) {
    box.appendChild(el('span', '', label));
    const v = el('b', '', value);
    box.appendChild(v);
    values.push(v);
  }
  return { box, values };
}

/** A row of buttons (class `inline`). */
export function inline(...buttons) {
  const r = el('div', 'row inline');
  r.append(...buttons);
  return r;
}

/**
 * A segmented choice: `options` are [value, text]; the chosen one is marked `on`; `pick(value, box)` runs
 * on a click. Answers the box; `box.mark(value)` marks another segment.
 */
export function seg(options, current, pick) {
  const box = el('div', 'seg');
  box.setAttribute('role', 'group');
  const mark = (value) => {
    for (const b of box.children) {
      const on = b.dataset.value === String(value);
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', String(on));
    }
  };
  for (const [value, text] of options) {
    const b = button('', text);
    b.dataset.value = String(value);
    b.addEventListener('click', () => pick(value, box));
    box.appendChild(b);
  }
  mark(current);
  box.mark = mark;
  return box;
}

/** A text field of the dialogs (class `input`). */
export function input(type, { value = '', placeholder = '', label = '' } = {}) {
  const f = el('input', 'input');
  f.type = type;
  f.value = value;
  if (placeholder) f.placeholder = placeholder;
  if (label) f.setAttribute('aria-label', label);
  f.autocomplete = 'off';
  f.spellcheck = false;
  return f;
}

/** A status line (class `test-note`): `show(text, kind)` with kind "ok", "err" or nothing. */
export function statusLine() {
  const line = el('div', 'test-note');
  line.setAttribute('role', 'status');
  line.show = (text, kind = '') => {
    line.textContent = text;
    line.classList.toggle('ok', kind === 'ok');
    line.classList.toggle('err', kind === 'err');
  };
  return line;
}

/** Runs `fn` `ms` later when `node` is still in the document then. */
export function whileShown(node, ms, fn) {
  setTimeout(() => {
    if (node.isConnected) fn();
  }, ms);
}
