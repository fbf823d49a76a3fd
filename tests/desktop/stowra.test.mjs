// Handing an article to Stowra from the real desktop page (norvane on WebKitGTK under Xvfb, driven through
// WebDriver): a fake Stowra in the test's home (its configuration file, a vault folder, an executable named
// like its desktop build, and a running process of that name) takes the article's Markdown into its inbox,
// and the page tells the "open" and the "auto" outcome apart. Before Stowra is there, the install advice's
// link reaches the desktop's default handler for https (a recording program registered in the test's
// own data folder) through open_url.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { startStandin } from '../fixtures/standin.mjs';

const ADDRESS = 'https://example.test/mesh';
const TITLE = '服务网格 & Envoy: 笔记?';
const BODY = '服务网格把服务间通信交给旁路代理。\n\nEnvoy 是常见的数据面。';
const DOWNLOAD = 'https://stowra.example.test/download?from=vesko&v=0.2%2B1&q=a^b';

let xvfb;
let sandbox;
let standin;
let wd;
let session;
let stowra;
let vault;
let configFile;
let exe;
let handed;

const writeConfig = (autoIngest) => fs.writeFileSync(configFile, JSON.stringify({ vault_path: vault, auto_ingest: autoIngest, theme: 'dark' }));

before(async () => {
  sandbox = makeSandbox('vesko-stowra-');
  vault = path.join(sandbox.home, 'Notes');
  configFile = path.join(sandbox.appdata, 'stowra', 'config.json');
  exe = path.join(sandbox.data, 'Stowra', 'stowra-desktop');
  // The default handler for web links: records each address it is given, one NUL-ended line per start.
  handed = path.join(sandbox.root, 'handed');
  const recorder = path.join(sandbox.root, 'recorder');
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\0' "$@" >> '${handed}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(sandbox.data, 'applications'), { recursive: true });
  fs.writeFileSync(path.join(sandbox.data, 'applications', 'vesko-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${recorder} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`);
  fs.writeFileSync(path.join(sandbox.config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=vesko-test-browser.desktop\nx-scheme-handler/http=vesko-test-browser.desktop\n');
  // Stowra "running" (not installed yet): a process whose argv[0] is the desktop build's name.
  stowra = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1 << 30)'], { argv0: exe, stdio: 'ignore' });
  await new Promise((resolve, reject) => { stowra.once('spawn', resolve); stowra.once('error', reject); });

  xvfb = await startXvfb();
  standin = await startStandin();
  wd = await startWebDriver({ sandbox, display: xvfb.display, env: { ProgramFiles: path.join(sandbox.root, 'programs') } });
  session = await wd.newSession();
  await session.waitFor(() => !!window.__NORVANE__ && import('./js/core/store.js').then((m) => m.storeReady() && m.storeBackend() === 'sqlite'));
  await session.closeFirstRun();
  await session.execute(async (base, url) => {
    const st = await import('./js/core/state.js');
    Object.assign(st.state.config, { keyMode: 'proxy', relayUrl: base, relayFallbacks: [], deviceId: 'desk-stowra', language: 'zh', stowraUrl: url });
    st.state.ui.seenSetup = true;
    st.saveConfig();
    st.saveUi();
    (await import('./js/app.js')).render();
    // Every toast the page shows, in order.
    window.__toasts = [];
    new MutationObserver(() => window.__toasts.push(document.getElementById('toast').textContent))
      .observe(document.getElementById('toast'), { childList: true, characterData: true, subtree: true });
    return true;
  }, standin.relayBase('desk'), DOWNLOAD);
});

after(async () => {
  await session?.close();
  await wd?.stop();
  await standin?.close();
  await xvfb?.stop();
  if (stowra && stowra.exitCode === null) {
    const gone = new Promise((r) => stowra.once('exit', r));
    process.kill(stowra.pid, 'SIGTERM');
    await gone;
  }
  sandbox?.cleanup();
});

const click = async (css) => session.click(await session.find(css));
const text = (css) => session.execute((css) => document.querySelector(css)?.textContent ?? null, css);
const waitToast = (want) => session.waitFor((want) => window.__toasts.includes(want), {}, want);
const inbox = () => path.join(vault, '_inbox_mcp', 'Vesko');
const utcDay = (ms) => new Date(ms).toISOString().slice(0, 10);
const handedUrls = () => (fs.existsSync(handed) ? fs.readFileSync(handed, 'utf8').split('\0').slice(0, -1) : []);
const until = async (fn, ms = 15000) => {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + fn);
    await new Promise((r) => setTimeout(r, 50));
  }
};

