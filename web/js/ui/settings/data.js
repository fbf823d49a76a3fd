// The data group's first section: size and totals, the last manual backup, the exports, the import, the
// manual backup, the restore (asked first, as everywhere it is offered) and clearing the library.
import { state, totals } from '../../core/state.js';
import { Store, KEYS, storeBackend } from '../../core/store.js';
import { localeTag } from '../../core/i18n.js';
import { byteSize, isoNow } from '../../core/util.js';
import { exportJSON, exportMarkdown, exportCorpus, importJSONFile, clearAll, confirmRestore } from '../../app/exports.js';
import { el, button } from '../dom.js';
import { toast } from '../toast.js';
import { ts } from '../i18n.settings.js';
import { section, kv, inline, reopen } from './parts.js';

/** The label of a backup made here (the store's automatic snapshots carry their own). */
export const MANUAL_LABEL = 'manual';

function backupLine() {
  const info = Store.snapshotInfo();
  if (!info) return ts('backupNone');
  const d = new Date(info.at);
  return ts('backupHint', { t: Number.isNaN(d.getTime()) ? String(info.at ?? '') : d.toLocaleString(localeTag()) });
}

/** Writes the snapshot of every entry (an empty list included); answers its entry count, or null. */
export function backupNow() {
  Store.set(KEYS.snapshot, { label: MANUAL_LABEL, at: isoNow(), data: JSON.stringify(state.terms) });
  const info = Store.snapshotInfo();
  return info ? info.count : null;
}

export function buildDataSection() {
  const sec = section(ts('data'));
  const store = ts(storeBackend() === 'sqlite' ? 'storeSqlite' : 'storeBrowser');
  sec.appendChild(el('p', 'settings-size', ts('capacity', { size: byteSize(Store.usageBytes()), store })));
  const sums = totals();
  sec.appendChild(kv([
    [ts('totalTerms'), String(sums.count)],
    [ts('totalTokens'), sums.tokens.toLocaleString(localeTag())],
  ]).box);
  const line = el('p', 'settings-note settings-backup', backupLine());
  sec.appendChild(line);

  const json = button('btn btn-line', ts('exportJson'));
  json.addEventListener('click', () => exportJSON());
  const md = button('btn btn-line', ts('exportMd'));
  md.addEventListener('click', () => exportMarkdown());
  const corpus = button('btn btn-line', ts('exportCorpus'));
  corpus.addEventListener('click', () => exportCorpus());
  sec.appendChild(inline(json, md, corpus));

  const picker = el('input');
  picker.type = 'file';
  picker.accept = '.json,application/json';
  picker.hidden = true;
  picker.addEventListener('change', async () => {
    const file = picker.files && picker.files[0];
    picker.value = '';
    if (file) await importJSONFile(file);
  });
  const imp = button('btn btn-line', ts('importJson'));
  imp.addEventListener('click', () => picker.click());
  const backup = button('btn btn-line', ts('backupNow'));
  const restore = button('btn btn-line', ts('restore'));
  restore.disabled = !Store.snapshotInfo();
  backup.addEventListener('click', () => {
    const n = backupNow();
    line.textContent = backupLine();
    restore.disabled = !Store.snapshotInfo();
    toast(n == null ? ts('noSnapshot') : ts('backupDone', { n }));
  });
  restore.addEventListener('click', async () => {
    await confirmRestore();
    reopen('data');
  });
  const clear = button('btn btn-danger', ts('clearAll'));
  clear.addEventListener('click', async () => {
    await clearAll();
    reopen('data');
  });
  sec.appendChild(inline(imp, backup, restore, clear, picker));
  sec.appendChild(el('p', 'settings-note', ts('dataNote')));
  return sec;
}
