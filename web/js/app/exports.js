// The dictionary's ways out and back: the three exports as downloads, the import of a backup file,
// clearing every entry and restoring the snapshot, with the confirmation that restoring asks for wherever
// it is offered. The formats are built in app/formats.js, the import's checks live in app/importer.js.
//
// An import or a restore reports success only once its write has reached storage; when it has not, the
// entries are put back as they were and the failure is reported instead.
import { BUILD_OPTIONS } from '../core/build.js';
import { errorText } from '../core/bridge.js';
import { catLabel } from '../core/categories.js';
import { getLang, t, localeTag } from '../core/i18n.js';
import { collectRefs } from '../core/linker.js';
import { state, saveTerms, saveUi, categoryOf } from '../core/state.js';
import { Store } from '../core/store.js';
import { getSyncState, pullFromStart } from '../core/sync.js';
import { isoNow, uuid, MIB } from '../core/util.js';
import { render } from '../core/render.js';
import { toast, confirm } from './interface.js';
import { xt } from './texts.js';
import { EXPORT_FILES, exportFileName, backupText, corpusText, markdownText } from './formats.js';
import { MAX_IMPORT_BYTES, parseBackup, mergeImport, restoreList } from './importer.js';

/** How long the toasts of this module stay. */
export const EXPORTED_TOAST_MS = 3600;
export const IMPORT_FAIL_TOAST_MS = 3000;
/** How long a download's blob address stays valid at least (the download reads it right after the click). */
export const BLOB_KEEP_MS = 60 * 1000;



/** A category's label in the interface language; a category that no longer exists shows its id. */
function labelOf(categoryId) {
  return catLabel(categoryOf(categoryId), getLang());
}

const refsNow = () => collectRefs(state.terms, labelOf);

// Blob addresses of earlier downloads, oldest first. Each is revoked by the first export made after its
// download has had BLOB_KEEP_MS to read it, rather than by a timer of its own.
const offered = [];

function keepUntilRead(url) {
  const now = Date.now();
  while (offered.length && now - offered[0].at >= BLOB_KEEP_MS) URL.revokeObjectURL(offered.shift().url);
  offered.push({ url, at: now });
}

