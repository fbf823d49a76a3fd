// The home panel on the real desktop page in chromium (browser storage), with the page's clock fixed at
// Sunday 10 March 2024, 10:00 UTC (18:00 in the page's zone, Asia/Shanghai): the empty library, a small
// and a full one, the English interface, the count-up on an injected frame clock and with reduced motion,
// the brand button and the import button.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openSeeded } from '../lib/page-suite.mjs';

const K = { terms: 'glossary_terms_v1', config: 'glossary_config_v1', ui: 'glossary_ui_v1', articles: 'glossary_articles_v1' };
const NOW = new Date('2024-03-10T10:00:00.000Z');

let n = 0;
const entry = (createdAt, categoryId = 'term', versions = null) => {
  n += 1;
  const zh = { 定义: `定义 ${n}` };
  return {
    id: 'e' + n, term: 'T' + n, categoryId, lang: 'zh', fields: zh, versions: versions || { zh },
    versionMeta: {}, tags: [], pinned: false, createdAt, updatedAt: createdAt, lastViewedAt: null, viewCount: 0,
  };
};
const both = (i) => ({ zh: { 定义: 'x' + i }, en: { Definition: 'y' + i } });
const at = (date) => `${date}T08:00:00.000Z`;

// Ten entries: 4 to 10 March hold 1, 0, 1, 0, 1, 2, 3; one more on 3 March and one in February.
const TEN = [
  entry(at('2024-03-10'), 'term', both(1)), entry(at('2024-03-10'), 'word'), entry(at('2024-03-10'), 'code'),
  entry(at('2024-03-09')), entry(at('2024-03-09'), 'word', both(2)),
  entry(at('2024-03-08')), entry(at('2024-03-06')), entry(at('2024-03-04')),
  entry(at('2024-03-03')), entry(at('2024-02-01')),
];
const FULL = Array.from({ length: 200 }, (_, i) => entry(at(i < 120 ? '2024-03-10' : '2024-03-09'), i % 2 ? 'term' : 'abbr', i < 30 ? both(i) : null));

const suite = await startSuite();

async function openPage({ terms = [], config = {}, articles = null, reducedMotion = 'no-preference' } = {}) {
  const { context, page } = await suite.newPage({ timezoneId: 'Asia/Shanghai', reducedMotion });
  await page.clock.setFixedTime(NOW);
  const seed = {
    [K.terms]: terms,
    [K.config]: { keyMode: 'proxy', relayUrl: '', deviceId: 'dev-home', language: 'zh', theme: 'light', ...config },
    [K.ui]: { seenSetup: true },
  };
  if (articles) seed[K.articles] = articles;
  await openSeeded(page, suite, { seed });
  await page.waitForSelector('#result .home');
  await page.evaluate(async () => {
    window.app = await import('/js/app.js');
    window.homeMod = await import('/js/ui/home.js');
    window.mottos = await import('/js/core/mottos.js');
  });
  const errors = () => page.consoleLines.filter((l) => /pageerror|render error/.test(l));
  return { context, page, errors };
}

// Everything the panel shows, read from the page once the numbers have stopped.
async function readPanel(page) {
  await page.waitForFunction(() => {
    const p = document.querySelector('#result .home');
    return p && p.counters.every((c) => c.node.textContent === String(c.target));
  });
  return page.evaluate(() => {
    const p = document.querySelector('#result .home');
    const q = (s) => p.querySelector(s);
    const svg = q('.home-nest svg');
    const twigs = [...svg.querySelectorAll('path.tw')];
    return {
      heading: [q('h1').className, q('h1').textContent],
      nestClass: svg.getAttribute('class'),
      twigs: twigs.length,
      shown: twigs.filter((t) => getComputedStyle(t).display !== 'none').length,
      offShown: twigs.filter((t) => t.classList.contains('off') && getComputedStyle(t).display !== 'none').length,
      eggs: svg.querySelectorAll('ellipse.egg').length,
      big: [...q('.home-big').children].map((c) => c.textContent),
      sub: q('.home-sub').textContent,
      stats: [...p.querySelectorAll('.home-stat')].map((s) => [s.classList.contains('accent'), ...[...s.children].map((c) => c.textContent)]),
      weekTitle: q('.home-week').firstElementChild.textContent,
      bars: [...p.querySelectorAll('.home-bar')].map((b) => ({
        zero: b.classList.contains('zero'),
        title: b.title,
        height: b.querySelector('.fill').style.height,
        o: b.querySelector('.fill').style.getPropertyValue('--o'),
        px: b.querySelector('.fill').getBoundingClientRect().height,
        label: b.lastElementChild.textContent,
      })),
      quote: [...q('.home-quote').childNodes].map((c) => [c.textContent, c.getAttribute && c.getAttribute('aria-hidden')]),
      cta: q('.home-cta').textContent,
    };
  });
}

