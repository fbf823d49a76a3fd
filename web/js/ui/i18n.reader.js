// Texts of the article workbench and the reading view. Looked up here first, in the interface language
// ("en" gives English, anything else Chinese), then in the main dictionary.
import { DICT, getLang, t, textIn, fillGiven } from '../core/i18n.js';

// The keys this module's dictionary holds; its texts are the main dictionary's own.
const READER_KEYS = [
  'fileDocUnsupported', 'fileDocxEmpty', 'fileFailed', 'fileHint', 'fileLoaded', 'filePdfEmpty',
  'filePdfLibFailed', 'filePdfOcrWarn', 'filePdfWarn', 'filePick', 'fileReading', 'fileUnsupported',
  'ocrProgress', 'ragInstallBody', 'ragInstallGo', 'ragInstallTitle', 'ragNotInstalled', 'ragNotReady',
  'ragSaveArticle', 'ragSaveArticleHint', 'ragSavedAuto', 'ragSavedOpen', 'ragSaveEmpty', 'ragSaveFailed',
  'readBack', 'readerAddBtn', 'readerAddDup', 'readerAdded', 'readerAddPlaceholder', 'readerAddTitle',
  'readerBackHint', 'readerBackInput', 'readerCandidates', 'readerChangeCat', 'readerCloseHint',
  'readerCost', 'readerDeselectAll', 'readerEntry', 'readerExisting', 'readerExists', 'readerExtract',
  'readerExtracting', 'readerFetch', 'readerFetched', 'readerFetchFailed', 'readerFetching',
  'readerFieldLabel', 'readerFind', 'readerFindIn', 'readerFound', 'readerGenerate', 'readerGenerateN',
  'readerInto', 'readerIntoCat', 'readerLead', 'readerManualTag', 'readerMax', 'readerNone', 'readerNoPicks',
  'readerNoTerms', 'readerOr', 'readerPastePlaceholder', 'readerPicked', 'readerPickedWords',
  'readerPickMax', 'readerPickNone', 'readerPlaceholder', 'readerProgress', 'readerRagDefaultTitle',
  'readerRagSaving', 'readerReadEmpty', 'readerReadonly', 'readerReextract', 'readerSavedToRag',
  'readerSelectAll', 'readerSelectNone', 'readerSource', 'readerStarted', 'readerStepInput',
  'readerStepPick', 'readerStepRead', 'readerTitle', 'readerTooShort', 'readerUntitled', 'readerUrlBad',
  'readerUrlPlaceholder', 'readFontDown', 'readFontUp', 'readHint', 'readLayoutFlow', 'readLayoutHint',
  'readLayoutOriginal', 'readPill', 'readStart',
];

const pick = (lang) => Object.freeze(Object.fromEntries(READER_KEYS.map((k) => [k, DICT[lang][k]])));
export const READER_TEXTS = Object.freeze({ zh: pick('zh'), en: pick('en') });

/**
 * Reader lookup: this table in the interface language, else `t` with the same key and values. Every
 * placeholder that `vars` names is replaced by its value as text, at every occurrence; any other stays.
 */
export function tr(key, vars) {
  const text = textIn(READER_TEXTS[getLang() === 'en' ? 'en' : 'zh'], key);
  if (text === undefined) return t(key, vars);
  return fillGiven(text, vars);
}
