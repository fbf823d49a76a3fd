// The nest of the home panel: its levels, its twigs and eggs, and the drawing as constant markup (numbers
// only, no outside text). The nest grows with the number of entries: each level shows more of the same 69
// twigs, in the order a bird builds (bottom to top, inside to outside), so a bigger library only ever adds
// twigs. Every twig sits a fixed small offset away from its table place, computed from its index alone,
// so the nest looks hand-made and is the same at every build.
import { round2 } from '../../core/util.js';

/** Totals at which the levels 2 to 5 begin (level 1 begins at one entry). */
export const LEVEL_AT = Object.freeze([10, 30, 80, 200]);
/** Twigs shown at each level 0 to 5. */
export const TWIGS_SHOWN = Object.freeze([0, 8, 23, 41, 57, 69]);
/** Size of the drawing area. */
export const NEST_W = 120;
export const NEST_H = 112;
/** Largest offset of a twig, in pixels, either way on each axis. */
export const JITTER = 1.4;

// One quadratic curve per twig: start x, y; control x, y; end x, y; stroke width; opacity. Layers:
//  1-8   the base frame of the bowl
//  9-23  deepening
//  24-41 closing the rim
//  42-57 thickening
//  58-69 the finest inner lining
// Twigs after the base frame are blends of neighbouring hand-drawn twigs, placed so that the shape stays a
// bowl as it thickens.
export const TWIGS = Object.freeze([
  // base frame
  [12, 60, 60, 108, 108, 60, 2.62, 0.9],
  [17.5, 58, 60, 100.5, 102.5, 58, 2.22, 0.63],
  [23, 56, 60, 93, 97, 56, 2.13, 0.77],
  [17.5, 58, 33, 71.5, 54, 49, 1.86, 0.53],
  [12, 60, 6, 50, 11, 42, 2.3, 0.81],
  [60, 60, 60, 50, 60, 42, 1.98, 0.56],
  [108, 60, 114, 50, 109, 42, 2.3, 0.81],
  [60, 60, 87, 79, 108.5, 51, 1.98, 0.56],
  // deepening
  [14.5, 59, 60, 104.5, 105.5, 59, 1.97, 0.72],
  [102.5, 58, 87, 71.5, 66, 49, 1.78, 0.5],
  [60, 60, 33, 79, 11.5, 51, 1.8, 0.52],
  [20, 57, 60, 97, 100, 57, 1.9, 0.66],
  [14, 63, 62, 106, 106, 62, 1.72, 0.6],
  [12, 56, 64, 104, 104, 64, 1.66, 0.47],
  [16, 64, 56, 104, 108, 56, 1.64, 0.45],
  [14, 62, 26, 82, 52, 84, 1.84, 0.58],
  [106, 62, 94, 82, 68, 84, 1.82, 0.56],
  [14.5, 59, 19.5, 61, 32.5, 45.5, 1.58, 0.44],
  [105.5, 59, 100.5, 61, 87.5, 45.5, 1.56, 0.43],
  [30, 74, 60, 92, 90, 74, 1.7, 0.62],
  [41.5, 58, 60, 72, 78.5, 50, 1.51, 0.41],
  [20, 66, 46, 90, 86, 70, 1.76, 0.55],
  [100, 66, 74, 90, 34, 70, 1.74, 0.53],
  // closing the rim
  [11, 42, 60, 62, 109, 42, 1.8, 0.63],
  [11, 42, 60, 24, 109, 42, 1.62, 0.46],
  [11, 42, 24, 34, 44, 34, 1.48, 0.4],
  [109, 42, 96, 34, 76, 34, 1.46, 0.39],
  [12, 48, 60, 68, 108, 48, 1.72, 0.58],
  [16, 44, 60, 30, 104, 44, 1.4, 0.34],
  [11, 42, 8, 54, 14, 64, 1.66, 0.52],
  [109, 42, 112, 54, 106, 64, 1.64, 0.5],
  [9, 46, 36, 62, 64, 56, 1.55, 0.45],
  [111, 46, 84, 62, 56, 56, 1.53, 0.44],
  [20, 38, 50, 28, 84, 36, 1.36, 0.31],
  [100, 38, 70, 28, 36, 36, 1.34, 0.3],
  [14, 50, 60, 72, 106, 50, 1.6, 0.55],
  [60, 42, 76, 38, 96, 40, 1.32, 0.32],
  [60, 42, 44, 38, 24, 40, 1.29, 0.29],
  [8, 50, 10, 38, 22, 36, 1.44, 0.37],
  [112, 50, 110, 38, 98, 36, 1.42, 0.36],
  [12, 44, 58, 64, 106, 46, 1.68, 0.6],
  // thickening
  [11.5, 51, 60, 85, 108.5, 51, 1.65, 0.52],
  [14.5, 53, 60, 84, 105.5, 53, 1.58, 0.47],
  [13, 56, 30, 76, 58, 64, 1.5, 0.42],
  [107, 56, 90, 76, 62, 64, 1.48, 0.41],
  [15.5, 59, 60, 103.5, 104.5, 59, 1.62, 0.5],
  [16, 64, 30, 82, 56, 84, 1.44, 0.38],
  [104, 64, 90, 82, 64, 84, 1.42, 0.37],
  [10, 46, 11, 62, 24, 71, 1.4, 0.35],
  [110, 46, 109, 62, 96, 71, 1.38, 0.34],
  [24, 70, 56, 100, 96, 68, 1.55, 0.45],
  [96, 70, 64, 100, 24, 68, 1.52, 0.43],
  [10, 54, 15, 67, 32, 75, 1.34, 0.32],
  [110, 54, 105, 67, 88, 75, 1.32, 0.31],
  [40, 62, 60, 80, 80, 62, 1.25, 0.28],
  [12, 46, 60, 66, 108, 46, 1.46, 0.4],
  [14, 40, 60, 28, 106, 40, 1.28, 0.29],
  // inner lining
  [26, 60, 60, 88, 94, 60, 1.38, 0.38],
  [30, 62, 60, 86, 90, 62, 1.3, 0.33],
  [24, 58, 44, 76, 66, 74, 1.24, 0.3],
  [96, 58, 76, 76, 54, 74, 1.22, 0.29],
  [34, 66, 60, 82, 86, 66, 1.18, 0.27],
  [28, 56, 40, 66, 56, 62, 1.12, 0.24],
  [92, 56, 80, 66, 64, 62, 1.1, 0.23],
  [38, 70, 60, 84, 82, 70, 1.2, 0.28],
  [22, 54, 60, 76, 98, 54, 1.34, 0.36],
  [44, 74, 60, 80, 76, 74, 1.09, 0.21],
  [30, 58, 50, 70, 74, 66, 1.16, 0.26],
  [90, 58, 70, 70, 46, 66, 1.14, 0.25],
].map((t) => Object.freeze(t)));