test('an empty library: no twig, zeros written at once, the empty line, seven zero bars', async () => {
  const { context, page, errors } = await openPage();
  // The targets are all 0, so nothing waits for a frame.
  const atOnce = await page.evaluate(() => {
    window.app.render();
    return [...document.querySelectorAll('#result .home-big > :first-child, #result .home-stat > :first-child')].map((e) => e.textContent);
  });
  assert.deepEqual(atOnce, ['0', '0', '0', '0', '0']);
  const r = await readPanel(page);
  assert.deepEqual(r.heading, ['sr-only', '我的词库']);
  assert.equal(r.nestClass, 'nest nest-lv0');
  assert.deepEqual([r.twigs, r.shown, r.eggs], [69, 0, 0]);
  assert.deepEqual(r.big, ['0', '个词']);
  assert.equal(r.sub, '还是空的。写下第一个词，巢就开始长了。');
  assert.deepEqual(r.stats, [[false, '0', '已用分类'], [true, '0', '本周新增'], [false, '0', '连续天数'], [false, '0', '已翻译']]);
  assert.equal(r.weekTitle, '最近 7 天');
  assert.deepEqual(r.bars.map((b) => [b.zero, b.height, b.title]), [
    [true, '0%', '2024-03-04 · 0 个词'], [true, '0%', '2024-03-05 · 0 个词'], [true, '0%', '2024-03-06 · 0 个词'],
    [true, '0%', '2024-03-07 · 0 个词'], [true, '0%', '2024-03-08 · 0 个词'], [true, '0%', '2024-03-09 · 0 个词'],
    [true, '0%', '2024-03-10 · 0 个词'],
  ]);
  assert.ok(r.bars.every((b) => b.px === 2), 'each empty day is drawn as a thin line');
  assert.deepEqual(r.bars.map((b) => b.label), ['周一', '周二', '周三', '周四', '周五', '周六', '周日']);
  // 10 March is day 70 of 2024: motto 70 mod 30 = 10.
  const motto = await page.evaluate(() => window.mottos.MOTTOS[10].zh);
  assert.deepEqual(r.quote, [['❝', 'true'], [motto, null], ['❞', 'true']]);
  assert.equal(r.cta, '从文章导入');
  assert.deepEqual(errors(), []);
  await context.close();
});

