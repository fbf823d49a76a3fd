// The page store on libraries of 10,000 and 50,000 entries (two language versions, about 3 KB each) through
// the real dispatcher and a real SQLite file, side by side: the whole-library write, store load until
// `state` is ready, the page time of a save with nothing changed and after one entry changed, and search
// keystrokes (first and later, with the order and texts prepared in idle time or not). Each size also
// times the plain signature rule over the same library in the same run (the comparison a save made
// before the store kept its own copies), as the baseline. Measured under node (page modules, real
// dispatcher harness); prints figures, asserts nothing.
import { performance } from 'node:perf_hooks';
import { makeSandbox } from '../../tests/lib/norvane.mjs';
import { startHarness, installChannel } from '../../tests/lib/dispatch.mjs';
import { freshModules, trackInflight } from '../../tests/lib/store-kit.mjs';

const SIZES = (process.env.BENCH_ENTRIES || '10000,50000').split(',').map(Number);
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
  const [st, store, search] = await freshModules('js/core/state.js', 'js/core/store.js', 'js/ui/search.js');
  return { h, tr, st, store, search };
}

// The plain signature rule: the JSON texts of every compared part of every entry, joined.
const plainRule = (t) => [t.updatedAt, t.term, t.categoryId || '', t.pinned ? 1 : 0, JSON.stringify(t.fields ?? {}),
  JSON.stringify(t.tags ?? []), JSON.stringify(t.versions ?? {}), JSON.stringify(t.versionMeta ?? {})].join('|');

const quiet = (fn) => async (...a) => {
  const log = console.log;
  console.log = () => {};
  try { return await fn(...a); } finally { console.log = log; }
};
const ms = (x) => x.toFixed(1) + ' ms';
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const p95 = (a) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * 0.95))];

async function runSize(N) {
  const sb = makeSandbox('vesko-bench-');
  const out = {};
  try {
    // Seed the library through the store itself, as one save of the whole array.
    let p = await page(sb);
    await quiet(p.store.initStore)();
    p.st.loadAll();
    p.st.state.terms = Array.from({ length: N }, (_, i) => entry(i));
    out.avgKB = Buffer.byteLength(JSON.stringify(p.st.state.terms.slice(0, 1000))) / 1000 / 1024;
    let t = performance.now();
    p.st.saveTerms();
    await p.tr.settle();
    out.seed = performance.now() - t;
    await p.h.stop();

    // A new page on the same file: store load until `state` is ready.
    p = await page(sb);
    t = performance.now();
    await quiet(p.store.initStore)();
    p.st.loadAll();
    out.ready = performance.now() - t;

    // The plain rule over the loaded library: what every save used to cost before comparing.
    const plain = [];
    for (let i = 0; i < 5; i++) {
      t = performance.now();
      for (const e of p.st.state.terms) plainRule(e);
      plain.push(performance.now() - t);
    }
    out.plain = median(plain);

    t = performance.now();
    p.st.saveTerms();
    out.idle = performance.now() - t;
    await p.tr.settle();

    const pageTimes = [];
    for (let i = 0; i < SAVES; i++) {
      const target = p.st.state.terms[(i * 397) % p.st.state.terms.length];
      p.st.updateTerm(target.id, { fields: { ...target.fields, 定义: target.fields['定义'] + i } });
      t = performance.now();
      p.st.saveTerms();
      pageTimes.push(performance.now() - t);
      await p.tr.settle();
    }
    out.one = median(pageTimes);
    out.oneP95 = p95(pageTimes);

    // Search: the first keystroke without preparation builds the order then; after prepareSearch (run
    // here to its end at once) it only filters. Later keystrokes extend the keyword.
    const kws = ['d', 'da', 'dat', 'data'];
    const keys = (search) => kws.map((kw) => { const t0 = performance.now(); search.searchHits(kw); return performance.now() - t0; });
    const cold = keys(p.search);
    out.firstCold = cold[0];
    out.loaded = p.st.state.terms.length;
    await p.h.stop();

    // A new page: the order and texts prepared in idle time after `state` is ready.
    p = await page(sb);
    await quiet(p.store.initStore)();
    p.st.loadAll();
    t = performance.now();
    await p.search.prepareSearch((fn) => setImmediate(() => fn({ timeRemaining: () => 50 })));
    out.prepare = performance.now() - t;
    const warm = keys(p.search);
    out.first = warm[0];
    out.later = Math.max(...warm.slice(1));
    // One entry changed, then a keystroke: only its row moves.
    const target = p.st.state.terms[7];
    p.st.updateTerm(target.id, { term: 'renamed ' + target.term });
    t = performance.now();
    p.search.searchHits('data');
    out.afterChange = performance.now() - t;
    await p.h.stop();
  } finally {
    sb.cleanup();
  }
  return out;
}

const results = [];
for (const n of SIZES) results.push([n, await runSize(n)]);
const col = (v) => String(v).padStart(14);
const row = (label, f) => console.log(label.padEnd(58) + results.map(([, r]) => col(f(r))).join(''));
console.log('store bench (node, page modules over the real dispatcher and a real SQLite file)');
console.log(''.padEnd(58) + results.map(([n]) => col(n.toLocaleString('en') + ' entries')).join(''));
row('entries loaded', (r) => r.loaded);
row('average entry as JSON', (r) => r.avgKB.toFixed(2) + ' KB');
row('writing the whole library (one save, harness)', (r) => ms(r.seed));
row('store load to state ready', (r) => ms(r.ready));
row('baseline: plain signature rule over the library', (r) => ms(r.plain));
row('save with nothing changed: page time', (r) => ms(r.idle));
row('save after one entry changed: page time, median', (r) => ms(r.one));
row('save after one entry changed: page time, p95', (r) => ms(r.oneP95));
row('baseline: first search keystroke, nothing prepared', (r) => ms(r.firstCold));
row('search order and texts prepared in idle time (total)', (r) => ms(r.prepare));
row('first search keystroke after preparation', (r) => ms(r.first));
row('later search keystrokes (worst)', (r) => ms(r.later));
row('keystroke after one entry was renamed', (r) => ms(r.afterChange));
