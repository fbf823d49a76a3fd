// Input filter and result inspection: every rule in its order, with the consequences for acronyms.
import test from 'node:test';
import assert from 'node:assert/strict';
import { looksMeaningless, inspectResult, REASON_KEYS } from '../../web/js/core/sanity.js';

test('looksMeaningless: rules in order', () => {
  const cases = [
    [undefined, 'empty'], ['', 'empty'], ['   \t ', 'empty'],
    ['a', 'tooShort'], ['中', 'tooShort'], [' x ', 'tooShort'],
    ['12345', 'noLetter'], ['!!!', 'noLetter'], ['3.5', 'noLetter'],
    ['HTTP', 'noVowel'], ['html', 'noVowel'], ['SMTP', 'noVowel'], ['rhythm', 'noVowel'], ['bbbb', 'noVowel'],
    ['aaaa', 'repeat'], ['AaAa', 'repeat'], ['baaaab', 'repeat'],
    ['asdf', 'keyboardWalk'], ['fdsa', 'keyboardWalk'], ['qwe', 'keyboardWalk'], ['mnb', 'keyboardWalk'],
    ['ui', 'keyboardWalk'], ['UI', 'keyboardWalk'], ['IO', 'keyboardWalk'], ['ER', 'keyboardWalk'],
    ['AS', 'keyboardWalk'], ['CV', 'keyboardWalk'], ['poiuyt', 'keyboardWalk'],
  ];
  for (const [input, why] of cases) assert.deepEqual(looksMeaningless(input), { bad: true, why }, `input ${JSON.stringify(input)}`);
  for (const input of ['Привет', '안녕하세요', '机器学习', 'CSS', 'SQL', 'qwertyu', 'qaz', 'TCP/IP', 'GPT-4o', 'Wi-Fi', 'React', 'aaa1', 'ab', 'Kubernetes']) {
    assert.deepEqual(looksMeaningless(input), { bad: false }, `input ${input}`);
  }
  assert.deepEqual(Object.keys(REASON_KEYS), ['empty', 'tooShort', 'noLetter', 'noVowel', 'repeat', 'keyboardWalk']);
  assert.equal(REASON_KEYS.keyboardWalk, 'sanityKeyboardWalk');
});

test('inspectResult: signs, suspicion and rejection', () => {
  const normal = 'React 是一个用于构建用户界面的 JavaScript 库，由 Meta 维护，组件化、声明式，广泛用于网页前端开发。';
  const cases = [
    // [term, text, reasons, suspicious]
    ['React', normal, [], false],
    ['React', normal + '它可能是最流行的库。', ['hedging'], false],
    ['React', 'React 可能是一个前端库，用于界面。', ['hedging', 'tooShort'], true],
    ['React', 'React maybe ' + 'x'.repeat(60), ['hedging'], false],
    ['React', 'React PROBABLY ' + 'x'.repeat(60), ['hedging'], false],
    ['ai', 'ai ' + '很长的解释'.repeat(160), ['tooLongForShortTerm'], true],
    ['react', 'React ' + 'y'.repeat(700), ['nameAbsent'], true],
    ['XYZQ', '### 定义 [虚构] XYZQ 是一个虚构的概念' + '。'.repeat(40), ['selfMarkedFiction'], true],
    ['XYZQ', 'XYZQ [fictional] ' + 'z'.repeat(60), [], false],
    ['anything', '', [], false],
    ['  ', 'short', ['tooShort'], true],
  ];
  for (const [term, text, reasons, suspicious] of cases) {
    assert.deepEqual(inspectResult({ term, text }), { reject: false, suspicious, reasons }, `term ${term} text ${text.slice(0, 20)}`);
  }
  // four characters is still short; five is not
  assert.deepEqual(inspectResult({ term: 'abcd', text: 'abcd ' + 'q'.repeat(601) }).reasons, ['tooLongForShortTerm']);
  assert.deepEqual(inspectResult({ term: 'abcde', text: 'abcde ' + 'q'.repeat(601) }).reasons, []);
  // a rejection is never suspicious, whatever its text
  assert.deepEqual(inspectResult({ term: 'ai', text: 'x', rejected: true, rejectReason: '不是可识别的术语' }),
    { reject: true, reason: '不是可识别的术语', suspicious: false, reasons: [] });
  assert.deepEqual(inspectResult({ rejected: true }), { reject: true, reason: '', suspicious: false, reasons: [] });
  // total: odd input gives a verdict
  assert.equal(inspectResult().reject, false);
  assert.equal(inspectResult({ term: 42, text: { toString: () => 'forty-two' } }).reject, false);
});
