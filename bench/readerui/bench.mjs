// Page time of the article workbench on a 20,000-character article with 12 extracted terms, in chromium
// (the page from a static server) and in the desktop page (norvane on WebKitGTK under Xvfb, through
// WebDriver), both against the loopback stand-in:
//   - from the extraction's answer read to its end by the page to the picking view built and to the
//     frame after it (and, for comparison, from the stand-in's last byte, across the two processes' clocks);
//   - from the `readStart` click to the reading view built with its terms marked, and to the next frame;
//   - with a text file of 3 million characters: from the file picked to the workbench's box drawn, and
//     from the `readStart` click to the reading view drawn.
// Prints medians over a few runs; asserts nothing.
import { launchBrowser, newPage } from '../../tests/lib/browser.mjs';
import { startStaticServer } from '../../tests/lib/static-server.mjs';
import { startStandin } from '../../tests/fixtures/standin.mjs';
import { startXvfb } from '../../tests/lib/xvfb.mjs';
import { makeSandbox } from '../../tests/lib/norvane.mjs';
import { startWebDriver } from '../../tests/lib/webdriver.mjs';

const RUNS = Number(process.env.BENCH_READER_RUNS || 7);
const TERMS = ['Kubernetes', 'etcd', 'kubelet', 'Istio', 'Envoy', 'Prometheus', 'Grafana', '容器编排', '服务网格', '负载均衡', '灰度发布', '熔断'];
const SENTENCES = [
  'Kubernetes 把容器编排成服务，etcd 记录集群的每一次变化。',
  '每个节点上的 kubelet 拉起容器，并把健康状况报告给控制面。',
  'A service mesh such as Istio puts an Envoy proxy beside every service.',
  '服务网格接管了负载均衡、灰度发布和熔断，业务代码因此更简单。',
  'Prometheus scrapes the metrics and Grafana draws them on dashboards.',
  '当下游变慢时，熔断会先拒绝一部分请求，避免故障一路蔓延。',
];

function makeArticle() {
  const paras = [];
  let len = 0;
  for (let i = 0; len < 20000; i++) {
    const p = Array.from({ length: 4 }, (_, k) => SENTENCES[(i + k) % SENTENCES.length]).join(' ');
    paras.push(p);
    len += p.length + 2;
  }
  return paras.join('\n\n').slice(0, 20000);
}

// Runs in the page (sent as source): `runs` rounds of extraction and reading, each from a fresh workbench.
async function pageBench({ article, runs }) {
  const reader = await import('./js/ui/reader.js');
  const now = () => performance.timeOrigin + performance.now();
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  // The moment the page has read the extraction's answer to its end: the chat answer's body passes
  // through a stream that notes its end.
  const ends = [];
  const plain = window.fetch;
  window.fetch = async (...args) => {
    const res = await plain(...args);
    if (!String(args[0]).includes('/chat/completions') || !res.body) return res;
    const mark = new TransformStream({ flush() { ends.push(now()); } });
    return new Response(res.body.pipeThrough(mark), { status: res.status, statusText: res.statusText, headers: res.headers });
  };
  const out = [];
  for (let i = 0; i < runs; i++) {
    reader.openReader();
    const box = document.getElementById('reader-text');
    box.value = article;
    box.dispatchEvent(new Event('input', { bubbles: true }));
    const host = document.getElementById('reader');
    const drawn = new Promise((resolve) => {
      const mo = new MutationObserver(() => {
        const list = document.getElementById('pick-list');
        if (!list || list.querySelectorAll('.pick').length !== 12) return;
        mo.disconnect();
        const dom = now();
        frame().then(() => resolve({ dom, frame: now() }));
      });
      mo.observe(host, { childList: true, subtree: true });
    });
    document.querySelector('.reader-find').click();
    const pick = await drawn;
    document.querySelector('.reader-back').click();
    await new Promise((r) => setTimeout(r, 150));
    const t0 = performance.now();
    document.querySelector('.reader-readstart').click();
    const built = performance.now() - t0;
    const marks = document.querySelectorAll('#reader-read-body .read-term').length;
    await frame();
    const painted = performance.now() - t0;
    out.push({ answered: ends[ends.length - 1], pickDom: pick.dom, pickFrame: pick.frame, built, painted, marks });
    reader.closeReader();
    await new Promise((r) => setTimeout(r, 100));
  }
  window.fetch = plain;
  return out;
}

// Runs in the page (sent as source): `runs` loads of a file of `text` through the file input, each from a
// fresh workbench; answers the times from the file picked to the box drawn (the frame after it) and from
// the `readStart` click to the reading view drawn.
async function longBench({ text, runs }) {
  const reader = await import('./js/ui/reader.js');
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const until = (test) => new Promise((resolve) => {
    if (test()) return resolve();
    const mo = new MutationObserver(() => { if (test()) { mo.disconnect(); resolve(); } });
    mo.observe(document.body, { childList: true, subtree: true, attributes: true });
  });
  const out = [];
  for (let i = 0; i < runs; i++) {
    reader.openReader();
    const input = document.getElementById('reader-file');
    const files = new DataTransfer();
    files.items.add(new File([text], 'long.txt', { type: 'text/plain' }));
    input.files = files.files;
    const before = document.getElementById('reader-text');
    const t0 = performance.now();
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await until(() => {
      const b = document.getElementById('reader-text');
      return b && b !== before && (b.value || b.textContent).length > 0;
    });
    await frame();
    const box = performance.now() - t0;
    const t1 = performance.now();
    document.querySelector('.reader-readstart').click();
    await until(() => document.querySelector('#reader-read-body .read-para'));
    await frame();
    out.push({ box, reading: performance.now() - t1 });
    reader.closeReader();
    await new Promise((r) => setTimeout(r, 100));
  }
  return out;
}

