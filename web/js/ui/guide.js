// The guide: a small endless animation in the empty stretch of the top bar between the brand button and
// the "+" button, running towards the "+" button, which glows each time the animation arrives. It shows
// new users where entries are made. Four styles (the setting `guideStyle`), or off; closed with its own
// button. Drawn with inline vector graphics and style-sheet animations only; its look lives in the style
// sheets.
//
// Invariants: a redraw never restarts a running animation (the stage is only rewritten when the style
// changes); the glow of the "+" button follows the style alone, not the layout, so it stays on in a
// window too narrow for the guide; the guide is laid out again at every redraw, on every window resize,
// on a click in the guide box and whenever the brand button, the middle column's contents or the
// actions change their size.
import { state, saveConfig } from '../core/state.js';
import { register } from '../app.js';
import { shellT } from './i18n.shell.js';
import { toast } from './toast.js';

export const STYLES = Object.freeze(['branch', 'sketch', 'dot', 'card']);
/** Narrowest gap that is drawn, in pixels. */
export const MIN_GAP = 96;
/** At a window this wide or narrower nothing is drawn, in pixels. */
export const MIN_VIEWPORT = 1080;
/** Room left after the brand button and before the "+" button, in pixels. */
export const BRAND_ROOM = 20;
export const FAB_ROOM = 16;

const GLOW = Object.freeze(STYLES.map((s) => 'gd-glow-' + s));
const OFF = 'off';

// The stage's markup per style: constant, numbers and class names only. The drawing canvas is 240 × 56
// units, stretched to the box.
const SVG_OPEN = '<svg class="gd" viewBox="0 0 240 56" preserveAspectRatio="none" focusable="false">';
const MARKUP = Object.freeze({
  branch:
    SVG_OPEN +
    '<path class="gd-stem" d="M2 36 C 44 36, 66 18, 110 22 S 186 34, 232 25"/>' +
    '<path class="gd-leaf" style="animation-delay:0.14s" d="M78 25 q 8 -10 18 -8 q -4 11 -18 8"/>' +
    '<path class="gd-leaf" style="animation-delay:0.5s" d="M132 22 q 9 -11 20 -8 q -5 11 -20 8"/>' +
    '<path class="gd-leaf" style="animation-delay:0.86s" d="M182 29 q 8 10 18 8 q -4 -11 -18 -8"/>' +
    '</svg>',
  sketch: SVG_OPEN + '<path class="gd-ink" d="M2 30 C 48 24, 88 36, 140 27 S 200 20, 224 26 M 208 17 L 226 26 L 209 35"/></svg>',
  dot: '<div class="gd"><span class="gd-streak"></span><span class="gd-dot"></span></div>',
  card: '<div class="gd"><span class="gd-card"></span></div>',
});

// ---- module state (for the life of the page) ----

let box = null;
let stage = null;
/** The style painted last: null before the first paint, then one of STYLES or "off". */
let painted = null;

/** The style the setting asks for: one of the four, anything else counts as off. */
export function guideStyleOf(config) {
  const s = config && config.guideStyle;
  return STYLES.includes(s) ? s : OFF;
}

const brandButton = () => document.getElementById('brand') || document.querySelector('.brand');
const plusButton = () => document.getElementById('btn-new');

function setGlow(style) {
  const fab = plusButton();
  if (!fab) return;
  fab.classList.remove(...GLOW);
  if (style !== OFF) fab.classList.add('gd-glow-' + style);
}

/** Places the guide box between the brand button and the "+" button, or hides it. */
export function layoutGuide() {
  if (!box) return;
  const brand = brandButton();
  const fab = plusButton();
  if (painted === null || painted === OFF || !brand || !fab || window.innerWidth <= MIN_VIEWPORT) {
    box.hidden = true;
    return;
  }
  // Both edges in window coordinates; the box is placed inside its positioned parent (the top bar).
  const left = brand.getBoundingClientRect().right + BRAND_ROOM;
  const width = fab.getBoundingClientRect().left - FAB_ROOM - left;
  if (width < MIN_GAP) {
    box.hidden = true;
    return;
  }
  const parent = box.parentElement;
  const origin = parent ? parent.getBoundingClientRect().left + parent.clientLeft : 0;
  box.style.left = left - origin + 'px';
  box.style.width = width + 'px';
  box.hidden = false;
}

/** The guide's paint step, run at every redraw. */
export function paintGuide() {
  if (!box) return;
  const close = document.getElementById('guide-close');
  // The accessible name follows the interface language, which is only known once the state has loaded.
  if (close && close.getAttribute('aria-label') !== shellT('guideClose')) close.setAttribute('aria-label', shellT('guideClose'));
  const style = guideStyleOf(state.config);
  if (style === painted) {
    layoutGuide();
    return;
  }
  painted = style;
  setGlow(style);
  if (style === OFF) {
    box.hidden = true;
    // Nothing keeps running behind the hidden box.
    stage.replaceChildren();
    return;
  }
  // A new style starts its animation afresh.
  stage.innerHTML = MARKUP[style];
  layoutGuide();
}

function closeGuide(e) {
  e.stopPropagation();
  state.config.guideStyle = OFF;
  saveConfig();
  painted = OFF;
  box.hidden = true;
  stage.replaceChildren();
  setGlow(OFF);
  toast(shellT('guideOffHint'));
}

let initialised = false;

/**
 * Wires the guide once, at start-up before the first drawing: the close button, re-layout on a click in
 * the box and on window resizes, the paint step in the render registry (registered last of all views),
 * and a first paint. Does nothing when the guide box or the stage is missing.
 */
export function initGuide() {
  if (initialised || typeof document === 'undefined') return;
  box = document.getElementById('guide');
  stage = document.getElementById('guide-stage');
  if (!box || !stage) {
    box = null;
    stage = null;
    return;
  }
  initialised = true;
  const close = document.getElementById('guide-close');
  if (close) {
    close.setAttribute('aria-label', shellT('guideClose'));
    close.addEventListener('click', closeGuide);
  }
  box.addEventListener('click', layoutGuide);
  window.addEventListener('resize', layoutGuide);
  // The ends of the gap move without a redraw too: the brand button when a web font arrives and replaces
  // the fallback the slogan was first set in; the "+" button when the top bar's actions grow or shrink
  // (the usage meter appearing), which narrows the middle column the "+" button sits in.
  if (typeof ResizeObserver === 'function') {
    const watch = new ResizeObserver(() => layoutGuide());
    for (const el of [brandButton(), document.querySelector('.topbar-actions'), document.querySelector('.topbar-center')]) {
      if (el) watch.observe(el);
    }
  }
  register(paintGuide);
  paintGuide();
}
