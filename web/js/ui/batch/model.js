// What the batch dialog shows for a text and a category, as plain data: one chip per term (existing ones
// marked, risky names noted), the new terms, the generate button's label and state, and the hint.
import { t } from '../../core/i18n.js';
import { parseTerms, hasRiskyChars } from '../../core/text.js';

/**
 * @param {string} text what the text box holds
 * @param {string} categoryId the chosen category
 * @param {(term: string, categoryId: string) => object|null} existing the entry of that name in that
 *   category, letter case ignored
 */
export function batchView(text, categoryId, existing) {
  const terms = parseTerms(text);
  const chips = terms.map((term) => {
    const dup = !!existing(term, categoryId);
    return { term, dup, title: dup ? t('batchDupTitle') : hasRiskyChars(term) ? t('risky') : '' };
  });
  const fresh = chips.filter((c) => !c.dup).map((c) => c.term);
  const allDup = terms.length > 0 && fresh.length === 0;
  return {
    terms,
    chips,
    fresh,
    disabled: fresh.length === 0,
    label: fresh.length > 1 ? t('batchGenerateN', { n: fresh.length }) : t('generate'),
    hint: allDup ? { key: 'batchAllDup', warn: true } : { key: 'batchLead', warn: false },
  };
}
