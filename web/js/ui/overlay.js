// Modal dialogs and floating menus. One dialog and one menu at a time: opening another replaces it.
// Every caller text (titles, bodies, labels, hints) goes in as text; the only markup inserted as such is
// the program's own (icons, and footers that callers compose from constant markup).
import { icon } from './icons.js';
import { el } from './dom.js';

let active = null; // { dlg, dispose }

const FIELD_SELECTOR = 'input:not([type=hidden]):not([disabled]), textarea:not([disabled]), select:not([disabled])';


function caretToEnd(node) {
  const textual = node.tagName === 'TEXTAREA' || (node.tagName === 'INPUT' && /^(text|search)$/i.test(node.type || 'text'));
  if (!textual) return;
  try {
    const n = node.value.length;
    node.setSelectionRange(n, n);
  } catch {
    /* fields without a caret */
  }
}

/** Removes the active dialog, if any, without running its onClose. */
export function closeDialog() {
  if (!active) return;
  const a = active;
  active = null;
  a.dispose();
}

function buildDialog(opts, footNode) {
  closeDialog();
  const o = opts || {};

  const dlg = el('dialog', 'modal-dialog');
  dlg.setAttribute('aria-labelledby', 'dlg-title');
  const card = el('div', 'modal' + (o.className ? ' ' + o.className : ''));

  const x = el('button', 'modal-x');
  x.type = 'button';
  x.setAttribute('data-close', '');
  x.setAttribute('aria-label', '关闭');
  x.title = '关闭';
  x.innerHTML = icon('x');

  const head = el('div', 'modal-head', o.title == null ? '' : o.title);
  head.id = 'dlg-title';

  const body = el('div', 'modal-body');
  if (o.bodyNode) body.appendChild(o.bodyNode);
  else if (o.body != null) body.textContent = String(o.body);

  card.append(x, head, body);
  if (footNode) card.appendChild(footNode);
  else if (o.foot != null) {
    const foot = el('div', 'modal-foot');
    foot.innerHTML = String(o.foot);
    card.appendChild(foot);
  }
  dlg.appendChild(card);

  let done = false;
  const dispose = () => {
    if (done) return false;
    done = true;
    try {
      if (dlg.open) dlg.close();
    } catch {
      /* already closed */
    }
    dlg.remove();
    return true;
  };
  const close = () => {
    if (!dispose()) return;
    if (active && active.dlg === dlg) active = null;
    if (typeof o.onClose === 'function') o.onClose();
  };

  // Escape closes through `close`; the browser's own cancel is suppressed.
  dlg.addEventListener('cancel', (e) => {
    e.preventDefault();
    close();
  });
  dlg.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !e.isComposing && !e.defaultPrevented) {
      e.preventDefault();
      close();
    }
  });
  // A click on the backdrop (the dialog element itself) closes; a press that began inside the card and
  // ended outside it (a text selection dragged out) does not.
  let downOnBackdrop = false;
  dlg.addEventListener('mousedown', (e) => {
    downOnBackdrop = e.target === dlg;
  });
  dlg.addEventListener('click', (e) => {
    if (e.target === dlg) {
      if (downOnBackdrop) close();
      return;
    }
    const marked = e.target instanceof Element ? e.target.closest('[data-close]') : null;
    if (marked && dlg.contains(marked)) close();
  });

  document.body.appendChild(dlg);
  try {
    dlg.showModal();
  } catch {
    dlg.show();
  }
  active = { dlg, dispose };

  if (typeof o.onOpen === 'function') o.onOpen(card, close);

  // The focus step runs with the next frame; `afterFocus` runs a caller's own focus change after it, so
  // that a frame later than the caller's timer never takes the focus back.
  let focusDone = false;
  const waiting = [];
  requestAnimationFrame(() => {
    focusDone = true;
    if (dlg.isConnected) {
      const target = card.querySelector('[autofocus]') || body.querySelector(FIELD_SELECTOR) || x;
      target.focus();
      if (document.activeElement === target) caretToEnd(target);
    }
    for (const fn of waiting.splice(0)) fn();
  });
  const afterFocus = (fn) => {
    if (focusDone) fn();
    else waiting.push(fn);
  };

  return { dialog: dlg, card, body, close, afterFocus };
}

