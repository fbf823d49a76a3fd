// Moves a fixed-position element by a handle: a primary-button press on the handle (not on a button inside
// it) starts the drag; the element then follows the pointer and stays 4 pixels inside the window.

const EDGE = 4;

/**
 * Makes `el` movable by `handle`.
 * @param {HTMLElement} el
 * @param {HTMLElement} handle
 */
export function makeDraggable(el, handle) {
  if (!el || !handle) return;
  let drag = null; // { dx, dy, pointerId }

  const end = (e) => {
    if (!drag || (e && e.pointerId !== undefined && e.pointerId !== drag.pointerId)) return;
    const id = drag.pointerId;
    drag = null;
    el.classList.remove('dragging');
    try {
      if (handle.hasPointerCapture && handle.hasPointerCapture(id)) handle.releasePointerCapture(id);
    } catch {
      /* capture already gone */
    }
  };

  handle.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const target = e.target instanceof Element ? e.target.closest('button') : null;
    if (target && handle.contains(target)) return;
    const r = el.getBoundingClientRect();
    // Left and top from where it is now, so that an element placed by right or bottom does not jump.
    el.style.left = Math.round(r.left) + 'px';
    el.style.top = Math.round(r.top) + 'px';
    el.style.right = 'auto';
    el.style.bottom = 'auto';
    drag = { dx: e.clientX - r.left, dy: e.clientY - r.top, pointerId: e.pointerId };
    el.classList.add('dragging');
    try {
      handle.setPointerCapture(e.pointerId);
    } catch {
      /* a synthetic pointer cannot be captured */
    }
    e.preventDefault();
  });

  handle.addEventListener('pointermove', (e) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    const left = Math.max(EDGE, Math.min(e.clientX - drag.dx, window.innerWidth - w - EDGE));
    const top = Math.max(EDGE, Math.min(e.clientY - drag.dy, window.innerHeight - h - EDGE));
    el.style.left = Math.round(left) + 'px';
    el.style.top = Math.round(top) + 'px';
  });

  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
  handle.addEventListener('lostpointercapture', end);
}
