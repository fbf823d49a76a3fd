// Dialogs, menus, toasts and icons in chromium, on a page that loads the real style sheets.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, frames, pageTurn, watchTimers, timersRun, pauseClock } from '../lib/page-suite.mjs';

const SHEETS = ['layout', 'fonts', 'tokens', 'app', 'app-ui']
  .map((s) => `<link rel="stylesheet" href="/styles/${s}.css">`).join('');
const PAGE = `<!doctype html><html lang="zh-CN" data-theme="light"><head><meta charset="utf-8">${SHEETS}</head>
<body><button id="before">before</button><div id="toast" class="toast" role="status" aria-live="polite"></div>
<script type="module">
  import * as overlay from '/js/ui/overlay.js';
  import * as toastMod from '/js/ui/toast.js';
  import * as icons from '/js/ui/icons.js';
  Object.assign(window, { overlay, toastMod, icons });
  window.ready = true;
</script></body></html>`;

const suite = await startSuite({ pages: { '/t/overlay.html': PAGE } });

async function open(viewport = { width: 1000, height: 700 }) {
  const { context, page } = await suite.newPage({ viewport });
  await page.goto(suite.url('t/overlay.html'));
  await page.waitForFunction(() => window.ready === true);
  await watchTimers(page, 100);
  return { context, page };
}

// Starts a confirm or prompt in the page; its answer lands in window.answers[name] (undefined until then).
const start = (page, kind, name, opts) =>
  page.evaluate(({ kind, name, opts }) => {
    window.answers = window.answers || {};
    window.overlay[kind](opts).then((v) => { window.answers[name] = v; });
  }, { kind, name, opts });
const answer = (page, name) => page.evaluate((n) => (window.answers && n in window.answers ? { v: window.answers[n] } : null), name);
// A dialog is ready once what its opening started has run: its short timers (the page's are watched from
// the start) and the frames after them. Its field or confirming button then has the focus.
async function opened(page) {
  await timersRun(page);
  await frames(page);
  const focused = await page.evaluate(() => {
    const d = document.querySelector('dialog.modal-dialog[open]');
    const want = d && (d.querySelector('.modal-body input') || d.querySelector('.modal-foot button:last-child'));
    return !!want && document.activeElement === want;
  });
  assert.equal(focused, true, 'the dialog has the focus where it puts it');
}
// Presses a key and waits for its release to reach the page: every handler of the key press has run by
// then (the press and the release are dispatched one after the other).
async function pressHandled(page, key) {
  await page.evaluate(() => {
    window.__handled = new Promise((resolve) => window.addEventListener('keyup', resolve, { capture: true, once: true }));
  });
  await page.keyboard.press(key);
  await page.evaluate(() => window.__handled);
}

