// Guards against invented entries, as pure functions with no dependencies: `looksMeaningless` refuses
// obviously meaningless input before any model call, `inspectResult` looks at a finished answer for signs
// of invention. Neither throws.

/** Reason code of the input filter → interface text key. */
export const REASON_KEYS = Object.freeze({
  empty: 'sanityEmpty',
  tooShort: 'sanityTooShort',
  noLetter: 'sanityNoLetter',
  noVowel: 'sanityNoVowel',
  repeat: 'sanityRepeat',
  keyboardWalk: 'sanityKeyboardWalk',
});

const KEYBOARD_ROWS = ['qwertyuiop', 'asdfghjkl', 'zxcvbnm'];
const KEYBOARD_RUNS = KEYBOARD_ROWS.flatMap((row) => [row, [...row].reverse().join('')]);

/**
 * Input verdict for a typed term: {bad:false}, or {bad:true, why} with a reason code of REASON_KEYS.
 * Only obviously meaningless input is refused; doubtful input is left to the model and its refusal rule.
 */
export function looksMeaningless(raw) {
  const s = String(raw ?? '').trim();
  if (s === '') return { bad: true, why: 'empty' };
  if (s.length === 1) return { bad: true, why: 'tooShort' };
  if (!/\p{L}/u.test(s)) return { bad: true, why: 'noLetter' };
  if (/^[A-Za-z]+$/.test(s)) {
    if (s.length >= 4 && !/[aeiou]/i.test(s)) return { bad: true, why: 'noVowel' };
    if (/([a-z])\1{3,}/i.test(s)) return { bad: true, why: 'repeat' };
    const lower = s.toLowerCase();
    if (s.length <= 6 && KEYBOARD_RUNS.some((run) => run.includes(lower))) return { bad: true, why: 'keyboardWalk' };
  }
  return { bad: false };
}

const HEDGES = ['可能', '或许', '大概', '似乎', '据我', '我不确定', '无法确认', '猜测', '假设它', 'maybe', 'probably', 'i think', 'not sure', 'uncertain'];
const chars = (s) => Array.from(s).length;

/**
 * Result verdict for a finished answer: {reject, reason?, suspicious, reasons}.
 * @param {{term?: string, text?: string, rejected?: boolean, rejectReason?: string}} args
 */
export function inspectResult({ term, text, rejected, rejectReason } = {}) {
  try {
    if (rejected) return { reject: true, reason: rejectReason || '', suspicious: false, reasons: [] };
    const body = String(text ?? '');
    const name = String(term ?? '').trim();
    const compact = chars(body.replace(/\s+/gu, ''));
    const lower = body.toLowerCase();
    const reasons = [];
    if (body.includes('[虚构]')) reasons.push('selfMarkedFiction');
    if (HEDGES.some((h) => lower.includes(h))) reasons.push('hedging');
    if (chars(name) <= 4 && compact > 600) reasons.push('tooLongForShortTerm');
    if (compact > 0 && compact < 40) reasons.push('tooShort');
    if (name !== '' && compact > 0 && !body.includes(name)) reasons.push('nameAbsent');
    return { reject: false, suspicious: reasons.some((r) => r !== 'hedging'), reasons };
  } catch {
    return { reject: false, suspicious: false, reasons: [] };
  }
}