test('an article handed to a fake Stowra lands in its inbox, with the page telling "open" from "auto"', async () => {
  await click('.composer-import button');
  await session.waitFor(() => !!document.getElementById('reader-url'));
  standin.setPage(ADDRESS, { text: '\n' + BODY + '\n', title: TITLE, url: ADDRESS });
  await session.type(await session.find('#reader-url'), ADDRESS);
  await click('.reader-fetch');
  await session.waitFor(() => /已抓取/.test(document.querySelector('#reader .reader-status')?.textContent || ''));
  standin.script([{ match: '文章开始', text: 'Envoy | 数据面代理\n旁路代理 | Sidecar 模式' }]);
  await click('.reader-find');
  await session.waitFor(() => document.querySelectorAll('#pick-list .pick').length === 2);
  assert.equal(await text('.reader-title'), TITLE);

  // Not installed yet: the install advice, whose link goes to the desktop's handler, byte for byte.
  await click('.reader-rag');
  await session.waitFor(() => !!document.querySelector('dialog .modal-body a'));
  assert.equal(await text('dialog .modal-head'), 'Stowra 是免费的本地知识库');
  await click('dialog .modal-body a');
  await until(() => handedUrls().length === 1);
  assert.deepEqual(handedUrls(), [DOWNLOAD]);

  // Installed meanwhile; "go" hands the address over once more and probes afresh.
  fs.mkdirSync(vault, { recursive: true });
  fs.mkdirSync(path.dirname(configFile), { recursive: true });
  writeConfig(false);
  fs.mkdirSync(path.dirname(exe), { recursive: true });
  fs.writeFileSync(exe, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  await click('dialog .btn-primary');
  await until(() => handedUrls().length === 2);
  assert.deepEqual(handedUrls(), [DOWNLOAD, DOWNLOAD]);

  // The channel answers in order, so once this probe of ours is answered, the page has taken in its own.
  const [keys, status] = await session.execute(async () => {
    const r = await (await import('./js/core/bridge.js')).invoke('rag_probe', {});
    return [Object.keys(r), r];
  });
  assert.deepEqual(keys, ['installed', 'ready', 'running', 'auto_ingest', 'vault', 'binary', 'reason', 'message']);
  assert.deepEqual(status, {
    installed: true, ready: true, running: true, auto_ingest: false, vault,
    binary: exe, reason: 'ok', message: '',
  });

  const startedAt = Date.now();
  const expected = (day) => `# ${TITLE}\n\n> 来源：${ADDRESS} · 导入时间：${day} · 收录词条：2 个\n\n${BODY}\n\n`
    + '## 摘自本文的词条\n\n- Envoy —— 数据面代理\n- 旁路代理 —— Sidecar 模式\n';
  const checkInbox = () => {
    const names = fs.readdirSync(inbox());
    assert.ok(names.length >= 1 && names.every((n) => /^Vesko-\d+-服务网格 & Envoy_ 笔记_\.md$/.test(n)), names.join(', '));
    for (const name of names) {
      const secs = Number(name.split('-')[1]);
      assert.ok(secs >= Math.floor(startedAt / 1000) && secs <= Math.ceil(Date.now() / 1000), name);
      const content = fs.readFileSync(path.join(inbox(), name), 'utf8');
      assert.ok([expected(utcDay(startedAt)), expected(utcDay(secs * 1000))].includes(content), content);
    }
    return names;
  };

  // Running, but Stowra does not take files in by itself: saved for the next time it is opened.
  assert.equal(await text('.reader-rag'), '存到 Stowra');
  await click('.reader-rag');
  await waitToast('已保存到收件箱；打开 Stowra 后会自动入库');
  assert.equal(await text('.reader-rag'), '已存到 Stowra');
  assert.equal(checkInbox().length, 1);

  // Taking files in by itself while it runs: ingested now.
  writeConfig(true);
  await click('.reader-rag');
  await waitToast('已写入 Stowra 收件箱，正在自动入库');
  assert.ok(checkInbox().length <= 2);
  assert.equal(await session.execute(() => window.__toasts.filter((t) => /Stowra|收件箱/.test(t)).length), 2);
});
