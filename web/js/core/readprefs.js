// The reading font scale, shared by the desktop reading view and the phone's reading screen: one number
// in the interface state, applied to a reading body as the CSS custom property `--read-scale`.
import { state, saveUi } from './state.js';

export const READ_SCALE_MIN = 0.85;
export const READ_SCALE_MAX = 1.6;
export const READ_SCALE_STEP = 0.1;

// Two decimals, then the bounds.
function clampScale(v) {
  const two = Math.round(Number(v) * 100) / 100;
  return Math.min(READ_SCALE_MAX, Math.max(READ_SCALE_MIN, two));
}

/** The stored scale; 1 when it is missing, not a finite number, or not above 0. */
export function getReadScale() {
  const raw = state.ui ? state.ui.readScale : undefined;
  if (raw === undefined || raw === null || raw === '') return 1;
  const n = Number(raw);
  if (!Number.isFinite(n) || n <= 0) return 1;
  return clampScale(n);
}

/** Stores the clamped scale and saves the interface state; answers the stored value. */
export function setReadScale(v) {
  const n = Number(v);
  const value = clampScale(Number.isFinite(n) ? n : 1);
  if (state.ui) state.ui.readScale = value;
  try {
    saveUi();
  } catch {
    // The scale still holds for as long as the page runs.
  }
  return value;
}

/** One step up (dir above 0) or down. */
export function bumpReadScale(dir) {
  return setReadScale(getReadScale() + (dir > 0 ? READ_SCALE_STEP : -READ_SCALE_STEP));
}

/** Gives `el` the current scale as `--read-scale`. */
export function applyReadScale(el) {
  if (!el || !el.style) return;
  el.style.setProperty('--read-scale', String(getReadScale()));
}

export function atReadScaleMin() {
  return getReadScale() <= READ_SCALE_MIN + 0.001;
}

export function atReadScaleMax() {
  return getReadScale() >= READ_SCALE_MAX - 0.001;
}
