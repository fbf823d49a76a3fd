// What the batch dialog shows for a text in a category: chips with existing entries (letter case ignored)
// and risky names marked, the new terms, the button's label and state, and the hint.
import test from 'node:test';
import assert from 'node:assert/strict';
import { batchView } from '../../web/js/ui/batch/model.js';

const LIB = [{ term: 'Kafka', categoryId: 'term' }, { term: 'Raft', categoryId: 'word' }];
const existing = (term, cat) => LIB.find((e) => e.categoryId === cat && e.term.toLowerCase() === term.toLowerCase()) || null;

test('chips, counts and hints', () => {
  const cases = [
    ['', 'term', { chips: [], fresh: [], disabled: true, label: '生成', hint: 'batchLead' }],
    ['TCP', 'term', { chips: [['TCP', false, '']], fresh: ['TCP'], disabled: false, label: '生成', hint: 'batchLead' }],
    ['kafka\n\nTCP/IP，3.5；和声\nkafka', 'term', {
      chips: [['kafka', true, '已存在，将跳过'], ['TCP/IP', false, '含 / 或 . 的词按完整词处理'], ['3.5', false, '含 / 或 . 的词按完整词处理'], ['和声', false, '']],
      fresh: ['TCP/IP', '3.5', '和声'], disabled: false, label: '生成 3 条', hint: 'batchLead' }],
    // The same name in another category is new there.
    ['kafka, raft', 'word', { chips: [['kafka', false, ''], ['raft', true, '已存在，将跳过']], fresh: ['kafka'], disabled: false, label: '生成', hint: 'batchLead' }],
    ['KAFKA', 'term', { chips: [['KAFKA', true, '已存在，将跳过']], fresh: [], disabled: true, label: '生成', hint: 'batchAllDup', warn: true }],
  ];
  for (const [text, cat, want] of cases) {
    const v = batchView(text, cat, existing);
    assert.deepEqual(v.chips.map((c) => [c.term, c.dup, c.title]), want.chips, text);
    assert.deepEqual(v.fresh, want.fresh, text);
    assert.equal(v.disabled, want.disabled, text);
    assert.equal(v.label, want.label, text);
    assert.deepEqual(v.hint, { key: want.hint, warn: !!want.warn }, text);
  }
});
