// Redraws of the desktop page in chromium (browser storage) that keep what still shows the same: the
// sidebar, the entry view, the composer and the top bar. Whatever changed in place since the last redraw (entries edited
// without a save, the list itself, categories, language, theme, selection, open sections and groups),
// what a redraw keeps must equal a drawing from scratch; and a redraw changes only what changed (a new
// selection in a large open section replaces one row and moves the mark, nothing else is touched).
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openSeeded, pageErrors, K, entryRecord } from '../lib/page-suite.mjs';

const suite = await startSuite();
const { page } = await suite.newPage();

const DAY = 86400000;

// A fresh page on `terms` with `ui`; the app's module as window.app.
async function open(terms, ui) {
  await openSeeded(page, suite, {
    seed: {
      [K.terms]: terms,
      [K.config]: { keyMode: 'proxy', relayUrl: '', deviceId: 'dev-redraw', language: 'zh', theme: 'light' },
      [K.ui]: { seenSetup: true, ...ui },
    },
  });
  await page.waitForFunction(() => !!document.querySelector('#sidebar .cat'));
  await page.evaluate(async () => {
    window.app = await import('/js/app.js');
  });
}

test('whatever changed in place, what a redraw keeps equals a drawing from scratch', async () => {
  const now = Date.now();
  const terms = Array.from({ length: 48 }, (_, i) => entryRecord('e' + i, 'T' + i, ['term', 'word', 'concept', 'lost-cat'][i % 4], { 定义: 'x' }, {
    updatedAt: new Date(now - [0, 2, 9, 40, 400][i % 5] * DAY).toISOString(),
    viewCount: i % 3,
    error: i % 13 === 0 ? 'parse' : null,
  }));
  await open(terms, { expanded: { term: true, word: true, 'lost-cat': true }, selectedId: 'e4', composerCategory: 'term' });
  const since = page.consoleLines.length;
  // The composer holds typed text: one name taken in its category, one not yet.
  await page.evaluate(() => {
    const input = document.getElementById('composer-input');
    input.value = 'T8\nTyped';
    input.dispatchEvent(new Event('input'));
  });

  // Each case changes the state in place (no save) and redraws; `selected` is then checked for its mark.
  const cases = [
    ['nothing changed', () => {}],
    ['an entry renamed', (s) => { s.terms.find((e) => e.id === 'e4').term = 'Renamed'; }],
    ['the open entry\'s text edited', (s) => {
      const e = s.terms.find((x) => x.id === 'e4');
      e.fields.定义 = e.versions.zh.定义 = '提到 T12 和 **T16**。';
    }],
    ['a name the open entry mentions changed', (s) => { s.terms.find((e) => e.id === 'e12').term = 'Twelve'; }],
    ['the reading scale', (s) => { s.config.fontScale = 4; }],
    ['a job streaming into the open entry', (s) => {
      s.job = { id: 'j1', items: [{ status: 'running', termId: 'e4', term: 'Elsewhere', categoryId: 'term' }] };
    }],
    ['the job gone', (s) => { s.job = null; }],
    ['the open entry\'s category renamed', (s) => { s.categories.find((c) => c.id === 'term').zh = '术语二'; }],
    ['the interface in English, where the entry has no version', () => window.app.setLanguage('en')],
    ['the open entry being translated', (s) => { s.ui.translating = 'e4'; }],
    ['its translation done', (s) => { s.ui.translating = null; }],
    ['the interface in Chinese again', () => window.app.setLanguage('zh')],
    // Histories of more than one redraw: what the first redraw kept must not outlive the second.
    ['renamed, redrawn, then the old name given back while an entry is added', (s) => {
      s.terms.find((e) => e.id === 'e8').term = 'Eight';
      window.app.render();
      s.terms.find((e) => e.id === 'e8').term = 'T8';
      s.terms.push({ ...s.terms[1], id: 'n0', term: 'Added' });
    }],
    ['viewed, redrawn, then changed now while the selection moves', (s) => {
      const e = s.terms.find((x) => x.id === 'e12');
      e.viewCount += 1;
      window.app.render();
      e.updatedAt = new Date().toISOString();
      s.ui.selectedId = 'e12';
    }, 'e12'],
    ['selected, redrawn, selected back', (s) => {
      s.ui.selectedId = 'e40';
      window.app.render();
      s.ui.selectedId = 'e4';
    }, 'e4'],
    ['an entry viewed', (s) => { s.terms.find((e) => e.id === 'e8').viewCount += 3; }],
    ['an entry failed', (s) => { s.terms.find((e) => e.id === 'e12').error = 'parse'; }],
    ['an entry failing no more', (s) => { s.terms.find((e) => e.id === 'e0').error = null; }],
    ['an entry changed now (another group, another place)', (s) => { s.terms.find((e) => e.id === 'e16').updatedAt = new Date().toISOString(); }],
    ['an entry moved to another category', (s) => { s.terms.find((e) => e.id === 'e20').categoryId = 'word'; }],
    ['an entry moved to a closed category', (s) => { s.terms.find((e) => e.id === 'e24').categoryId = 'concept'; }],
    ['an entry given another id', (s) => { s.terms.find((e) => e.id === 'e28').id = 'e28b'; }],
    ['an entry replaced by a renamed copy', (s) => { const i = s.terms.findIndex((e) => e.id === 'e32'); s.terms[i] = { ...s.terms[i], term: 'Copy' }; }],
    ['an entry removed', (s) => { s.terms.splice(s.terms.findIndex((e) => e.id === 'e36'), 1); }],
    ['an entry added', (s) => { s.terms.unshift({ ...s.terms[0], id: 'n1', term: 'Newest', categoryId: 'term', updatedAt: new Date().toISOString() }); }],
    ['the list reversed', (s) => { s.terms.reverse(); }],
    ['renamed and viewed while another is removed', (s) => {
      s.terms.splice(0, 1);
      const e = s.terms.find((x) => x.categoryId === 'term');
      e.term = 'Both';
      e.viewCount += 1;
    }],
    ['the selection moved within an open section', (s) => { s.ui.selectedId = 'e40'; }, 'e40'],
    ['the selection moved into a closed section', (s) => { s.ui.selectedId = 'e2'; }, 'e2'],
    ['the selection moved into an unknown category', (s) => { s.ui.selectedId = 'e3'; }, 'e3'],
    ['the selection moved into a group the user closed', (s) => {
      s.ui.collapsedGroups = { 'term:older': true, 'word:older': true };
      s.ui.selectedId = s.terms.find((e) => e.categoryId === 'term' && e.id !== 'e4' && Date.now() - Date.parse(e.updatedAt) > 300 * 86400000).id;
    }, 'older-term'],
    ['the selection left that group', (s) => { s.ui.selectedId = 'e40'; }, 'e40'],
    ['the selection renamed and viewed', (s) => { const e = s.terms.find((x) => x.id === 'e40'); e.term = 'Picked'; e.viewCount += 1; }, 'e40'],
    ['nothing selected', (s) => { s.ui.selectedId = null; }],
    ['a group opened again', (s) => { s.ui.collapsedGroups = {}; }],
    ['a section closed', (s) => { s.ui.expanded = { word: true, 'lost-cat': true }; }],
    ['a section opened', (s) => { s.ui.expanded = { term: true, word: true, concept: true }; }],
    ['a category renamed', (s) => { s.categories.find((c) => c.id === 'term').zh = '术语改'; }],
    ['the composer in another category', (s) => { s.ui.composerCategory = 'word'; }],
    ['a name taken in the composer\'s category', (s) => { s.terms.find((e) => e.categoryId === 'word').term = 'Typed'; }],
    ['the composer back in its category', (s) => { s.ui.composerCategory = 'term'; }],
    ['the language', () => window.app.setLanguage('en')],
    ['the theme', () => window.app.setTheme('dark')],
    ['the language again', () => window.app.setLanguage('zh')],
  ];
  const results = await page.evaluate((cases) => {
    const { state, render } = window.app;
    // Everything the three views show, the row keys aside.
    const look = () => ({
      sidebar: document.getElementById('sidebar').innerHTML.replace(/ data-nav="[^"]*"/g, ''),
      result: document.getElementById('result').innerHTML,
      composer: document.getElementById('composer').innerHTML,
      typed: document.getElementById('composer-input').value,
      topbar: ['brand-slogan', 'search', 'combo-cat', 'combo-cat-name', 'search-clear']
        .map((id) => document.getElementById(id).outerHTML).join('\n'),
    });
    const out = [];
    for (const [name, src, selected] of cases) {
      (0, eval)('(' + src + ')')(state);
      render();
      const kept = look();
      const marked = [...document.querySelectorAll('#sidebar .item.active')].map((r) => r.dataset.id);
      const holding = [...document.querySelectorAll('#sidebar .cat.has-active')].map((c) => c.dataset.cat);
      // New sidebar, entry and composer elements draw everything anew (the typed text goes along).
      for (const [id, deep] of [['sidebar', false], ['result', false], ['composer', true]]) {
        const old = document.getElementById(id);
        old.replaceWith(old.cloneNode(deep));
      }
      // The top bar's elements are the page's own: scribbled over, a redraw writes them again.
      document.getElementById('brand-slogan').textContent = '';
      document.getElementById('combo-cat-name').textContent = '';
      document.getElementById('search').placeholder = '';
      render();
      const scratch = look();
      const sel = state.ui.selectedId;
      const entry = state.terms.find((e) => e.id === sel);
      out.push({
        name,
        same: Object.keys(kept).filter((k) => kept[k] !== scratch[k]),
        selected: selected === 'older-term' ? (entry ? 'older-term' : null) : selected ?? null,
        sel,
        marked,
        holding,
        entryCat: entry ? entry.categoryId : null,
        shownRow: !!document.querySelector(`#sidebar .item[data-id="${CSS.escape(String(sel))}"]`),
      });
    }
    return out;
  }, cases.map(([name, fn, selected]) => [name, String(fn), selected]));

  for (const r of results) {
    assert.deepEqual(r.same, [], `${r.name}: the kept drawing differs from one from scratch in ${r.same.join(', ')}`);
    if (r.selected) {
      // The selected entry's row has the mark, alone, and its section says it holds it.
      assert.deepEqual(r.marked, r.shownRow ? [r.sel] : [], `${r.name}: marked rows`);
      assert.deepEqual(r.holding, [r.entryCat], `${r.name}: sections holding the selection`);
    }
  }
  const byName = Object.fromEntries(results.map((r) => [r.name, r]));
  assert.equal(byName['the selection moved within an open section'].shownRow, true);
  assert.equal(byName['the selection moved into a group the user closed'].shownRow, true, 'a closed group opens for the selected entry');
  assert.deepEqual(byName['nothing selected'].marked, []);

  // The texts in place: a renamed entry shows its new name, a view its count, the composer its new duplicate.
  const shown = await page.evaluate(() => ({
    rows: [...document.querySelectorAll('#sidebar .item .t')].map((t) => t.textContent),
    chips: [...document.querySelectorAll('#composer .chip')].map((c) => [c.textContent, c.classList.contains('dup')]),
  }));
  for (const name of ['Renamed', 'Copy', 'Newest', 'Both', 'Picked']) assert.ok(shown.rows.includes(name), `${name} is shown`);
  assert.ok(!shown.rows.includes('T4') && !shown.rows.includes('T40'), 'no old name is shown');
  assert.deepEqual(shown.chips, [['T8', true], ['Typed', false]]);
  assert.deepEqual(pageErrors(page, since), []);
});

