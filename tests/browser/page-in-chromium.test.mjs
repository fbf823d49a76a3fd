// The page served over plain HTTP in chromium runs without the command channel.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';

const suite = await startSuite();

test('the page loads its modules in chromium with no channel', async () => {
  const { context, page } = await suite.newPage();
  try {
    const failed = [];
    page.on('requestfailed', (r) => failed.push(r.url()));
    await page.goto(suite.url('index.html'));
    const r = await page.evaluate(async () => {
      const bridge = await import('./js/core/bridge.js');
      // The skeleton's title is "Vesko"; the top bar writes "vesko" once it has drawn.
      return { has: bridge.hasChannel(), err: await bridge.invoke('db_info').catch((e) => e), title: document.title.toLowerCase() };
    });
    assert.deepEqual(r, { has: false, err: 'no command channel', title: 'vesko' });
    assert.deepEqual(failed, []);
    assert.deepEqual(page.consoleLines.filter((l) => l.startsWith('pageerror')), []);
  } finally {
    await context.close();
  }
});