test('a confirmation shows names with markup exactly as typed and answers once', async () => {
  const { context, page } = await open();
  try {
    const name = '<b>Tom & "Jerry"</b> <img src=x onerror="window.pwned=1">';
    await start(page, 'confirmDialog', 'a', { title: `删除「${name}」？`, body: name, confirmText: '删除', cancelText: '取消', danger: true });
    await opened(page);
    const seen = await page.evaluate(() => {
      const d = document.querySelector('dialog.modal-dialog');
      const card = d.querySelector('.modal');
      return {
        open: d.open,
        labelled: d.getAttribute('aria-labelledby'),
        card: card.className,
        order: [...card.children].map((c) => c.className),
        title: d.querySelector('#dlg-title').textContent,
        body: d.querySelector('.modal-body').textContent,
        injected: d.querySelectorAll('.modal-body *, .modal-head *').length,
        buttons: [...d.querySelectorAll('.modal-foot button')].map((b) => [b.className, b.textContent]),
        focused: document.activeElement.textContent,
        pwned: window.pwned === 1,
      };
    });
    assert.deepEqual(seen, {
      open: true,
      labelled: 'dlg-title',
      card: 'modal modal--confirm',
      order: ['modal-x', 'modal-head', 'modal-body', 'modal-foot'],
      title: `删除「${name}」？`,
      body: name,
      injected: 0,
      buttons: [['btn btn-ghost', '取消'], ['btn btn-danger-solid', '删除']],
      focused: '删除',
      pwned: false,
    });
    await page.click('.modal-foot .btn-danger-solid');
    assert.deepEqual(await answer(page, 'a'), { v: true });
    assert.equal(await page.locator('dialog').count(), 0);

    // Escape, the backdrop and the close button answer false; the default texts are the English ones.
    for (const how of ['escape', 'backdrop', 'x', 'cancel']) {
      await start(page, 'confirmDialog', how, { title: 'T', body: 'B' });
      await opened(page);
      assert.deepEqual(await page.$$eval('.modal-foot button', (bs) => bs.map((b) => [b.className, b.textContent])),
        [['btn btn-ghost', 'Cancel'], ['btn btn-primary', 'OK']]);
      if (how === 'escape') await page.keyboard.press('Escape');
      if (how === 'backdrop') await page.mouse.click(5, 5);
      if (how === 'x') await page.click('.modal-x');
      if (how === 'cancel') await page.click('.modal-foot .btn-ghost');
      assert.deepEqual(await answer(page, how), { v: false }, how);
      assert.equal(await page.locator('dialog').count(), 0, how);
    }

    // A press that starts in the card and ends on the backdrop (a dragged selection) does not close.
    await start(page, 'confirmDialog', 'drag', { title: 'T', body: 'a long enough body text' });
    await opened(page);
    const box = await page.locator('.modal-body').boundingBox();
    await page.mouse.move(box.x + 10, box.y + 5);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    assert.equal(await page.locator('dialog[open]').count(), 1);
    assert.equal(await answer(page, 'drag'), null);
  } finally {
    await context.close();
  }
});

test('a prompt: spaces only never confirm, 24 characters by default, no submit while composing', async () => {
  const { context, page } = await open();
  try {
    await start(page, 'promptDialog', 'p', { title: '新文件夹', body: 'Name <i>it</i>', value: 'Old name', placeholder: 'ph' });
    await opened(page);
    const first = await page.evaluate(() => {
      const f = document.querySelector('.modal-body input.input');
      return {
        sub: [document.querySelector('.modal-sub').textContent, getComputedStyle(document.querySelector('.modal-sub')).marginBottom],
        focused: document.activeElement === f,
        selected: [f.selectionStart, f.selectionEnd],
        maxLength: f.maxLength,
        placeholder: f.placeholder,
      };
    });
    assert.deepEqual(first, { sub: ['Name <i>it</i>', '10px'], focused: true, selected: [0, 8], maxLength: 24, placeholder: 'ph' });

    // Spaces only: the button is disabled and Enter does nothing.
    await page.keyboard.press('Control+A');
    await page.keyboard.type('    ');
    assert.equal(await page.locator('.modal-foot .btn-primary').isDisabled(), true);
    await pressHandled(page, 'Enter');
    assert.equal(await page.locator('dialog[open]').count(), 1);
    assert.equal(await answer(page, 'p'), null);

    // The 25th character is refused.
    await page.keyboard.press('Control+A');
    await page.keyboard.type('abcdefghijklmnopqrstuvwxyz0123');
    assert.equal(await page.inputValue('.modal-body input'), 'abcdefghijklmnopqrstuvwx');

    // Enter that ends an input method's composition does not submit.
    await page.keyboard.press('Control+A');
    await page.keyboard.type('  名字 ');
    const cdp = await context.newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { selectionStart: 2, selectionEnd: 2, text: 'ni' });
    await pressHandled(page, 'Enter');
    assert.equal(await page.locator('dialog[open]').count(), 1);
    assert.equal(await answer(page, 'p'), null);
    await cdp.send('Input.insertText', { text: '你' });
    await page.keyboard.press('End');
    await page.keyboard.type('  ');
    await page.keyboard.press('Enter');
    assert.deepEqual(await answer(page, 'p'), { v: '名字 你' });

    // Other answers: cancel, Escape and the close button give null; a custom limit holds.
    for (const how of ['cancel', 'escape', 'x']) {
      await start(page, 'promptDialog', how, { title: 'T', value: 'keep' });
      await opened(page);
      if (how === 'cancel') await page.click('.modal-foot .btn-ghost');
      if (how === 'escape') await page.keyboard.press('Escape');
      if (how === 'x') await page.click('.modal-x');
      assert.deepEqual(await answer(page, how), { v: null }, how);
    }
    await start(page, 'promptDialog', 'long', { title: 'T', maxLength: 80 });
    await opened(page);
    await page.keyboard.type('x'.repeat(90));
    assert.equal((await page.inputValue('.modal-body input')).length, 80);
    await page.click('.modal-foot .btn-primary');
    assert.deepEqual(await answer(page, 'long'), { v: 'x'.repeat(80) });
  } finally {
    await context.close();
  }
});

