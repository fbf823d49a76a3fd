// The library views in chromium on a library of 10,000 entries (two language versions, about 3 KB each, one
// to six mentions of other entries per field) kept in a real SQLite file behind the real dispatcher: the
// page boots on its SQLite backend through a command channel that forwards to the harness. Figures, page
// time measured inside the page:
//  - one search keystroke: the keyword set and the whole page redrawn (sidebar, search view, composer),
//    then style and layout forced; for each prefix of a typed word;
//  - opening an entry with cross-links: `select` (the view counted and saved, the page redrawn), then
//    style and layout forced; and the entry view's own drawing (Markdown and cross-links) alone.
// One category section of the sidebar is open (about 1,100 rows), the others closed. Target: each under
// 16 ms. Prints figures; asserts nothing.
import path from 'node:path';
import { launchBrowser, newPage } from '../../tests/lib/browser.mjs';
import { startStaticServer } from '../../tests/lib/static-server.mjs';
import { makeSandbox } from '../../tests/lib/norvane.mjs';
import { startHarness } from '../../tests/lib/dispatch.mjs';
import { WEB_DIR } from '../../tests/lib/env.mjs';

const N = Number(process.env.BENCH_ENTRIES || 10000);
const RUNS = Number(process.env.BENCH_RUNS || 15);
const { UPSERT_TERM } = await import(path.join(WEB_DIR, 'js/core/store.js'));
const CATS = ['term', 'word', 'abbr', 'code', 'product', 'person', 'concept', 'passage', 'custom'];

// Deterministic random numbers (mulberry32).
let seed = 11;
const rnd = () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let x = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
  return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
};
const pick = (a) => a[Math.floor(rnd() * a.length)];
const SYL = ['ka', 'fo', 'mi', 're', 'ta', 'lu', 'ne', 'zo', 'pi', 'sa', 'do', 've', 'ri', 'mo', 'ku', 'le', 'xa', 'bo', 'ti', 'gu'];
const ZH = '数据模型缓存网络协议分布式系统接口调用延迟吞吐量一致性事务索引查询优化并发线程锁队列消息存储备份恢复加密签名认证授权'.split('');
const names = new Set();
while (names.size < N) {
  const n = 2 + Math.floor(rnd() * 3);
  let w = Array.from({ length: n }, () => pick(SYL)).join('');
  if (rnd() < 0.3) w = w[0].toUpperCase() + w.slice(1);
  if (rnd() < 0.15) w = Array.from({ length: 2 + Math.floor(rnd() * 3) }, () => pick(ZH)).join('');
  names.add(w);
}
const NAMES = [...names];
const zhText = (n, mentions) => {
  const out = [];
  for (let i = 0; i < n; i++) out.push(pick(ZH));
  for (let k = 0; k < mentions; k++) out.splice(Math.floor(rnd() * out.length), 0, ' ' + pick(NAMES) + ' ');
  return out.join('') + '。';
};
const enText = (n) => Array.from({ length: n }, () => pick(SYL) + pick(SYL)).join(' ') + '.';

function row(i, now) {
  const zh = {
    定义: zhText(60, 1 + Math.floor(rnd() * 3)),
    通俗解释: zhText(100, 1 + Math.floor(rnd() * 6)),
    案例: '- ' + zhText(30, 1) + '\n- ' + zhText(30, 1) + '\n- `code ' + pick(NAMES) + '`',
    适用场景: '**' + zhText(10, 0) + '** ' + zhText(35, 2),
  };
  const en = { Definition: enText(20), 'Plain explanation': enText(40), Example: enText(28), 'When to use': enText(16) };
  const at = new Date(now - i * 97000).toISOString();
  const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
  return [UPSERT_TERM, [id, NAMES[i], CATS[i % CATS.length], 'zh', JSON.stringify(zh), JSON.stringify({ zh, en }),
    JSON.stringify({ en: { origin: 'translated', ms: 900, at } }), '[]', 0, at, at, at, i % 5, 4200,
    JSON.stringify({ prompt_tokens: 400, completion_tokens: 600, total_tokens: 1000 }), null]];
}

const sb = makeSandbox('vesko-bench-');
const h = await startHarness(sb);
const now = Date.now();
for (let start = 0; start < N; start += 1000) {
  const stmts = [];
  for (let i = start; i < Math.min(N, start + 1000); i++) stmts.push(row(i, now));
  await h.invoke('db_batch', { stmts });
}
// One open section, nothing selected, the first-run dialog already seen.
await h.invoke('db_exec', { sql: 'INSERT INTO kv (key,value,updated_at,dirty) VALUES (?,?,?,0)', params: ['glossary_ui_v1', JSON.stringify({ expanded: { term: true }, seenSetup: true }), new Date().toISOString()] });