test('ten and two hundred entries: the nest level, the shown twigs and eggs, the figures and bars', async () => {
  {
    const { context, page, errors } = await openPage({ terms: TEN });
    const r = await readPanel(page);
    assert.equal(r.nestClass, 'nest nest-lv2');
    assert.deepEqual([r.twigs, r.shown, r.offShown, r.eggs], [69, 23, 0, 0]);
    assert.deepEqual(r.big, ['10', '个词']);
    assert.equal(r.sub, '本周 +8 · 连续 3 天');
    assert.deepEqual(r.stats.map((s) => s[1]), ['3', '8', '3', '2']);
    assert.deepEqual(r.bars.map((b) => [b.zero, b.height, b.o]), [
      [false, '33%', '0.53'], [true, '0%', ''], [false, '33%', '0.53'], [true, '0%', ''],
      [false, '33%', '0.53'], [false, '67%', '0.73'], [false, '100%', '0.92'],
    ]);
    assert.deepEqual(r.bars.map((b) => b.title.split(' · ')[1]), ['1 个词', '0 个词', '1 个词', '0 个词', '1 个词', '2 个词', '3 个词']);
    const full = r.bars[6];
    assert.equal(full.px, 64, 'the fullest day fills its track');
    assert.deepEqual(errors(), []);
    await context.close();
  }
  {
    const { context, page, errors } = await openPage({ terms: FULL });
    const r = await readPanel(page);
    assert.equal(r.nestClass, 'nest nest-lv5');
    assert.deepEqual([r.twigs, r.shown, r.eggs], [69, 69, 2]);
    assert.deepEqual(r.big, ['200', '个词']);
    assert.equal(r.sub, '本周 +200 · 连续 2 天');
    assert.deepEqual(r.stats.map((s) => s[1]), ['2', '200', '2', '30']);
    assert.deepEqual(r.bars.slice(5).map((b) => [b.height, b.o]), [['67%', '0.73'], ['100%', '0.92']]);
    // Twigs and eggs carry the accent colour, the eggs drawn after every twig.
    const look = await page.evaluate(() => {
      const svg = document.querySelector('#result .home-nest svg');
      const tw = svg.querySelector('path.tw');
      const egg = svg.querySelector('ellipse.egg');
      const accent = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
      return { accent, stroke: getComputedStyle(tw).stroke, fill: getComputedStyle(tw).fill, cap: getComputedStyle(tw).strokeLinecap, eggStroke: getComputedStyle(egg).stroke, last: svg.lastElementChild.firstElementChild?.getAttribute('class') };
    });
    assert.equal(look.stroke, 'rgb(188, 63, 40)');
    assert.equal(look.eggStroke, 'rgb(188, 63, 40)');
    assert.deepEqual([look.fill, look.cap, look.last], ['none', 'round', 'egg']);
    assert.deepEqual(errors(), []);
    await context.close();
  }
});