test('a frame that comes later than 30 ms leaves the focus where confirm and prompt put it', async () => {
  const { context, page } = await open();
  try {
    // The page's clock stands still and only runFor moves it; frames come 50 ms late from here on.
    await page.clock.install();
    await pauseClock(page);
    await page.evaluate(() => {
      const frame = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => setTimeout(() => frame(cb), 50);
    });
    const focus = () => page.evaluate(() => {
      const a = document.activeElement;
      return [a.className, a.selectionStart ?? null, a.selectionEnd ?? null];
    });
    await start(page, 'confirmDialog', 'late', { title: 'T', body: 'B', confirmText: 'Yes' });
    await page.clock.runFor(200);
    assert.deepEqual(await focus(), ['btn btn-primary', null, null], 'the late frame leaves the confirm button');
    await page.keyboard.press('Enter');
    assert.deepEqual(await answer(page, 'late'), { v: true });

    await start(page, 'promptDialog', 'latep', { title: 'T', value: 'Old name' });
    await page.clock.runFor(200);
    assert.deepEqual(await focus(), ['input', 0, 8], 'the late frame keeps the whole text selected');
  } finally {
    await context.close();
  }
});

test('one dialog at a time: a replaced dialog gives no answer and runs no onClose', async () => {
  const { context, page } = await open();
  try {
    await start(page, 'confirmDialog', 'first', { title: 'first' });
    await start(page, 'promptDialog', 'second', { title: 'second' });
    const r = await page.evaluate(async () => {
      const log = [];
      const a = window.overlay.openDialog({ title: 'third', body: 'x', onClose: () => log.push('a closed'), onOpen: (card, close) => log.push('a open ' + card.className + ' ' + typeof close) });
      const b = window.overlay.openDialog({ title: 'fourth', className: 'modal--wide', onClose: () => log.push('b closed') });
      const dialogs = document.querySelectorAll('dialog').length;
      a.close(); // replaced already: nothing happens
      b.close();
      b.close(); // effective once
      const c = window.overlay.openDialog({ title: 'fifth', onClose: () => log.push('c closed') });
      window.overlay.closeDialog();
      // The focus step of each dialog runs with the next frame: after two, whatever they would do is done.
      await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
      return { log, dialogs, left: document.querySelectorAll('dialog').length, cOpen: c.dialog.isConnected };
    });
    assert.deepEqual(r, { log: ['a open modal function', 'b closed'], dialogs: 1, left: 0, cOpen: false });
    assert.equal(await answer(page, 'first'), null);
    assert.equal(await answer(page, 'second'), null);
  } finally {
    await context.close();
  }
});