test('random histories of in-place changes, each redrawn step by step, end where a drawing from scratch does', async () => {
  const now = Date.now();
  const terms = Array.from({ length: 60 }, (_, i) => entryRecord('e' + i, 'T' + i, ['term', 'word', 'concept', 'lost-cat'][i % 4], { 定义: 'x' }, {
    updatedAt: new Date(now - [0, 2, 9, 40, 400][i % 5] * DAY).toISOString(),
    viewCount: i % 3,
  }));
  await open(terms, { expanded: { term: true, word: true, 'lost-cat': true } });
  const since = page.consoleLines.length;
  const mismatches = await page.evaluate(() => {
    const { state, render } = window.app;
    let seed = 11;
    const rnd = (n) => (seed = (seed * 48271) % 2147483647) % n;
    const pick = () => state.terms[rnd(state.terms.length)];
    const cats = ['term', 'word', 'concept', 'lost-cat', 'abbr'];
    let made = 0;
    const ops = [
      () => { pick().term = 'R' + rnd(40); },
      () => { pick().viewCount += 1; },
      () => { const e = pick(); e.error = e.error ? null : 'parse'; },
      () => { pick().updatedAt = new Date(Date.now() - rnd(3) * 9 * 86400000).toISOString(); },
      () => { pick().categoryId = cats[rnd(cats.length)]; },
      () => { if (state.terms.length > 20) state.terms.splice(rnd(state.terms.length), 1); },
      () => { state.terms.splice(rnd(state.terms.length), 0, { ...pick(), id: 'n' + made++, term: 'N' + rnd(40) }); },
      () => { const i = rnd(state.terms.length); const j = rnd(state.terms.length); [state.terms[i], state.terms[j]] = [state.terms[j], state.terms[i]]; },
      () => { state.ui.selectedId = rnd(5) ? pick().id : null; },
      () => { const c = cats[rnd(cats.length)]; state.ui.expanded = { ...state.ui.expanded, [c]: !state.ui.expanded[c] }; },
      () => { const g = cats[rnd(cats.length)] + ':' + ['today', 'week', 'month', 'older'][rnd(4)]; state.ui.collapsedGroups = { ...state.ui.collapsedGroups, [g]: !state.ui.collapsedGroups?.[g] }; },
    ];
    const clean = (html) => html.replace(/ data-nav="[^"]*"/g, '');
    const out = [];
    for (let run = 0; run < 40; run++) {
      const steps = 2 + rnd(5);
      const done = [];
      for (let k = 0; k < steps; k++) {
        const op = rnd(ops.length);
        ops[op]();
        done.push(op);
        render();
      }
      const kept = clean(document.getElementById('sidebar').innerHTML);
      const old = document.getElementById('sidebar');
      const fresh = old.cloneNode(false);
      old.replaceWith(fresh);
      render();
      if (kept !== clean(fresh.innerHTML)) out.push({ run, ops: done });
    }
    return out;
  });
  assert.deepEqual(mismatches, []);
  assert.deepEqual(pageErrors(page, since), []);
});