/** The two eggs of level 5: centre, radii, turn in degrees about the centre. Low in the bowl, whose inner
 * bottom lies near y = 78. */
export const EGGS = Object.freeze([
  Object.freeze({ cx: 53, cy: 67, rx: 9.5, ry: 12, turn: -8 }),
  Object.freeze({ cx: 68, cy: 69, rx: 8.5, ry: 11, turn: 10 }),
]);

/** Level 0 to 5 of a library of `total` entries. */
export function nestLevel(total) {
  const n = Number(total) || 0;
  if (n <= 0) return 0;
  let level = 1;
  for (const at of LEVEL_AT) if (n >= at) level += 1;
  return level;
}

// The fractional part as x − floor(x): always in [0, 1), also for negative x (`%` would keep the sign).
const frac = (x) => x - Math.floor(x);

/** A fixed number in [0, 1) for k. */
export function seeded(k) {
  return frac(Math.sin(k * 127.1 + 311.7) * 43758.5453);
}

/** A fixed number in [−a, a) for k. */
export function jitter(k, a) {
  return (seeded(k) * 2 - 1) * a;
}


/** The offset of twig i (from 0): [dx, dy] in pixels, rounded to two decimals. */
export function twigOffset(i) {
  return [round2(jitter(3 * i + 1, JITTER)), round2(jitter(3 * i + 2, JITTER))];
}

// Numbers written into the markup: at most two decimals, "-0" written as "0".
const num = (x) => String(round2(x) + 0);

function twigPath(t, i, shown) {
  const [sx, sy, cx, cy, ex, ey, w, o] = t;
  const [dx, dy] = twigOffset(i);
  return (
    `<path class="tw${i >= shown ? ' off' : ''}" style="--i:${i}" d="M${num(sx)} ${num(sy)} Q${num(cx)} ${num(cy)} ${num(ex)} ${num(ey)}"` +
    ` stroke-width="${num(w)}" opacity="${num(o)}" transform="translate(${num(dx)} ${num(dy)})"/>`
  );
}

// The turn sits on a group, so that the egg's own animations (which scale and rock it about its centre)
// do not replace it.
const eggMarkup = (e) =>
  `<g transform="rotate(${num(e.turn)} ${num(e.cx)} ${num(e.cy)})"><ellipse class="egg" cx="${num(e.cx)}" cy="${num(e.cy)}" rx="${num(e.rx)}" ry="${num(e.ry)}"/></g>`;

const markupByLevel = new Map();

/**
 * The nest drawing of a level as markup: every twig in table order (those beyond the level's count carry
 * the class `off`), and at level 5 the two eggs after the twigs.
 */
export function nestMarkup(level) {
  const lv = Math.max(0, Math.min(TWIGS_SHOWN.length - 1, Math.trunc(Number(level)) || 0));
  let markup = markupByLevel.get(lv);
  if (markup) return markup;
  const shown = TWIGS_SHOWN[lv];
  markup =
    `<svg class="nest nest-lv${lv}" viewBox="0 0 ${NEST_W} ${NEST_H}" aria-hidden="true" focusable="false">` +
    TWIGS.map((t, i) => twigPath(t, i, shown)).join('') +
    (lv === TWIGS_SHOWN.length - 1 ? EGGS.map(eggMarkup).join('') : '') +
    '</svg>';
  markupByLevel.set(lv, markup);
  return markup;
}