test('focus on opening: autofocus, else the first field, else the close button; caret at the end', async () => {
  const { context, page } = await open();
  try {
    const focusOf = (html) => page.evaluate(async (html) => {
      const node = document.createElement('div');
      node.innerHTML = html;
      window.overlay.openDialog({ title: 'f', bodyNode: node, foot: '<button class="btn" data-close>done</button>' });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const a = document.activeElement;
      return [a.id || a.className, a.selectionStart ?? null];
    }, html);
    assert.deepEqual(await focusOf('<select id="s" disabled></select><input id="i" value="hello"><button id="b" autofocus>b</button>'), ['b', null]);
    assert.deepEqual(await focusOf('<input id="d" disabled><textarea id="t">four</textarea><input id="i">'), ['t', 4]);
    assert.deepEqual(await focusOf('<p>no fields</p>'), ['modal-x', null]);
    // A footer button marked data-close closes the dialog.
    await page.click('.modal-foot [data-close]');
    assert.equal(await page.locator('dialog').count(), 0);
  } finally {
    await context.close();
  }
});

test('menu placement keeps an 8 px margin and opens above an anchor near the bottom', async () => {
  const { context, page } = await open({ width: 800, height: 600 });
  try {
    const place = (anchorRect, at) => page.evaluate(({ anchorRect, at }) => {
      let anchor = null;
      if (anchorRect) {
        anchor = document.createElement('button');
        anchor.textContent = 'anchor';
        anchor.style.cssText = `position:fixed;left:${anchorRect.x}px;top:${anchorRect.y}px;width:60px;height:30px`;
        document.body.appendChild(anchor);
      }
      const items = Array.from({ length: 5 }, (_, i) => ({ label: 'Item number ' + i, run() {} }));
      const m = window.overlay.openMenu(anchor, items, at);
      // Layout boxes, without the entrance animation's transform.
      const r = { left: m.offsetLeft, top: m.offsetTop, w: m.offsetWidth, h: m.offsetHeight };
      anchor?.remove();
      return { ...r, right: r.left + r.w, bottom: r.top + r.h };
    }, { anchorRect, at });

    const corner = await place(null, { x: 795, y: 595 });
    assert.equal(corner.right, 800 - 8);
    assert.equal(corner.top, Math.max(8, 595 - corner.h));
    const mid = await place(null, { x: 100, y: 120 });
    assert.deepEqual([mid.left, mid.top], [100, 120]);
    const none = await place(null, undefined);
    assert.deepEqual([none.left, none.top], [12, 12]);
    const under = await place({ x: 40, y: 100 }, undefined);
    assert.deepEqual([under.left, under.top], [40, 100 + 30 + 6]);
    const low = await place({ x: 760, y: 560 }, undefined);
    assert.equal(low.bottom, 560 - 6);
    assert.equal(low.right, 800 - 8);
  } finally {
    await context.close();
  }
});