// Offers `text` as a download named after `kind` and the UTC date, then names the file in a toast.
function offer(kind, text, now) {
  const name = exportFileName(kind, now);
  const url = URL.createObjectURL(new Blob([text], { type: EXPORT_FILES[kind].type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  try {
    a.click();
  } finally {
    a.remove();
    keepUntilRead(url);
  }
  toast(t('exportedTo', { name }), EXPORTED_TOAST_MS);
}

/** Downloads the JSON backup: every entry as the state holds it, with its references. */
export function exportJSON() {
  offer('backup', backupText(state.terms, refsNow()), new Date());
}

/** Downloads the corpus document. */
export function exportCorpus() {
  const now = new Date();
  const text = corpusText(state.terms, {
    labelOf,
    refsById: refsNow(),
    homepage: BUILD_OPTIONS.homepage,
    exportedAt: now.toISOString(),
  });
  offer('corpus', text, now);
}

/** Downloads the whole dictionary as one Markdown document. */
export function exportMarkdown() {
  const now = new Date();
  const text = markdownText(state.terms, {
    title: t('appName'),
    dateText: now.toLocaleString(localeTag()),
    english: getLang() === 'en',
    labelOf,
    refsById: refsNow(),
  });
  offer('markdown', text, now);
}

function importFailed(msg) {
  toast(t('importFail', { msg }), IMPORT_FAIL_TOAST_MS);
  return { ok: false, error: msg };
}

/**
 * Merges the entries of a backup file into the dictionary and reports by toast. Answers
 * {ok: true, added, skipped} (skipped: bad records) or {ok: false, error}; nothing for no file.
 * @param {Blob} file
 */
export async function importJSONFile(file) {
  if (!file) return undefined;
  if (Number(file.size) > MAX_IMPORT_BYTES) return importFailed(xt('importTooLarge', { mb: MAX_IMPORT_BYTES / MIB }));
  let records;
  try {
    records = parseBackup(await file.text());
  } catch (e) {
    return importFailed(errorText(e));
  }
  const deleted = await Store.deletedIds();
  const { added, bad } = mergeImport(state.terms, records, { deleted, now: isoNow(), newId: uuid });
  if (added.length) {
    for (const e of added) state.terms.push(e);
    saveTerms();
    const landed = await Store.entriesWritten(added);
    if (!landed.ok) {
      const ours = new Set(added);
      state.terms = state.terms.filter((e) => !ours.has(e));
      saveTerms();
      render();
      return importFailed(landed.error);
    }
    render();
  }
  toast(t('imported', { n: added.length }) + (bad ? xt('importSkipped', { n: bad }) : ''));
  return { ok: true, added: added.length, skipped: bad };
}

/**
 * Asks, then deletes every entry. Resolves true when the entries were cleared. With `keepCloud` (a face
 * whose confirmation promised that the cloud copy stays, while a sync code is set) the entries are only
 * dropped on this device: no deletion is queued for the cloud, and the next sync pass pulls everything
 * back from the start. Where the store offers no such drop, the entries are deleted as without it.
 */
export async function clearAll({ keepCloud = false } = {}) {
  const yes = await confirm({
    title: t('clearAll'),
    body: t('confirmClear'),
    confirmText: t('del'),
    cancelText: t('cancel'),
    danger: true,
  });
  if (!yes) return false;
  if (keepCloud && getSyncState().token && Store.forgetEntries()) pullFromStart();
  state.terms = [];
  state.ui.selectedId = null;
  saveTerms();
  saveUi();
  render();
  toast(t('cleared'));
  return true;
}

/**
 * Puts the snapshot's entries back in place of the whole list. Resolves true when they were put back,
 * false when there is no snapshot or it cannot be read; rejects with the store's error text when the
 * write did not reach storage (the entries are then as they were before).
 */
export async function restoreSnapshot() {
  const raw = Store.restoreSnapshot();
  if (!raw) return false;
  const before = state.terms;
  const selected = state.ui.selectedId;
  const list = restoreList(raw, before, { now: isoNow(), newId: uuid });
  const restored = new Set(list);
  const kept = new Set(list.map((e) => e.id));
  const gone = before.filter((e) => !kept.has(e.id)).map((e) => e.id);
  state.terms = list;
  state.ui.selectedId = null;
  saveTerms();
  saveUi();
  const landed = await Store.entriesWritten(list, gone);
  if (!landed.ok) {
    // Entries made while the write was on its way stay.
    const previous = new Set(before);
    const madeMeanwhile = state.terms.filter((e) => !restored.has(e) && !previous.has(e));
    state.terms = [...madeMeanwhile, ...before];
    state.ui.selectedId = selected;
    saveTerms();
    saveUi();
    render();
    throw new Error(landed.error);
  }
  render();
  return true;
}

function snapshotTime(at) {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? String(at ?? '') : d.toLocaleString(localeTag());
}

/**
 * The restore as the interface offers it: asks first (the backup's time and size, and that synced devices
 * follow), then restores and reports by toast. Resolves true when the snapshot was put back.
 */
export async function confirmRestore() {
  const info = Store.snapshotInfo();
  if (!info) {
    toast(t('noSnapshot'));
    return false;
  }
  const yes = await confirm({
    title: xt('restoreTitle'),
    body: xt('restoreBody', { time: snapshotTime(info.at), n: info.count }),
    confirmText: xt('restoreConfirm'),
    cancelText: t('cancel'),
    danger: true,
  });
  if (!yes) return false;
  let ok;
  try {
    ok = await restoreSnapshot();
  } catch (e) {
    importFailed(errorText(e));
    return false;
  }
  toast(t(ok ? 'restored' : 'noSnapshot'));
  return ok;
}
