// The job runner on injected time: retries after 1, 2 and 4 seconds, stops, pause/resume/cancel/close,
// one pass at a time, and the small job helpers.
import test from 'node:test';
import assert from 'node:assert/strict';
import { JobRunner, createJob, jobStats, failedList, BACKOFF, TRANSIENT } from '../../web/js/llm/jobs.js';
import { LLMError } from '../../web/js/llm/client.js';

const ok = (term) => ({ raw: '### 定义\n' + term, fields: { 定义: term }, error: null, usage: { total_tokens: 3 }, ms: 5 });
const err = (kind) => new LLMError(kind, kind);
const tick = () => new Promise((r) => setImmediate(r));
async function until(cond, what = 'condition') {
  for (let i = 0; i < 2000; i++) { if (cond()) return; await tick(); }
  throw new Error('never: ' + what);
}

// A runner whose model call follows `script(term, attempt, signal)`: a result, an error to throw, or
// 'hold' (a call that waits for release() or its abort).
function harness(script, { categories = [{ id: 'term' }, { id: 'word' }] } = {}) {
  const calls = [];
  const sleeps = [];
  const updates = [];
  const persists = [];
  const deltas = [];
  const held = [];
  let pageJob = null;
  const runner = new JobRunner({
    getContext: () => ({ config: { keyMode: 'proxy' }, secret: '', categories }),
    onUpdate: (job) => updates.push(jobStats(job)),
    onPersist: (job) => persists.push(job.id),
    onDelta: (item, raw) => deltas.push([item.term, raw]),
    getPageJob: () => pageJob,
    now: () => '2030-01-01T00:00:00.000Z',
    sleep: (ms) => { sleeps.push(ms); return tick(); },
    call: (args) => {
      const n = calls.filter((c) => c.term === args.term).length + 1;
      calls.push({ term: args.term, category: args.category?.id, lang: args.lang });
      args.onDelta('partial ' + args.term);
      const what = script(args.term, n, args.signal);
      if (what === 'hold') {
        return new Promise((resolve, reject) => {
          held.push({ term: args.term, release: () => resolve(ok(args.term)) });
          args.signal.addEventListener('abort', () => { const e = new Error('aborted'); e.name = 'AbortError'; reject(e); });
        });
      }
      if (what instanceof Error) return Promise.reject(what);
      return Promise.resolve(what);
    },
  });
  return { runner, calls, sleeps, updates, persists, deltas, held, setPageJob: (j) => { pageJob = j; } };
}

const statuses = (job) => job.items.map((i) => i.status);

test('createJob, jobStats, failedList', () => {
  const job = createJob(['a', 'b'], 'term', 'zh');
  assert.match(job.id, /^[0-9a-f-]{36}$/);
  assert.deepEqual([job.categoryId, job.lang, job.paused, job.aborted, job.focusKey], ['term', 'zh', false, false, null]);
  assert.deepEqual(job.items[0], { term: 'a', categoryId: 'term', status: 'waiting', attempts: 0, error: null, errorKind: null, termId: null, result: null });
  job.items.push({ term: 'c', status: 'failed', errorKind: 'server', error: ' very\n\tlong   ' + 'x'.repeat(200) }, { term: 'd', status: 'skipped' }, { term: 'e', status: 'done' }, { term: 'f', status: 'running' }, { term: 'g', status: 'failed', errorKind: null, error: null });
  assert.deepEqual(jobStats(job), { total: 7, done: 1, failed: 2, skipped: 1, running: 1, waiting: 2 });
  const lines = failedList(job).split('\n');
  assert.equal(lines.length, 2);
  assert.equal(lines[0], 'c\tserver\t' + (' very long ' + 'x'.repeat(200)).slice(0, 160));
  assert.equal(lines[1], 'g\t\t');
  assert.equal(failedList(createJob(['a'], 'term', 'zh')), '');
  assert.deepEqual([...BACKOFF], [1000, 2000, 4000]);
  assert.deepEqual([...TRANSIENT], ['rate_limit', 'server', 'network', 'timeout']);
});

test('passing failures retry after 1, 2 and 4 s; a fourth fails the item and the job goes on', async () => {
  const h = harness((term, n) => {
    if (term === 'ok-on-4') return n < 4 ? err(['server', 'rate_limit', 'network'][n - 1]) : ok(term);
    if (term === 'never') return err('timeout');
    return ok(term);
  });
  const job = createJob(['ok-on-4', 'never', 'next'], 'term', 'zh');
  h.runner.attach(job);
  h.runner.resume();
  await h.runner.idle();
  assert.deepEqual(statuses(job), ['done', 'failed', 'done']);
  assert.deepEqual(job.items.map((i) => i.attempts), [4, 4, 1]);
  assert.deepEqual(h.sleeps, [1000, 2000, 4000, 1000, 2000, 4000]);
  assert.equal(job.items[0].error, null);
  assert.deepEqual([job.items[1].errorKind, job.items[1].error], ['timeout', '请求超时了，稍后重试一次']);
  assert.equal(job.finishedAt, '2030-01-01T00:00:00.000Z');
  assert.deepEqual(h.deltas[0], ['ok-on-4', 'partial ok-on-4']);
  // a retried item that already used its four calls gets one call, and fails at once on a passing error
  h.runner.retryFailed();
  await h.runner.idle();
  assert.deepEqual([job.items[1].status, job.items[1].attempts], ['failed', 5]);
  assert.deepEqual(h.sleeps.length, 6);
});