test('menus: one at a time, headings stay open, items close then run, and the closing events', async () => {
  const { context, page } = await open();
  try {
    const openOne = (label = 'm') => page.evaluate((label) => {
      window.ran = [];
      window.overlay.openMenu(document.getElementById('before'), [
        { label: 'Heading ' + label, heading: true },
        { label: '<b>bold</b>', hint: '⌘B', icon: 'copy', run: () => window.ran.push(['copy', !!document.getElementById('floating-menu')]) },
        { sep: true },
        { label: 'Checked', checked: true, run: () => window.ran.push('checked') },
        { label: 'Delete', danger: true, run: () => window.ran.push('delete') },
        { label: 'No action' },
      ]);
      const m = document.getElementById('floating-menu');
      return {
        role: m.getAttribute('role'),
        cls: m.className,
        kinds: [...m.children].map((c) => c.className),
        markup: m.querySelectorAll('b').length,
        label: m.children[1].querySelector('.menu-label').textContent,
        icons: [...m.querySelectorAll('.menu-item')].map((b) => b.querySelector('svg.ic') ? 'svg' : '-'),
        focused: document.activeElement.textContent,
      };
    }, label);
    const first = await openOne('one');
    assert.deepEqual(first, {
      role: 'menu',
      cls: 'menu',
      kinds: ['menu-heading', 'menu-item', 'menu-sep', 'menu-item checked', 'menu-item menu-danger', 'menu-heading'],
      markup: 0,
      label: '<b>bold</b>',
      icons: ['svg', 'svg', '-'],
      focused: '<b>bold</b>⌘B',
    });
    await openOne('two');
    assert.equal(await page.locator('#floating-menu').count(), 1);
    assert.equal(await page.textContent('#floating-menu .menu-heading'), 'Heading two');

    // A press on a heading keeps the menu open and the focus where it was (once the menu listens to
    // presses, one turn after it opened).
    await pageTurn(page);
    await page.click('#floating-menu .menu-heading');
    assert.equal(await page.locator('#floating-menu').count(), 1);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), '<b>bold</b>⌘B');
    // Arrow keys move between the items.
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Checked');

    // An item closes the menu before its action runs.
    await page.click('#floating-menu .menu-item >> nth=0');
    assert.deepEqual(await page.evaluate(() => window.ran), [['copy', false]]);
    assert.equal(await page.locator('#floating-menu').count(), 0);

    // A press outside, Escape, a resize and a scroll elsewhere close it; a scroll inside does not.
    for (const how of ['outside', 'escape', 'resize', 'scroll-out', 'scroll-in']) {
      await openOne(how);
      await pageTurn(page);
      if (how === 'outside') await page.mouse.click(900, 600);
      if (how === 'escape') await pressHandled(page, 'Escape');
      if (how === 'resize') {
        await page.setViewportSize({ width: 990, height: 690 });
        await frames(page); // the resize event is dispatched with the next frame
      }
      if (how === 'scroll-out') await page.evaluate(() => document.dispatchEvent(new Event('scroll')));
      if (how === 'scroll-in') await page.evaluate(() => document.getElementById('floating-menu').dispatchEvent(new Event('scroll')));
      assert.equal(await page.locator('#floating-menu').count(), how === 'scroll-in' ? 1 : 0, how);
    }
  } finally {
    await context.close();
  }
});

test('a menu inside an open dialog works, and Escape closes only the menu', async () => {
  const { context, page } = await open();
  try {
    await page.evaluate(() => {
      window.ran = [];
      const body = document.createElement('div');
      const btn = document.createElement('button');
      btn.id = 'opener';
      btn.textContent = 'open menu';
      btn.addEventListener('click', () => window.overlay.openMenu(btn, [{ label: 'Pick', run: () => window.ran.push('pick') }]));
      body.appendChild(btn);
      window.overlay.openDialog({ title: 'with menu', bodyNode: body, onClose: () => window.ran.push('dialog closed') });
    });
    await page.click('#opener');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#floating-menu').count(), 0);
    assert.equal(await page.locator('dialog[open]').count(), 1);
    await page.click('#opener');
    await page.click('#floating-menu .menu-item');
    assert.deepEqual(await page.evaluate(() => window.ran), ['pick']);
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => window.ran), ['pick', 'dialog closed']);
  } finally {
    await context.close();
  }
});

