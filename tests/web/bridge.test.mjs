// The page's only door to the native side: without the channel every call fails cleanly; with one, calls
// and events pass through unchanged.
import test from 'node:test';
import assert from 'node:assert/strict';

const bridge = await import('../../web/js/core/bridge.js');

test('without a channel', async () => {
  assert.equal(bridge.hasChannel(), false);
  await assert.rejects(bridge.invoke('db_info'), (e) => e === 'no command channel');
  const stop = await bridge.listen('x', () => {});
  assert.equal(typeof stop, 'function');
  await bridge.appWindow.setTitle('t');
});

test('with a channel', async () => {
  const calls = [];
  const handlers = {};
  globalThis.window = globalThis;
  window.__NORVANE__ = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'bad') throw 'Command bad not found';
      return { terms: 3 };
    },
    listen: async (ev, fn) => { handlers[ev] = fn; return () => delete handlers[ev]; },
    window: { setTitle: async (t) => calls.push(['title', t]), setTheme: async (t) => calls.push(['theme', t]) },
  };
  try {
    assert.equal(bridge.hasChannel(), true);
    assert.deepEqual(await bridge.invoke('db_info'), { terms: 3 });
    await assert.rejects(bridge.invoke('bad', { a: 1 }), (e) => bridge.errorText(e) === 'Command bad not found');
    const got = [];
    const stop = await bridge.listen('vesko-explain', (p) => got.push(p));
    handlers['vesko-explain']({ reqId: 1 });
    assert.deepEqual(got, [{ reqId: 1 }]);
    stop();
    assert.equal(handlers['vesko-explain'], undefined);
    await bridge.appWindow.setTheme(null);
    assert.deepEqual(calls, [['db_info', {}], ['bad', { a: 1 }], ['theme', null]]);
    assert.equal(bridge.errorText(new Error('x')), 'x');
  } finally {
    delete window.__NORVANE__;
  }
});
