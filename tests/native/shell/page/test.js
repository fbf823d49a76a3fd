// Drives the shell test from inside the page: every finding goes back through the channel as "report".
const N = window.__NORVANE__;
const report = (name, value) => N.invoke('report', { name, value });

async function main() {
  report('channel', typeof N === 'object' && Object.isFrozen(N));
  report('echo', await N.invoke('echo', { text: 'héllo 中文 </script> "\'' }));
  report('lone', await N.invoke('echo', { text: 'a\uD800b' }));
  report('unknown', await N.invoke('nope', {}).then(() => 'resolved', (e) => e));
  report('failing', await N.invoke('fail', {}).then(() => 'resolved', (e) => e));
  report('noargs', await N.invoke('echo').then(() => 'resolved', (e) => e));
  // A batch that repeats a text crosses with each text once; one the program would refuse crosses as it is.
  report('batch', await N.invoke('db_batch', { stmts: [['A', [1, 'x']], ['B', []], ['A', [{ k: ['v'] }]]], extra: 1 }));
  report('oddbatch', await N.invoke('db_batch', { stmts: [['A', []], 'not a statement', ['A', []]] }));
  // The native side tells the page of each navigation its policy refused.
  const refusals = new Map();
  const refused = (uri) => new Promise((resolve) => refusals.set(uri, resolve));
  await N.listen('refused', (p) => { const done = refusals.get(p.uri); if (done) done(); });
  await N.listen('tick', async (payload) => {
    await report('tick', payload);
    // A file dropped on the window would make the view navigate to its file address: refused. (WebKit
    // refuses a file address to this page itself, before the native policy is asked, so there is no
    // event to wait for; the pause gives a navigation that went through the time to show.)
    location.href = 'file:///etc/hostname';
    await new Promise((r) => setTimeout(r, 400));
    // A navigation to an outside address that the user did not cause: refused (the native policy says
    // so), nothing opened.
    const decided = refused('https://example.net/by-script');
    location.href = 'https://example.net/by-script';
    await decided;
    await report('stayed', location.href);
    await report('clicks', true);
  });
  await report('listening', true);
}
main().catch((e) => report('error', String(e && e.stack || e)));