test('toasts: a second one replays the entrance and keeps its full time', async () => {
  const { context, page } = await open();
  try {
    // The page's clock stands still; only runFor moves it.
    await page.clock.install();
    await pauseClock(page);
    const shown = () => page.evaluate(() => document.getElementById('toast').classList.contains('show'));
    const a = await page.evaluate(() => {
      const host = document.getElementById('toast');
      window.toastMod.toast('<b>first</b>', 300);
      return [host.textContent, host.classList.contains('show'), host.children.length];
    });
    await page.clock.runFor(200);
    // The class values before each change while the second toast starts: it is taken off, then put back.
    const before = await page.evaluate(async () => {
      const host = document.getElementById('toast');
      const seen = [];
      const mo = new MutationObserver((ms) => ms.forEach((m) => seen.push(/\bshow\b/.test(m.oldValue || ''))));
      mo.observe(host, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });
      window.toastMod.toast('second', 300);
      await Promise.resolve(); // the observer's records are delivered before this
      mo.disconnect();
      return seen;
    });
    await page.clock.runFor(200); // 400 ms after the first: its timer must not hide the second
    const b = [await page.textContent('#toast'), await shown()];
    await page.clock.runFor(200); // 400 ms after the second
    const c = await shown();
    await page.evaluate(() => window.toastMod.toast('default'));
    await page.clock.runFor(1800);
    const d = await shown();
    await page.clock.runFor(350);
    const e = await shown();
    const live = await page.evaluate(() => [document.getElementById('toast').getAttribute('role'), document.getElementById('toast').getAttribute('aria-live')]);
    const r = { a, before, b, c, d, e, live };
    assert.deepEqual(r.a, ['<b>first</b>', true, 0]);
    assert.deepEqual(r.before, [true, false]);
    assert.deepEqual(r.b, ['second', true]);
    assert.equal(r.c, false);
    assert.equal(r.d, true);
    assert.equal(r.e, false);
    assert.deepEqual(r.live, ['status', 'polite']);

    // Without a host nothing happens; a host put back later is found again.
    const again = await page.evaluate(() => {
      const host = document.getElementById('toast');
      host.remove();
      window.toastMod.toast('nowhere');
      const fresh = document.createElement('div');
      fresh.id = 'toast';
      document.body.appendChild(fresh);
      window.toastMod.toast('back');
      return [host.textContent, fresh.textContent];
    });
    assert.deepEqual(again, ['default', 'back']);
  } finally {
    await context.close();
  }
});

test('icons: line drawings in the current colour; unknown names draw the tag', async () => {
  const { context, page } = await open();
  try {
    const r = await page.evaluate(() => {
      const { icon, ICON_NAMES, CATEGORY_ICON } = window.icons;
      const host = document.createElement('div');
      const out = {};
      for (const n of [...ICON_NAMES, 'no-such-icon']) {
        host.innerHTML = icon(n, 'big');
        const s = host.firstElementChild;
        out[n] = [s.getAttribute('class'), s.getAttribute('viewBox'), s.getAttribute('fill'), s.getAttribute('stroke'),
          s.getAttribute('stroke-width'), s.getAttribute('stroke-linecap'), s.getAttribute('stroke-linejoin'), s.innerHTML];
      }
      return { out, names: ICON_NAMES, cats: CATEGORY_ICON };
    });
    for (const [n, [cls, vb, fill, stroke, sw, cap, join, body]] of Object.entries(r.out)) {
      assert.deepEqual([cls, vb, fill, stroke, sw, cap, join], ['ic big', '0 0 24 24', 'none', 'currentColor', '1.7', 'round', 'round'], n);
      assert.ok(body.length > 10, n);
    }
    assert.equal(r.out['no-such-icon'][7], r.out.tag[7]);
    assert.equal(r.out.caretDn[7], r.out.caretDown[7]);
    assert.equal(r.out.close[7], r.out.x[7]);
    for (const n of ['book', 'bookOpen', 'plus', 'gear', 'upload', 'download', 'search', 'edit', 'save', 'refresh', 'trash',
      'clock', 'token', 'caret', 'caretLeft', 'menu', 'folder', 'folderPlus', 'file', 'alert', 'info', 'copy', 'check',
      'pause', 'play', 'shard', 'abc', 'ab', 'code', 'box', 'user', 'bulb', 'star', 'chart', 'globe', 'key', 'database', 'text']) {
      assert.ok(r.names.includes(n), n);
    }
    assert.deepEqual(r.cats, { term: 'tag', word: 'abc', abbr: 'ab', code: 'code', product: 'box', person: 'user', concept: 'bulb', passage: 'text', custom: 'star' });
  } finally {
    await context.close();
  }
});