test('in English: the English texts, motto and weekday names, and the number of stored articles', async () => {
  const articles = [1, 2].map((i) => ({ id: 'a' + i, title: 'Article ' + i, text: 'Some text ' + i, createdAt: NOW.toISOString(), updatedAt: NOW.toISOString() }));
  const { context, page, errors } = await openPage({ terms: TEN, config: { language: 'en' }, articles });
  const r = await readPanel(page);
  assert.deepEqual(r.heading, ['sr-only', 'My dictionary']);
  assert.deepEqual(r.big, ['10', 'terms']);
  assert.equal(r.sub, '+8 this week · 3-day streak');
  assert.deepEqual(r.stats.map((s) => s[2]), ['Categories used', 'This week', 'Day streak', 'Translated']);
  assert.equal(r.weekTitle, 'Last 7 days');
  assert.deepEqual(r.bars.map((b) => b.label), ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']);
  assert.equal(r.bars[6].title, '2024-03-10 · 3 terms');
  assert.equal(r.quote[1][0], await page.evaluate(() => window.mottos.MOTTOS[10].en));
  assert.equal(r.cta, 'Import an article (2 saved)');
  // Back in Chinese the Chinese motto shows.
  await page.evaluate(() => window.app.setLanguage('zh'));
  assert.equal(await page.textContent('#result .home-quote-text'), await page.evaluate(() => window.mottos.MOTTOS[10].zh));
  assert.equal(await page.textContent('#result .home-cta'), '从文章导入（已有 2 篇）');
  assert.deepEqual(errors(), []);
  await context.close();
});

test('counting up: on an injected frame clock over 850 ms with the cubic ease; at once with reduced motion', async () => {
  {
    const { context, page, errors } = await openPage({ terms: FULL });
    const seen = await page.evaluate(() => {
      const frames = [];
      window.requestAnimationFrame = (cb) => frames.push(cb);
      const host = document.getElementById('result');
      host.replaceChildren(window.homeMod.buildHome());
      window.homeMod.animateHome(host);
      const read = () => [...host.querySelectorAll('.home-big > :first-child, .home-stat > :first-child')].map((e) => e.textContent);
      const out = { before: read(), queued: frames.length, steps: [] };
      for (const ts of [1000, 1425, 1637.5, 1850]) {
        const cb = frames.shift();
        if (!cb) break;
        cb(ts);
        out.steps.push([ts, read(), frames.length]);
      }
      return out;
    });
    // Targets: total 200, categories 2, week 200, streak 2, bilingual 30.
    assert.deepEqual(seen.before, ['0', '0', '0', '0', '0']);
    assert.equal(seen.queued, 1, 'one frame asked for');
    assert.deepEqual(seen.steps, [
      [1000, ['0', '0', '0', '0', '0'], 1],
      [1425, ['175', '2', '175', '2', '26'], 1], // p = 0.5: 1 − 0.5³ = 0.875
      [1637.5, ['197', '2', '197', '2', '30'], 1], // p = 0.75: 0.984375
      [1850, ['200', '2', '200', '2', '30'], 0], // done: no further frame
    ]);
    assert.deepEqual(errors(), []);
    await context.close();
  }
  {
    const { context, page, errors } = await openPage({ terms: FULL, reducedMotion: 'reduce' });
    const atOnce = await page.evaluate(() => {
      window.app.render();
      return [...document.querySelectorAll('#result .home-big > :first-child, #result .home-stat > :first-child')].map((e) => e.textContent);
    });
    assert.deepEqual(atOnce, ['200', '2', '200', '2', '30']);
    const still = await page.evaluate(() => {
      const tw = document.querySelector('#result .nest .tw');
      return [getComputedStyle(document.querySelector('#result .nest')).animationName, getComputedStyle(tw).animationName, getComputedStyle(tw).strokeDashoffset];
    });
    assert.deepEqual(still, ['none', 'none', '0px'], 'no motion: the twigs stand drawn');
    assert.deepEqual(errors(), []);
    await context.close();
  }
});

test('the brand button goes home with one redraw per click; the import button opens the workbench', async () => {
  const { context, page, errors } = await openPage({ terms: TEN });
  await page.evaluate(() => {
    window.draws = 0;
    window.app.register(() => { window.draws += 1; });
    // A second wiring of the same action (as the top bar's will be) adds no second handler.
    window.homeMod.wireHomeButton();
  });
  await page.evaluate(() => window.app.select('e1'));
  await page.waitForSelector('#result .detail');
  await page.evaluate(() => {
    Object.assign(window.app.state.ui, { viewLang: 'en', activeArticleId: 'a1' });
    window.draws = 0;
  });
  await page.click('#brand');
  await page.waitForSelector('#result .home');
  const r = await page.evaluate(() => {
    const ui = window.app.state.ui;
    return { draws: window.draws, ui: [ui.selectedId, ui.view, ui.activeArticleId, ui.viewLang, ui.keyword], saved: JSON.parse(localStorage.getItem('glossary_ui_v1')).selectedId };
  });
  assert.deepEqual(r, { draws: 1, ui: [null, null, null, null, ''], saved: null });

  // A search or the workbench gives way to the home panel too.
  await page.fill('#search', 'T1');
  await page.evaluate(() => { window.app.state.ui.keyword = 'T1'; window.app.render(); });
  await page.waitForSelector('#result .search-view');
  await page.click('#brand');
  await page.waitForSelector('#result .home');
  assert.equal(await page.evaluate(() => window.app.state.ui.keyword), '');

  await page.click('#result .home-cta');
  await page.waitForFunction(() => window.app.state.ui.view === 'reader' && !document.getElementById('reader').hidden);
  assert.equal(await page.evaluate(() => document.getElementById('result').hidden), true);
  await page.click('#brand');
  await page.waitForSelector('#result .home');
  assert.equal(await page.evaluate(() => window.app.state.ui.view), null);
  assert.deepEqual(errors(), []);
  await context.close();
});