test('no retry for unusable answers, a refusal or a retired model; a stopping failure stops the job', async () => {
  const h = harness((term) => ({
    tmpl: { raw: 'x', fields: {}, error: 'no_template', usage: null, ms: 1 },
    parse: { raw: '### a', fields: {}, error: 'parse', usage: null, ms: 1 },
    rej: { raw: '[REJECT] 不是可识别的术语', fields: {}, error: 'rejected', rejectReason: '不是可识别的术语', usage: null, ms: 1 },
    rej2: { raw: '[REJECT]', fields: {}, error: 'rejected', rejectReason: '', usage: null, ms: 1 },
    gone: err('upstream'),
    quota: err('quota'),
  }[term] || ok(term)));
  const job = createJob(['tmpl', 'parse', 'rej', 'rej2', 'gone', 'quota', 'after1', 'after2'], 'term', 'zh');
  h.runner.attach(job);
  h.runner.resume();
  await h.runner.idle();
  assert.deepEqual(statuses(job), ['failed', 'failed', 'failed', 'failed', 'failed', 'failed', 'waiting', 'waiting']);
  assert.deepEqual(job.items.map((i) => i.attempts), [1, 1, 1, 1, 1, 1, 0, 0]);
  assert.deepEqual(job.items.slice(0, 6).map((i) => i.errorKind), ['no_template', 'parse', 'rejected', 'rejected', 'upstream', 'quota']);
  assert.equal(job.items[2].error, '模型认为这不是可识别的术语，已拒绝生成：不是可识别的术语');
  assert.equal(job.items[3].error, '模型认为这不是可识别的术语，已拒绝生成');
  assert.equal(job.items[2].result, null);
  assert.equal(job.items[0].error, '模型没有按模板输出（缺少 ### 标题）');
  assert.deepEqual([job.aborted, job.paused, job.abortReason], [true, true, 'quota']);
  assert.deepEqual(h.sleeps, []);
  // a plain resume runs the waiting items and never spends a call on the failed ones
  h.runner.resume();
  await h.runner.idle();
  assert.deepEqual(statuses(job).slice(6), ['done', 'done']);
  assert.equal(h.calls.length, 8);
  assert.equal(job.abortReason, undefined);
});

test('a stopping failure on item 2 of 5 leaves 3 to 5 waiting; retry of failed items runs 2 to 5', async () => {
  for (const kind of ['auth', 'quota', 'no_key', 'unreachable']) {
    let first = true;
    const h = harness((term) => (term === 't2' && first ? ((first = false), err(kind)) : ok(term)));
    const job = createJob(['t1', 't2', 't3', 't4', 't5'], 'term', 'zh');
    h.runner.attach(job);
    h.runner.resume();
    await h.runner.idle();
    assert.deepEqual(statuses(job), ['done', 'failed', 'waiting', 'waiting', 'waiting'], kind);
    assert.deepEqual([job.aborted, job.paused, job.abortReason], [true, true, kind]);
    h.runner.retryFailed();
    await h.runner.idle();
    assert.deepEqual(statuses(job), ['done', 'done', 'done', 'done', 'done']);
    assert.deepEqual(h.calls.map((c) => c.term), ['t1', 't2', 't2', 't3', 't4', 't5']);
  }
});

test('pause lets the item in flight finish and holds the next; resume goes on', async () => {
  const h = harness(() => 'hold');
  const job = createJob(['a', 'b'], 'term', 'zh');
  h.runner.attach(job);
  h.runner.resume();
  await until(() => h.held.length === 1);
  h.runner.pause();
  h.held[0].release();
  await until(() => job.items[0].status === 'done');
  await until(() => h.sleeps.length >= 3, 'pause polls');
  assert.ok(h.sleeps.every((ms) => ms === 200));
  assert.equal(h.calls.length, 1);
  assert.equal(job.items[1].status, 'waiting');
  // a second resume while the pass is active does not start another pass
  h.runner.resume();
  h.runner.resume();
  await until(() => h.held.length === 2);
  await tick(); await tick();
  assert.equal(h.calls.length, 2);
  h.held[1].release();
  await h.runner.idle();
  assert.deepEqual(statuses(job), ['done', 'done']);
});