function reportLong(engine, rounds, chars) {
  const med = (f) => ms(median(rounds.map(f)));
  console.log(`  ${(chars / 1e6).toFixed(1)}M-character file picked -> box drawn ${med((r) => r.box)}`);
  console.log(`  readStart -> reading view drawn (that file)  ${med((r) => r.reading)}`);
}

const LONG_RUNS = Number(process.env.BENCH_READER_LONG_RUNS || 3);
const longText = Array.from({ length: 20000 }, (_, i) =>
  `第 ${i + 1} 段：缓存是提升网页性能最直接的手段，浏览器会根据 Cache-Control 头决定资源能保存多久。`.padEnd(150, '。')).join('\n\n');

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s[Math.floor(s.length / 2)];
};
const ms = (v) => `${v.toFixed(1)} ms`.padStart(10);

function report(engine, rounds, chats) {
  const med = (f) => ms(median(rounds.map(f)));
  console.log(`\n${engine} (median of ${rounds.length})`);
  console.log(`  answer read by the page -> picking view built ${med((r) => r.pickDom - r.answered)}`);
  console.log(`  answer read by the page -> picking view drawn ${med((r) => r.pickFrame - r.answered)}`);
  console.log(`  stand-in's last byte -> picking view drawn    ${med((r, i) => r.pickFrame - chats[i].lastByteAt)}`);
  console.log(`  readStart -> reading view built, ${rounds[0].marks} marks  ${ms(median(rounds.map((r) => r.built)))}`);
  console.log(`  readStart -> reading view drawn               ${ms(median(rounds.map((r) => r.painted)))}`);
}

const article = makeArticle();
const answer = TERMS.map((x) => `${x} | ${x} 的一句话说明`).join('\n');
console.log(`article: ${article.length} characters, ${article.split('\n\n').length} paragraphs; ${TERMS.length} terms extracted`);
const s = await startStandin();
try {
  // chromium
  {
    const server = await startStaticServer();
    const browser = await launchBrowser();
    try {
      const { context, page } = await newPage(browser);
      await context.addInitScript((base) => {
        if (!localStorage.getItem('glossary_config_v1')) {
          localStorage.setItem('glossary_config_v1', JSON.stringify({ keyMode: 'proxy', relayUrl: base, relayFallbacks: [], deviceId: 'bench', language: 'zh' }));
          localStorage.setItem('glossary_ui_v1', JSON.stringify({ seenSetup: true }));
        }
      }, s.relayBase('bench'));
      await page.goto(server.url + 'index.html');
      await page.waitForConsole(/存储后端/);
      s.reset();
      s.script([{ match: '文章开始', text: answer, times: RUNS + 1 }]);
      const rounds = await page.evaluate(pageBench, { article, runs: RUNS + 1 });
      report('chromium', rounds.slice(1), s.log({ route: 'chat' }).slice(1));
      reportLong('chromium', await page.evaluate(longBench, { text: longText, runs: LONG_RUNS }), longText.length);
    } finally {
      await browser.close();
      await server.close();
    }
  }
  // WebKitGTK
  {
    const xvfb = await startXvfb();
    const sandbox = makeSandbox('bench-reader-');
    const wd = await startWebDriver({ sandbox, display: xvfb.display });
    try {
      const session = await wd.newSession();
      await session.setWindowRect({ width: 1180, height: 780 });
      await session.waitFor(() => !!window.__NORVANE__ && import('./js/core/store.js').then((m) => m.storeReady()));
      await session.execute(async (base) => {
        const st = await import('./js/core/state.js');
        Object.assign(st.state.config, { keyMode: 'proxy', relayUrl: base, relayFallbacks: [], deviceId: 'bench', language: 'zh' });
        st.state.ui.seenSetup = true;
        st.saveConfig();
        return true;
      }, s.relayBase('bench'));
      s.reset();
      s.script([{ match: '文章开始', text: answer, times: RUNS + 1 }]);
      const rounds = await session.execute(`return (${pageBench}).apply(null, arguments);`, { article, runs: RUNS + 1 });
      report('WebKitGTK (norvane)', rounds.slice(1), s.log({ route: 'chat' }).slice(1));
      const long = await session.execute(`return (${longBench}).apply(null, arguments);`, { text: longText, runs: LONG_RUNS });
      reportLong('WebKitGTK (norvane)', long, longText.length);
      await session.close();
    } finally {
      await wd.stop();
      await xvfb.stop();
      sandbox.cleanup();
    }
  }
} finally {
  await s.close();
}
