// Debian's chromium driven by playwright-core, with the flags this machine needs (no background
// networking, no sandbox as root, a fresh profile per launch).
import { chromium } from 'playwright-core';

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-dev-shm-usage',
];

export async function launchBrowser(opts = {}) {
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: CHROMIUM_ARGS, ...opts });
}

// A new page that collects its console lines; `waitForConsole(re)` resolves with the first matching line.
export async function newPage(browser, { viewport = { width: 1180, height: 780 }, colorScheme = 'light', ...ctxOpts } = {}) {
  const context = await browser.newContext({ viewport, colorScheme, ...ctxOpts });
  const page = await context.newPage();
  const lines = [];
  const waiters = [];
  page.on('console', (msg) => {
    const text = msg.text();
    lines.push(text);
    for (const w of [...waiters]) if (w.re.test(text)) { waiters.splice(waiters.indexOf(w), 1); clearTimeout(w.t); w.resolve(text); }
  });
  page.on('pageerror', (err) => lines.push('pageerror: ' + err.message));
  page.consoleLines = lines;
  page.waitForConsole = (re, ms = 10000) => {
    const hit = lines.find((l) => re.test(l));
    if (hit) return Promise.resolve(hit);
    return new Promise((resolve, reject) => {
      const w = { re, resolve };
      w.t = setTimeout(() => { waiters.splice(waiters.indexOf(w), 1); reject(new Error(`no console line ${re}; saw:\n${lines.join('\n')}`)); }, ms);
      waiters.push(w);
    });
  };
  return { context, page };
}
