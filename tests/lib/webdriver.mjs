// A small W3C WebDriver client for WebKitWebDriver driving the real norvane (started with --automation by
// the driver itself), so tests can click, type, run script and take screenshots in the product engine.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { bin } from './env.mjs';

async function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

export async function startWebDriver({ sandbox, display, env = {}, args = [] }) {
  const port = await freePort();
  const e = { ...sandbox.env({ NORVANE_PAGE_CONSOLE: '1', ...env }), DISPLAY: display };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env: e, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  driver.stdout.on('data', (d) => { out += d; });
  driver.stderr.on('data', (d) => { out += d; });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const res = await fetch(base + path, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${res.status} ${JSON.stringify(json.value || json)}`);
    return json.value;
  };
  for (let i = 0; i < 100; i++) {
    try { await fetch(base + '/status'); break; } catch { await new Promise((r) => setTimeout(r, 50)); }
  }
  const stop = async () => {
    if (driver.exitCode !== null) return;
    const done = new Promise((r) => driver.once('exit', r));
    driver.kill('SIGTERM');
    await Promise.race([done, new Promise((r) => setTimeout(r, 3000))]);
    if (driver.exitCode === null) driver.kill('SIGKILL');
  };
  return {
    port,
    output: () => out,
    call,
    stop,
    // Starts norvane (the build's, or `binary`) under automation and returns a session.
    async newSession({ binary = bin('norvane') } = {}) {
      const value = await call('POST', '/session', {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
          },
        },
      });
      return new Session(call, value.sessionId);
    },
  };
}

// How long one ask of executeLong waits in the page: well inside the driver's 30 s script time-out.
const LONG_ASK_MS = 5000;
let longCalls = 0;

export class Session {
  constructor(call, id) { this.call = call; this.id = id; }
  p(path) { return `/session/${this.id}${path}`; }
  url() { return this.call('GET', this.p('/url')); }
  title() { return this.call('GET', this.p('/title')); }
  // Runs `fn` (a function or its source) in the page with `args`; resolves with its (awaited) result.
  execute(fn, ...args) {
    const body = typeof fn === 'function' ? `return (${fn}).apply(null, arguments);` : fn;
    return this.call('POST', this.p('/execute/async'), {
      script: `const done = arguments[arguments.length - 1];
        const a = Array.prototype.slice.call(arguments, 0, -1);
        Promise.resolve().then(() => (function () { ${body} }).apply(null, a))
          .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String((e && e.stack) || e) }));`,
      args,
    }).then((r) => { if (!r.ok) throw new Error('page script failed: ' + r.e); return r.v; });
  }
  // Runs `fn` like execute, for page work that may outlast the driver's script time-out (30 s) on a
  // loaded machine, such as reading a document of many scanned pages: the page keeps the outcome under a
  // key of its own and each ask waits for it up to LONG_ASK_MS, so the test sees it as soon as it is
  // there. Nothing here bounds the whole call; the test's own time limit ends a hang.
  async executeLong(fn, ...args) {
    const key = `__longCall${++longCalls}`;
    const src = typeof fn === 'function' ? String(fn) : `function () { ${fn} }`;
    await this.execute(`const k = arguments[0];
      window[k] = Promise.resolve().then(() => (${src}).apply(null, arguments[1]))
        .then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String((e && e.stack) || e) }));
      return true;`, key, args);
    for (;;) {
      const r = await this.execute((k, ms) => {
        if (!(k in window)) return { ok: false, e: 'the page no longer holds the call (it was loaded again)' };
        return Promise.race([window[k], new Promise((resolve) => setTimeout(() => resolve(null), ms))]);
      }, key, LONG_ASK_MS);
      if (!r) continue;
      await this.execute((k) => { delete window[k]; return true; }, key).catch(() => {});
      if (!r.ok) throw new Error('page script failed: ' + r.e);
      return r.v;
    }
  }
  async waitFor(fn, { timeout = 15000, interval = 100 } = {}, ...args) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      last = await this.execute(fn, ...args).catch((e) => { last = e; return undefined; });
      if (last) return last;
      await new Promise((r) => setTimeout(r, interval));
    }
    throw new Error('waitFor timed out: ' + String(fn));
  }
  // Resolves once the page has settled for a screenshot: its fonts are loaded, every finite animation
  // and transition has finished, and two more frames have been drawn.
  settled() {
    return this.execute(async () => {
      await document.fonts.ready;
      await Promise.all(document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {})));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return true;
    });
  }
  async find(css) {
    const v = await this.call('POST', this.p('/element'), { using: 'css selector', value: css });
    return Object.values(v)[0];
  }
  click(el) { return this.call('POST', this.p(`/element/${el}/click`), {}); }
  // Scripts run in the page's child frame number `index`, or again in the parent frame.
  frame(index) { return this.call('POST', this.p('/frame'), { id: index }); }
  parentFrame() { return this.call('POST', this.p('/frame/parent'), {}); }
  type(el, text) { return this.call('POST', this.p(`/element/${el}/value`), { text }); }
  // The driver's screenshot waits for the page's next presentation update, which a still page never makes
  // under Xvfb: a one-pixel, nearly transparent mark that comes and goes gives it one.
  async screenshot() {
    await this.execute(() => {
      setTimeout(() => {
        const d = document.createElement('div');
        d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.004;background:#000;z-index:2147483647';
        document.documentElement.appendChild(d);
        setTimeout(() => d.remove(), 250);
      }, 120);
      return true;
    });
    return Buffer.from(await this.call('GET', this.p('/screenshot')), 'base64');
  }
  // A fresh profile's first start opens the settings dialog by itself (at the model group); a test of
  // something else waits for it and closes it as a user would, with its close button.
  async closeFirstRun() {
    await this.waitFor(() => !!document.querySelector('.modal--settings'));
    await this.execute(() => { document.querySelector('.modal--settings .modal-x').click(); });
    await this.waitFor(() => !document.querySelector('.modal--settings'));
  }
  setWindowRect(rect) { return this.call('POST', this.p('/window/rect'), rect); }
  getWindowRect() { return this.call('GET', this.p('/window/rect')); }
  async close() { try { await this.call('DELETE', this.p('')); } catch { /* already gone */ } }
}
