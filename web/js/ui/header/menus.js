// The two menus of the top bar: the import/export menu under its button (with the hidden file chooser
// of the import), and the category menu under the category combo that decides where new entries go.
import { t } from '../../core/i18n.js';
import { state, saveUi, composerCategory } from '../../core/state.js';
import {
  render, label, exportJSON, exportCorpus, exportMarkdown, importJSONFile, exportFailedList, confirmRestore,
} from '../../app.js';
import { catIcon } from '../icons.js';
import { openMenu } from '../overlay.js';

let chooser = null;

// One hidden file chooser for the import; it is emptied after every choice, so choosing the same file
// again imports it again.
function fileChooser() {
  if (chooser && chooser.isConnected) return chooser;
  chooser = document.createElement('input');
  chooser.type = 'file';
  chooser.accept = '.json';
  chooser.hidden = true;
  chooser.id = 'import-file';
  chooser.addEventListener('change', () => {
    const file = chooser.files && chooser.files[0];
    chooser.value = '';
    if (file) importJSONFile(file);
  });
  document.body.appendChild(chooser);
  return chooser;
}

/** Opens the import/export menu under `anchor`. */
export function openExportMenu(anchor) {
  return openMenu(anchor, [
    { label: t('exportJson'), icon: 'download', run: () => exportJSON() },
    { label: t('exportCorpus'), icon: 'download', run: () => exportCorpus() },
    { label: t('exportMd'), icon: 'download', run: () => exportMarkdown() },
    { sep: true },
    { label: t('importJson'), icon: 'upload', run: () => fileChooser().click() },
    { label: t('exportFailed'), icon: 'file', run: () => exportFailedList() },
    { sep: true },
    // Restoring replaces the whole list, so it asks first.
    { label: t('restore'), icon: 'refresh', run: () => confirmRestore() },
  ]);
}

/** Opens the category menu under the combo; the choice becomes the category of new entries. */
export function openCategoryMenu(combo) {
  const current = composerCategory();
  return openMenu(combo, (state.categories || []).map((c) => ({
    label: label(c),
    icon: catIcon(c.id),
    checked: !!current && c.id === current.id,
    run: () => {
      state.ui.composerCategory = c.id;
      saveUi();
      render();
      combo.focus();
    },
  })));
}
