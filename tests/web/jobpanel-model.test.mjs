// What the job panel shows of a job, on plain jobs: the rows of the first 300 items, the progress over all
// of them, the status line and dot, the actions of each job state, and the sentences of failed rows.
import test from 'node:test';
import assert from 'node:assert/strict';
import { panelModel, MAX_ROWS, ERROR_CUT } from '../../web/js/ui/jobpanel/model.js';
import { setLang } from '../../web/js/core/i18n.js';

const item = (term, status, extra = {}) => ({ term, categoryId: 'term', status, attempts: 0, error: null, errorKind: null, ...extra });
const job = (items, extra = {}) => ({ id: 'j', items, paused: false, aborted: false, ...extra });

test('350 items: 300 rows, the counts and the bar over all 350', () => {
  const items = Array.from({ length: 350 }, (_, i) => item('t' + i, i < 100 ? 'done' : i < 120 ? 'failed' : i < 130 ? 'skipped' : i === 130 ? 'running' : 'waiting'));
  const m = panelModel(job(items));
  assert.equal(MAX_ROWS, 300);
  assert.equal(m.rows.length, 300);
  assert.equal(m.rows.at(-1).term, 't299');
  assert.equal(m.stats.total, 350);
  assert.equal(m.pct, Math.round((130 / 350) * 100));
  assert.equal(m.status, '完成 100/350 · 20 条失败 · 10 条已存在');
  assert.equal(m.dot, 'running');
  assert.equal(panelModel(job(Array.from({ length: 3 }, () => item('x', 'done')))).pct, 100);
});

test('nothing to show without a job or items', () => {
  assert.equal(panelModel(null), null);
  assert.equal(panelModel(job([])), null);
});

test('dot and actions of each job state', () => {
  const done = '2024-01-01T00:00:00.000Z';
  const cases = [
    ['running', job([item('a', 'running'), item('b', 'waiting')]), 'running', ['pause', 'background', 'close']],
    ['paused', job([item('a', 'done'), item('b', 'waiting')], { paused: true }), 'waiting', ['resume', 'background', 'close']],
    ['stopped by a failure', job([item('a', 'failed', { errorKind: 'quota' }), item('b', 'waiting')], { paused: true, aborted: true, abortReason: 'quota' }),
      'waiting', ['retry', 'resume', 'export', 'refill', 'background', 'close']],
    ['finished', job([item('a', 'done'), item('b', 'skipped')], { finishedAt: done }), 'done', ['close']],
    ['finished with failures', job([item('a', 'done'), item('b', 'failed')], { finishedAt: done }), 'failed', ['retry', 'export', 'refill', 'close']],
    // A pass that ended but left items waiting (a stop) is not finished.
    ['ended early', job([item('a', 'done'), item('b', 'waiting')], { finishedAt: done, paused: true }), 'waiting', ['resume', 'background', 'close']],
  ];
  for (const [name, j, dot, actions] of cases) {
    const m = panelModel(j);
    assert.equal(m.dot, dot, name);
    assert.deepEqual(m.actions, actions, name);
  }
});

test('rows: status texts, failed sentences with the own error text once, cut and with the whole text as tooltip', () => {
  setLang('en');
  try {
    const long = 'upstream said:   ' + 'x'.repeat(100);
    const m = panelModel(job([
      item('w', 'waiting'), item('r', 'running'), item('d', 'done'), item('s', 'skipped'), item('odd', 'mystery'),
      item('q', 'failed', { errorKind: 'quota', error: 'Quota/credit exhausted — batch stopped. Try your own key.' }),
      item('rej', 'failed', { errorKind: 'rejected', error: '模型判定不是可识别的术语：not a term' }),
      item('srv', 'failed', { errorKind: 'server', error: long }),
      item('bare', 'failed', { errorKind: 'weird', error: null }),
    ]));
    assert.deepEqual(m.rows.map((r) => [r.term, r.status, r.text]), [
      ['w', 'waiting', 'waiting'], ['r', 'running', 'running'], ['d', 'done', 'done'], ['s', 'skipped', 'skipped'],
      ['odd', 'waiting', 'waiting'],
      ['q', 'failed', 'Quota/credit exhausted — batch stopped. Try your own key.'],
      ['rej', 'failed', 'Generation failed · 模型判定不是可识别的术语：not a term'],
      ['srv', 'failed', 'The service is having a moment — please retry. · ' + ('upstream said: ' + 'x'.repeat(100)).slice(0, ERROR_CUT)],
      ['bare', 'failed', 'Generation failed'],
    ]);
    assert.equal(m.rows[7].title, long);
    assert.equal(m.rows[8].title, 'Generation failed');
  } finally {
    setLang('zh');
  }
});
