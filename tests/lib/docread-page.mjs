// Runs readDocument inside a real page (chromium through playwright, WebKitGTK through WebDriver) on a
// file handed over as Base64. The function is sent to the page as source, so it closes over nothing.
//
// `fake` (browser only) installs a recording stand-in for the desktop's command channel: every call is
// recorded with its argument keys and the size of the PNG it carries; it answers an OcrResult of two
// lines ({mode: "lines"}), one character ({mode: "one"}), or rejects with `text` ({mode: "reject"}).
// {mode: "pipeline", pages, failAt} answers two lines too, but holds the calls and answers them in
// reverse order two at a time (the last of `pages` calls at once), rejecting call `failAt`; `log`
// records each call and answer as it happens.
export async function readInPage({ b64, name, fake = null }) {
  const m = await import('/js/core/docread.js');
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  const calls = [];
  const log = [];
  const held = [];
  if (fake) {
    const pngSize = (b) => {
      const head = atob(b.slice(0, 44));
      const u32 = (o) => ((head.charCodeAt(o) << 24) | (head.charCodeAt(o + 1) << 16) | (head.charCodeAt(o + 2) << 8) | head.charCodeAt(o + 3)) >>> 0;
      return { png: head.slice(1, 4) === 'PNG', width: u32(16), height: u32(20) };
    };
    window.__NORVANE__ = {
      invoke(cmd, args) {
        const size = pngSize(String(args.pngBase64 || ''));
        calls.push({ cmd, keys: Object.keys(args), ...size });
        if (fake.mode === 'reject') return Promise.reject(fake.text);
        const n = calls.length;
        const word = (text, x, y, w, h) => ({ text, x, y, w, h });
        if (fake.mode === 'pipeline') {
          log.push(`call ${n}`);
          return new Promise((resolve, reject) => {
            held.push({ n, resolve, reject, size });
            if (held.length < 2 && n < fake.pages) return;
            for (const h of held.splice(0).reverse()) {
              log.push(`answer ${h.n}`);
              if (h.n === fake.failAt) {
                h.reject(`engine failed on call ${h.n}`);
                continue;
              }
              h.resolve({ lang: 'zh-Hans', width: h.size.width, height: h.size.height, lines: [
                { text: `扫描第${h.n}页`, x: 100, y: 300, w: 200, h: 40, words: [word(`扫描第${h.n}页`, 100, 300, 200, 40)] },
                { text: 'scanned words', x: 100, y: 360, w: 300, h: 40, words: [word('scanned', 100, 360, 150, 40), word('words', 270, 360, 130, 40)] },
              ] });
            }
          });
        }
        const lines = fake.mode === 'one'
          ? [{ text: '字', x: 10, y: 10, w: 20, h: 20, words: [word('字', 10, 10, 20, 20)] }]
          : [
            { text: `扫描第${n}页`, x: 100, y: 300, w: 200, h: 40, words: [word(`扫描第${n}页`, 100, 300, 200, 40)] },
            { text: 'scanned words', x: 100, y: 360, w: 300, h: 40, words: [word('scanned', 100, 360, 150, 40), word('words', 270, 360, 130, 40)] },
          ];
        return Promise.resolve({ lang: 'zh-Hans', width: size.width, height: size.height, lines });
      },
      listen: () => Promise.resolve(() => {}),
      window: { setTitle: () => Promise.resolve(), setTheme: () => Promise.resolve() },
    };
  }
  const progress = [];
  const onProgress = (p) => {
    progress.push(p);
    log.push(`${p.mode} ${p.page}`);
  };
  const loadedBefore = typeof globalThis.pdfjsLib !== 'undefined';
  const t0 = performance.now();
  try {
    const out = await m.readDocument(new File([bytes], name), { onProgress });
    return { ok: true, out, progress, calls, log, loadedBefore, ms: performance.now() - t0 };
  } catch (e) {
    return {
      ok: false,
      message: typeof e === 'string' ? e : e && e.message,
      key: (e && e.key) || null,
      plain: typeof e === 'string',
      range: e instanceof RangeError,
      progress,
      calls,
      log,
      loadedBefore,
      ms: performance.now() - t0,
    };
  } finally {
    if (fake) delete window.__NORVANE__;
  }
}