test('a redraw changes only what changed: one row and the mark for a new selection, nothing anywhere for no change', async () => {
  const now = Date.now();
  const terms = Array.from({ length: 400 }, (_, i) => entryRecord('e' + i, 'T' + i, i % 2 ? 'term' : 'word', { 定义: 'x' }, {
    updatedAt: new Date(now - (i % 7) * DAY).toISOString(),
  }));
  await open(terms, { expanded: { term: true, word: true }, selectedId: 'e1' });
  const since = page.consoleLines.length;
  const r = await page.evaluate(() => {
    const { state, render, select } = window.app;
    const rows = () => [...document.querySelectorAll('#sidebar .item')];
    const watched = ['sidebar', 'result', 'composer', 'brand', 'combo-cat', 'search'].map((id) => document.getElementById(id));
    const records = [];
    const observer = new MutationObserver((list) => records.push(...list));
    for (const node of watched) observer.observe(node, { subtree: true, childList: true, attributes: true, characterData: true });
    const changes = () => {
      records.push(...observer.takeRecords());
      const where = records.map((m) => {
        const node = m.target.nodeType === 1 ? m.target : m.target.parentElement;
        return node.closest('#composer') ? 'composer' : node.closest('#result') ? 'entry' : node.closest('.sidebar-foot') ? 'foot'
          : node.closest('#sidebar') ? 'sidebar' : 'top bar';
      });
      records.length = 0;
      return where;
    };

    // A first redraw takes up whatever start-up wrote after its own (the storage meter); the second is idle.
    render();
    changes();
    render();
    const idle = changes();

    const before = rows();
    const viewedBefore = before.findIndex((n) => n.dataset.id === 'e3');
    select('e3');
    const after = rows();
    // The storage meter follows the store's writes of the opening, the entry view shows the opened entry;
    // everything else is counted.
    const touched = changes().filter((w) => w !== 'foot' && w !== 'entry');
    const replaced = after.map((n, i) => (n === before[i] ? null : n.dataset.id)).filter(Boolean);

    // The mark alone moves within the section: the row that had it and the one that gets it.
    const before2 = rows();
    state.ui.selectedId = 'e5';
    render();
    const moved = rows().filter((n, i) => n !== before2[i]).length;
    const markOnly = changes().filter((w) => w !== 'foot' && w !== 'entry');
    observer.disconnect();
    return {
      idle, touched, replaced, moved, markOnly,
      same: before.length === after.length,
      at: after.findIndex((n) => n.dataset.id === 'e3') === viewedBefore,
      marked: rows().filter((n) => n.classList.contains('active')).map((n) => n.dataset.id),
      views: after[viewedBefore].querySelector('.m').textContent,
    };
  });
  assert.deepEqual(r.idle, [], 'a redraw with nothing changed changes nothing in the sidebar, the entry view, the composer or the top bar');
  assert.equal(r.same, true);
  assert.deepEqual(r.replaced, ['e3'], 'only the opened entry (its view counted) has a new row');
  assert.equal(r.at, true, 'in its old place');
  assert.match(r.views, / · 共 1 次$/);
  // The new row in place of the old one (one record), the mark off the old selection (one).
  assert.deepEqual(r.touched.sort(), ['sidebar', 'sidebar']);
  assert.equal(r.moved, 0, 'moving the mark keeps every row');
  assert.deepEqual(r.markOnly, ['sidebar', 'sidebar']);
  assert.deepEqual(r.marked, ['e5']);
  assert.deepEqual(pageErrors(page, since), []);
});