// The page's command channel posts each command to this route, which hands it to the harness.
const invokeRoute = (req, res) => {
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (d) => { body += d; });
  req.on('end', () => {
    const { cmd, args } = JSON.parse(body);
    h.invoke(cmd, args).then(
      (value) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify({ ok: true, value })); },
      (error) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify({ ok: false, error: String(error) })); },
    );
  });
};
const server = await startStaticServer({ extra: { '/__invoke': invokeRoute } });
const browser = await launchBrowser();
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const max = (a) => Math.max(...a);
const f = (x) => x.toFixed(1).padStart(6) + ' ms';
try {
  const { page } = await newPage(browser);
  await page.addInitScript(() => {
    window.__NORVANE__ = {
      invoke: (cmd, args) => fetch('/__invoke', { method: 'POST', body: JSON.stringify({ cmd, args }) })
        .then((r) => r.json())
        .then((r) => (r.ok ? r.value : Promise.reject(r.error))),
      listen: () => Promise.resolve(() => {}),
      window: { setTitle: async () => null, setTheme: async () => null },
    };
  });
  await page.goto(server.url + 'index.html');
  await page.waitForConsole(/\[vesko\] 存储后端：sqlite/, 60000);
  const info = await page.evaluate(async () => {
    window.app = await import('/js/app.js');
    return { terms: window.app.state.terms.length, rows: document.querySelectorAll('#sidebar .item').length };
  });
  console.log(`library: ${info.terms} entries in ${CATS.length} categories; open sidebar section: ${info.rows} rows`);

  // Search keystrokes: a word typed one character at a time (the keyword cleared before each run).
  const words = [NAMES[123 % N].slice(0, 6), NAMES[4567 % N].slice(0, 6), 'data', '缓存', 'zzz'];
  console.log('\none search keystroke (set keyword, redraw everything, style and layout), a word typed character by character:');
  console.log('  keyword     hits   median      max');
  for (const w of words) {
    const r = await page.evaluate(async ({ w, runs }) => {
      const { state, render } = window.app;
      const { searchHits } = await import('/js/ui/search.js');
      const times = w.split('').map(() => []);
      const hits = [];
      for (let i = 0; i < runs; i++) {
        state.ui.keyword = '';
        render();
        void document.body.offsetHeight;
        await new Promise((res) => setTimeout(res, 0));
        for (let len = 1; len <= w.length; len++) {
          const t0 = performance.now();
          state.ui.keyword = w.slice(0, len);
          render();
          void document.body.offsetHeight;
          times[len - 1].push(performance.now() - t0);
          hits[len - 1] = searchHits(w.slice(0, len)).length;
        }
      }
      state.ui.keyword = '';
      render();
      return { times, hits };
    }, { w, runs: RUNS });
    for (let len = 1; len <= w.length; len++) {
      console.log(`  ${w.slice(0, len).padEnd(10)} ${String(r.hits[len - 1]).padStart(5)} ${f(median(r.times[len - 1]))} ${f(max(r.times[len - 1]))}`);
    }
  }

  // Opening entries that mention others: select() of a new entry each time (its view is counted and saved).
  const r = await page.evaluate(async (runs) => {
    const { state, select } = window.app;
    const detail = await import('/js/ui/detail.js');
    const open = [];
    const view = [];
    const links = [];
    for (let i = 0; i < runs; i++) {
      const id = state.terms[200 + i * 37].id;
      const t0 = performance.now();
      select(id);
      void document.body.offsetHeight;
      open.push(performance.now() - t0);
      const t1 = performance.now();
      detail.renderDetail();
      void document.body.offsetHeight;
      view.push(performance.now() - t1);
      links.push(document.querySelectorAll('#result a.term-link').length);
      await new Promise((res) => setTimeout(res, 20));
    }
    return { open, view, links };
  }, RUNS);
  console.log('\nopening an entry with cross-links (' + Math.min(...r.links) + ' to ' + max(r.links) + ' links per entry):');
  console.log(`  select (count the view, save, redraw everything), style and layout: median ${f(median(r.open))}, max ${f(max(r.open))}`);
  console.log(`  entry view alone (Markdown, cross-links), style and layout:          median ${f(median(r.view))}, max ${f(max(r.view))}`);
} finally {
  await browser.close();
  await server.close();
  await h.stop();
  sb.cleanup();
}