/**
 * Opens a modal dialog.
 * @param {{title?: string, body?: string, bodyNode?: Node, className?: string, foot?: string,
 *          onOpen?: (card: HTMLElement, close: () => void) => void, onClose?: () => void}} opts
 * @returns {{dialog: HTMLDialogElement, card: HTMLElement, body: HTMLElement, close: () => void,
 *            afterFocus: (fn: () => void) => void}}
 */
export function openDialog(opts) {
  return buildDialog(opts, null);
}

function footButtons(cancelText, confirmText, confirmCls) {
  const foot = el('div', 'modal-foot');
  const cancel = el('button', 'btn btn-ghost', cancelText);
  cancel.type = 'button';
  const ok = el('button', confirmCls, confirmText);
  ok.type = 'button';
  foot.append(cancel, ok);
  return { foot, cancel, ok };
}

/**
 * Asks a yes/no question. Resolves true or false, once; a dialog replaced before it was answered never
 * resolves (its caller stays without a result, as with a cancel).
 */
export function confirmDialog(opts = {}) {
  const { title, body, bodyNode, confirmText = 'OK', cancelText = 'Cancel', danger = false } = opts;
  return new Promise((resolve) => {
    let answered = false;
    const answer = (v) => {
      if (answered) return;
      answered = true;
      resolve(v);
    };
    const { foot, cancel, ok } = footButtons(cancelText, confirmText, danger ? 'btn btn-danger-solid' : 'btn btn-primary');
    const h = buildDialog({ title, body, bodyNode, className: 'modal--confirm', onClose: () => answer(false) }, foot);
    cancel.addEventListener('click', () => {
      answer(false);
      h.close();
    });
    ok.addEventListener('click', () => {
      answer(true);
      h.close();
    });
    setTimeout(() => h.afterFocus(() => {
      if (ok.isConnected) ok.focus();
    }), 30);
  });
}

/**
 * Asks for one line of text. Resolves the trimmed text, or null; a dialog replaced before it was
 * answered never resolves.
 */
export function promptDialog(opts = {}) {
  const {
    title,
    body,
    value = '',
    placeholder = '',
    confirmText = 'OK',
    cancelText = 'Cancel',
    maxLength = 24,
  } = opts;
  return new Promise((resolve) => {
    let answered = false;
    const answer = (v) => {
      if (answered) return;
      answered = true;
      resolve(v);
    };

    const wrap = document.createDocumentFragment();
    if (body != null && String(body) !== '') {
      const sub = el('p', 'modal-sub', body);
      sub.style.marginBottom = '10px';
      wrap.appendChild(sub);
    }
    const field = el('input', 'input');
    field.type = 'text';
    field.value = value == null ? '' : String(value);
    field.placeholder = placeholder == null ? '' : String(placeholder);
    const limit = Math.floor(Number(maxLength));
    if (Number.isFinite(limit) && limit > 0) field.maxLength = limit;
    field.autocomplete = 'off';
    field.spellcheck = false;
    field.setAttribute('autofocus', '');
    wrap.appendChild(field);

    const { foot, cancel, ok } = footButtons(cancelText, confirmText, 'btn btn-primary');
    const sync = () => {
      ok.disabled = field.value.trim() === '';
    };
    sync();

    const h = buildDialog({ title, bodyNode: wrap, className: 'modal--confirm', onClose: () => answer(null) }, foot);
    const submit = () => {
      const text = field.value.trim();
      if (!text) return;
      answer(text);
      h.close();
    };
    field.addEventListener('input', sync);
    field.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      // Enter that confirms an input method's composition is not a submit.
      if (e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      submit();
    });
    ok.addEventListener('click', submit);
    cancel.addEventListener('click', () => {
      answer(null);
      h.close();
    });
    setTimeout(() => h.afterFocus(() => {
      if (!field.isConnected) return;
      field.focus();
      field.select();
    }), 30);
  });
}

// ---- floating menu ----

let menuState = null; // { menu, teardown }

/** Closes the open menu, if any. */
export function closeMenu() {
  if (!menuState) return;
  const m = menuState;
  menuState = null;
  m.teardown();
}

function menuButtons(menu) {
  return [...menu.querySelectorAll('button.menu-item')].filter((b) => !b.disabled);
}

