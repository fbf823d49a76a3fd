// The page controller, used by every view: the render registry, theme, language and font scale, the
// entry operations (open, leave, delete, edit, re-categorise), generation around the one job runner (with
// the one live text map that the runner writes and every view reads), the exports, the import, clearing
// and restoring, and `boot`. What it needs of the interface (a toast, a confirmation) is handed in by the
// face that starts the page (`useInterface`).
//
// Parts: core/render.js (the registry), app/appearance.js, app/entries.js, app/generate.js,
// app/exports.js (with app/formats.js and app/importer.js), app/interface.js, app/boot.js, app/sync-tick.js
// (the sync ticks).
import { catLabel } from './core/categories.js';
import { errKey } from './core/errtext.js';
import { getLang } from './core/i18n.js';

export { state } from './core/state.js';
export { Store } from './core/store.js';
export { register, render } from './core/render.js';
export { useInterface } from './app/interface.js';
export {
  applyTheme, setTheme, setLanguage, fontScaleIndex, setFontScale, FONT_SCALES, FONT_SCALE_LABELS,
} from './app/appearance.js';
export {
  select, backToList, removeTerm, saveEditedFields, setCategoryOf, viewedThisSession,
} from './app/entries.js';
export {
  runner, live, jobBusy, startJob, generateFromText, regenTerm, translateTerm, pauseJob, resumeJob, retryFailed,
  cancelJob, clearJob, exportFailedList, refillFailed,
} from './app/generate.js';
export {
  exportJSON, exportCorpus, exportMarkdown, importJSONFile, clearAll, restoreSnapshot, confirmRestore,
} from './app/exports.js';
export { boot } from './app/boot.js';
export { SYNC_EVERY, SYNC_FIRST, tickSync, startSyncTimers, reloadAfterSync } from './app/sync-tick.js';

/** The text key of an error kind's sentence (for views that look the text up themselves). */
export function ERR_LABEL(kind) {
  return errKey(kind);
}

/** The interface language. */
export function lang() {
  return getLang();
}

/** A category's name in the interface language. */
export function label(cat) {
  return catLabel(cat, getLang());
}