test('cancel aborts the call, makes no further call, and leaves the job stopped; resume runs the rest', async () => {
  const h = harness((term) => (term === 'a' ? 'hold' : ok(term)));
  const job = createJob(['a', 'b', 'c'], 'term', 'zh');
  h.runner.attach(job);
  h.runner.resume();
  await until(() => h.held.length === 1);
  h.runner.cancel();
  await h.runner.idle();
  assert.deepEqual(statuses(job), ['failed', 'waiting', 'waiting']);
  assert.deepEqual([job.items[0].errorKind, job.aborted, job.paused], ['timeout', true, true]);
  assert.equal(h.calls.length, 1);
  assert.deepEqual(h.sleeps, []);
  h.runner.resume();
  await h.runner.idle();
  assert.deepEqual(statuses(job), ['failed', 'done', 'done']);
});

test('cancel while a call fails, or during the backoff wait, fails the item without another call', async () => {
  let h;
  h = harness(() => { queueMicrotask(() => h.runner.cancel()); return err('server'); });
  const job = createJob(['a', 'b'], 'term', 'zh');
  h.runner.attach(job);
  h.runner.resume();
  await h.runner.idle();
  assert.deepEqual(statuses(job), ['failed', 'waiting']);
  assert.deepEqual([h.calls.length, h.sleeps.length], [1, 0]);

  const h2 = harness(() => err('rate_limit'));
  h2.runner.sleep = (ms) => { h2.sleeps.push(ms); h2.runner.cancel(); return tick(); };
  const j2 = createJob(['a', 'b'], 'term', 'zh');
  h2.runner.attach(j2);
  h2.runner.resume();
  await h2.runner.idle();
  assert.deepEqual(statuses(j2), ['failed', 'waiting']);
  assert.deepEqual([j2.items[0].errorKind, h2.calls.length, h2.sleeps], ['rate_limit', 1, [1000]]);
});

test('a closed job sends nothing more; a replaced job hands over to the new one after its pass ends', async () => {
  const h = harness((term) => (term === 'slow' ? 'hold' : ok(term)));
  const job = createJob(['slow', 'b'], 'term', 'zh');
  h.runner.attach(job);
  h.runner.resume();
  await until(() => h.held.length === 1);
  const nUpdates = h.updates.length;
  const nPersists = h.persists.length;
  h.runner.close();
  await h.runner.idle();
  assert.equal(h.runner.job, null);
  assert.equal(h.updates.length, nUpdates);
  assert.equal(h.persists.length, nPersists);
  assert.equal(h.calls.length, 1);
  assert.equal(job.finishedAt, undefined);

  // replace: the old pass is still in its call when the new job is attached and resumed
  const old = createJob(['slow'], 'term', 'zh');
  h.runner.attach(old);
  h.runner.resume();
  await until(() => h.held.length === 2);
  h.runner.cancel();
  const next = createJob(['n1', 'n2'], 'word', 'en');
  h.runner.attach(next);
  h.runner.resume();
  await h.runner.idle();
  await h.runner.idle();
  assert.deepEqual(statuses(next), ['done', 'done']);
  assert.equal(old.finishedAt, undefined, 'the replaced job gets no end mark');
  assert.deepEqual(h.calls.slice(-2), [{ term: 'n1', category: 'word', lang: 'en' }, { term: 'n2', category: 'word', lang: 'en' }]);
});

test('resume takes the page job when the runner holds none; a lost category falls back to the first', async () => {
  const h = harness((term) => ok(term), { categories: [{ id: 'term' }, { id: 'word' }] });
  const job = createJob(['x'], 'gone', 'zh');
  job.paused = true;
  job.items[0].status = 'running';
  h.setPageJob(job);
  h.runner.resume();
  await h.runner.idle();
  assert.equal(h.runner.job, job);
  assert.equal(job.items[0].status, 'done');
  assert.equal(h.calls[0].category, 'term');
  // resetFailed on the page job when the runner holds none
  const h2 = harness(() => ok('x'));
  const j2 = createJob(['x'], 'term', 'zh');
  j2.items[0].status = 'failed'; j2.items[0].error = 'e'; j2.items[0].errorKind = 'server'; j2.items[0].attempts = 4;
  h2.setPageJob(j2);
  h2.runner.resetFailed();
  assert.deepEqual([j2.items[0].status, j2.items[0].error, j2.items[0].errorKind, j2.items[0].attempts], ['waiting', null, null, 4]);
});

test('a failing update or persist callback does not stop the runner', async () => {
  const runner = new JobRunner({
    getContext: () => ({ categories: [{ id: 'term' }] }),
    onUpdate: () => { throw new Error('renderer'); },
    onPersist: () => { throw new Error('storage full'); },
    call: async (a) => ok(a.term),
    sleep: () => tick(),
  });
  const job = createJob(['a', 'b'], 'term', 'zh');
  const errors = console.error;
  console.error = () => {};
  try {
    runner.attach(job);
    runner.resume();
    await runner.idle();
  } finally {
    console.error = errors;
  }
  assert.deepEqual(statuses(job), ['done', 'done']);
});