/**
 * Opens a floating menu under `anchor`, or at the window point `at` ({x, y}) when given.
 * Items: {label, run, sep, heading, hint, icon, danger, checked}; an item without `run` is a heading.
 * @returns {HTMLElement} the menu element
 */
export function openMenu(anchor, items, at) {
  closeMenu();
  const menu = el('div', 'menu');
  menu.id = 'floating-menu';
  menu.setAttribute('role', 'menu');

  for (const item of items || []) {
    if (!item) continue;
    if (item.sep) {
      const s = el('div', 'menu-sep');
      s.setAttribute('role', 'separator');
      menu.appendChild(s);
      continue;
    }
    if (item.heading || typeof item.run !== 'function') {
      const h = el('button', 'menu-heading', item.label == null ? '' : item.label);
      h.type = 'button';
      h.tabIndex = -1;
      h.setAttribute('role', 'presentation');
      // A press on a heading neither closes the menu nor moves the focus.
      h.addEventListener('mousedown', (e) => e.preventDefault());
      menu.appendChild(h);
      continue;
    }
    const b = el('button', 'menu-item' + (item.danger ? ' menu-danger' : '') + (item.checked ? ' checked' : ''));
    b.type = 'button';
    b.setAttribute('role', item.checked !== undefined ? 'menuitemcheckbox' : 'menuitem');
    if (item.checked !== undefined) b.setAttribute('aria-checked', item.checked ? 'true' : 'false');
    if (item.checked) b.insertAdjacentHTML('beforeend', icon('check'));
    else if (item.icon) b.insertAdjacentHTML('beforeend', icon(item.icon));
    b.appendChild(el('span', 'menu-label', item.label == null ? '' : item.label));
    if (item.hint != null && item.hint !== '') b.appendChild(el('span', 'menu-hint', item.hint));
    b.addEventListener('click', () => {
      closeMenu();
      item.run();
    });
    menu.appendChild(b);
  }

  // Inside an open modal dialog everything else is inert, so the menu lives in the dialog then.
  const parent = active && active.dlg.isConnected && active.dlg.open ? active.dlg : document.body;
  menu.style.position = 'fixed';
  menu.style.left = '0px';
  menu.style.top = '0px';
  menu.style.visibility = 'hidden';
  parent.appendChild(menu);

  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const r = menu.getBoundingClientRect();
  const w = r.width;
  const h = r.height;
  let left = 12;
  let top = 12;
  if (at && Number.isFinite(at.x) && Number.isFinite(at.y)) {
    left = Math.max(8, Math.min(at.x, vw - w - 8));
    top = at.y + h > vh ? Math.max(8, at.y - h) : at.y;
  } else if (anchor && typeof anchor.getBoundingClientRect === 'function') {
    const a = anchor.getBoundingClientRect();
    left = Math.max(8, Math.min(a.left, vw - w - 8));
    top = a.bottom + 6 + h > vh ? Math.max(8, a.top - h - 6) : a.bottom + 6;
  }
  menu.style.left = `${Math.round(left)}px`;
  menu.style.top = `${Math.round(top)}px`;
  menu.style.visibility = '';

  const onPress = (e) => {
    const t = e.target;
    if (t instanceof Element && t.closest('.menu')) return;
    closeMenu();
  };
  const onKey = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopImmediatePropagation();
      closeMenu();
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const list = menuButtons(menu);
    if (!list.length) return;
    e.preventDefault();
    const i = list.indexOf(document.activeElement);
    const next = e.key === 'ArrowDown' ? (i + 1) % list.length : (i <= 0 ? list.length - 1 : i - 1);
    list[next].focus();
  };
  const onResize = () => closeMenu();
  const onScroll = (e) => {
    if (e.target instanceof Node && menu.contains(e.target)) return;
    closeMenu();
  };
  // Armed once the current event has finished, so the press that opened the menu does not close it.
  let armed = false;
  const armTimer = setTimeout(() => {
    armed = true;
    document.addEventListener('mousedown', onPress, true);
  }, 0);
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('resize', onResize);
  document.addEventListener('scroll', onScroll, true);

  menuState = {
    menu,
    teardown() {
      clearTimeout(armTimer);
      if (armed) document.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('resize', onResize);
      document.removeEventListener('scroll', onScroll, true);
      menu.remove();
    },
  };

  const first = menuButtons(menu)[0];
  if (first) first.focus();
  return menu;
}
