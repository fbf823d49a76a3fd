// The page store on a library of 10,000 entries (two language versions, about 3 KB each) through the real
// dispatcher and a real SQLite file: store load until `state` is ready, and the page time of a save after
// one entry changed. Prints figures; asserts nothing.
import { performance } from 'node:perf_hooks';
import { makeSandbox } from '../../tests/lib/norvane.mjs';
import { startHarness, installChannel } from '../../tests/lib/dispatch.mjs';
import { freshModules, trackInflight } from '../../tests/lib/store-kit.mjs';

const N = Number(process.env.BENCH_ENTRIES || 10000);
const SAVES = 25;

// Deterministic text from small vocabularies.
let seed = 7;
const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const ZH = '数据模型缓存网络协议分布式系统接口调用延迟吞吐量一致性事务索引查询优化并发线程锁队列消息存储备份恢复加密签名认证授权'.split('');
const EN = 'data model cache network protocol system interface latency throughput consistency transaction index query optimise concurrent thread lock queue message storage backup restore signature'.split(' ');
const zhText = (n) => Array.from({ length: n }, () => ZH[Math.floor(rnd() * ZH.length)]).join('') + '。';
const enText = (n) => Array.from({ length: n }, () => EN[Math.floor(rnd() * EN.length)]).join(' ') + '.';

function entry(i) {
  const zh = { 定义: zhText(60), 通俗解释: zhText(100), 案例: zhText(70), 适用场景: zhText(45) };
  const en = { Definition: enText(20), 'Plain explanation': enText(40), Example: enText(28), 'When to use': enText(16) };
  const at = new Date(Date.UTC(2024, 0, 1) + i * 60000).toISOString();
  return {
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, term: `term-${i}`, categoryId: 'term', lang: 'zh',
    fields: zh, versions: { zh, en }, versionMeta: { en: { origin: 'translated', at, ms: 900 } }, tags: [],
    pinned: false, createdAt: at, updatedAt: at, lastViewedAt: at, viewCount: 1, generationMs: 4200,
    usage: { prompt_tokens: 400, completion_tokens: 600, total_tokens: 1000 }, error: null,
  };
}

async function page(sb) {
  const h = await startHarness(sb);
  const tr = trackInflight(h);
  installChannel(h);
  const [st, store] = await freshModules('js/core/state.js', 'js/core/store.js');
  return { h, tr, st, store };
}

const quiet = (fn) => async (...a) => {
  const log = console.log;
  console.log = () => {};
  try { return await fn(...a); } finally { console.log = log; }
};
const ms = (x) => x.toFixed(1) + ' ms';
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const p95 = (a) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * 0.95))];

const sb = makeSandbox('vesko-bench-');
try {
  // Seed the library through the store itself.
  let p = await page(sb);
  await quiet(p.store.initStore)();
  p.st.loadAll();
  p.st.state.terms = Array.from({ length: N }, (_, i) => entry(i));
  const avg = Buffer.byteLength(JSON.stringify(p.st.state.terms)) / N;
  let t = performance.now();
  p.st.saveTerms();
  await p.tr.settle();
  const seedMs = performance.now() - t;
  await p.h.stop();

  // A new page on the same file: store load until `state` is ready.
  p = await page(sb);
  const timed = p.h.invoke;
  let queryMs = 0;
  p.h.invoke = (cmd, args) => {
    const t0 = performance.now();
    const r = timed(cmd, args);
    if (cmd === 'db_query' && args.sql.startsWith('SELECT * FROM terms')) r.then(() => { queryMs += performance.now() - t0; });
    return r;
  };
  t = performance.now();
  await quiet(p.store.initStore)();
  const initMs = performance.now() - t;
  const t2 = performance.now();
  p.st.loadAll();
  const loadAllMs = performance.now() - t2;
  const loaded = p.st.state.terms.length;

  // The first save after the load (nothing changed) and saves after one entry changed.
  let mark = p.h.calls.length;
  t = performance.now();
  p.st.saveTerms();
  const idleSaveMs = performance.now() - t;
  await p.tr.settle();
  const idleCommands = p.h.calls.length - mark;

  const pageTimes = [];
  const roundTrips = [];
  const upsertCounts = [];
  for (let i = 0; i < SAVES; i++) {
    const target = p.st.state.terms[(i * 397) % p.st.state.terms.length];
    p.st.updateTerm(target.id, { fields: { ...target.fields, 定义: target.fields['定义'] + i } });
    mark = p.h.calls.length;
    t = performance.now();
    p.st.saveTerms();
    pageTimes.push(performance.now() - t);
    await p.tr.settle();
    roundTrips.push(performance.now() - t);
    const sent = p.h.calls.slice(mark);
    upsertCounts.push(sent.flatMap((c) => (c.cmd === 'db_batch' ? c.args.stmts : [])).filter(([sql]) => sql.startsWith('INSERT INTO terms')).length);
  }
  await p.h.stop();

  console.log(`store bench: ${loaded} entries loaded (of ${N}), average entry ${(avg / 1024).toFixed(2)} KB as JSON`);
  console.log(`  seeding write of the whole library      ${ms(seedMs)}`);
  console.log(`  store load (initStore)                  ${ms(initMs)}, of which the entries query round trip ${ms(queryMs)}`);
  console.log(`  loadAll into state                      ${ms(loadAllMs)}`);
  console.log(`  store load to state ready               ${ms(initMs + loadAllMs)}   (target <= 2000 ms)`);
  console.log(`  save with nothing changed: page time    ${ms(idleSaveMs)}, commands sent: ${idleCommands}`);
  console.log(`  save after one entry changed: page time median ${ms(median(pageTimes))}, p95 ${ms(p95(pageTimes))}`);
  console.log(`  ... until the write is answered          median ${ms(median(roundTrips))}, p95 ${ms(p95(roundTrips))}`);
  console.log(`  upserts per one-entry save: ${[...new Set(upsertCounts)].join(', ')} (${SAVES} saves)`);
} finally {
  sb.cleanup();
}
