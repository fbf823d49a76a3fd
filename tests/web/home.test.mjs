// The home panel's figures and drawing, and the motto of the day, under node with fixed clocks. Cases that
// depend on the local time zone run in a child process per zone (TZ set in its environment).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { WEB_DIR } from '../lib/env.mjs';

const url = (rel) => pathToFileURL(path.join(WEB_DIR, rel)).href;
const home = await import(url('js/ui/home.js'));
const { MOTTOS } = await import(url('js/core/mottos.js'));

const DAY = 24 * 60 * 60 * 1000;

// Runs `body` (a module body that prints one JSON value) in a node of its own with TZ = zone.
function inZone(zone, body) {
  const src = `const home = await import(${JSON.stringify(url('js/ui/home.js'))});\n` +
    `const mottos = await import(${JSON.stringify(url('js/core/mottos.js'))});\n` + body;
  const out = execFileSync(process.execPath, ['--input-type=module', '-e', src], {
    env: { ...process.env, TZ: zone },
    encoding: 'utf8',
  });
  return JSON.parse(out);
}

const entry = (createdAt, extra = {}) => ({ id: String(Math.random()), term: 't', categoryId: 'term', createdAt, ...extra });

test('nest levels and the twigs each level shows', () => {
  const cases = [
    [0, 0, 0], [1, 1, 8], [9, 1, 8], [10, 2, 23], [29, 2, 23], [30, 3, 41],
    [79, 3, 41], [80, 4, 57], [199, 4, 57], [200, 5, 69], [5000, 5, 69],
  ];
  for (const [total, level, shown] of cases) {
    assert.equal(home.nestLevel(total), level, `${total} entries`);
    const svg = home.nestMarkup(level);
    assert.match(svg, new RegExp(`^<svg class="nest nest-lv${level}" viewBox="0 0 120 112"`));
    const twigs = [...svg.matchAll(/<path class="tw( off)?" style="--i:(\d+)"/g)];
    assert.equal(twigs.length, 69, 'every twig is drawn');
    assert.deepEqual(twigs.map((m) => Number(m[2])), [...Array(69).keys()], 'in table order, indexed from 0');
    assert.equal(twigs.filter((m) => !m[1]).length, shown, `${total} entries show ${shown} twigs`);
    assert.ok(twigs.slice(0, shown).every((m) => !m[1]), 'the shown twigs are the first ones');
    assert.equal((svg.match(/class="egg"/g) || []).length, level === 5 ? 2 : 0, 'eggs only at level 5');
  }
});

test('the twig table: the base frame as given, every twig within the drawing area and its layer', () => {
  assert.deepEqual(home.TWIGS.slice(0, 8), [
    [12, 60, 60, 108, 108, 60, 2.62, 0.9],
    [17.5, 58, 60, 100.5, 102.5, 58, 2.22, 0.63],
    [23, 56, 60, 93, 97, 56, 2.13, 0.77],
    [17.5, 58, 33, 71.5, 54, 49, 1.86, 0.53],
    [12, 60, 6, 50, 11, 42, 2.3, 0.81],
    [60, 60, 60, 50, 60, 42, 1.98, 0.56],
    [108, 60, 114, 50, 109, 42, 2.3, 0.81],
    [60, 60, 87, 79, 108.5, 51, 1.98, 0.56],
  ]);
  // [first, last] twig (1-based), width range, opacity range.
  const layers = [[1, 8, 1.86, 2.62, 0.53, 0.9], [9, 23, 1.51, 1.97, 0.41, 0.72], [24, 41, 1.29, 1.8, 0.29, 0.63],
    [42, 57, 1.25, 1.65, 0.28, 0.52], [58, 69, 1.09, 1.38, 0.21, 0.38]];
  assert.equal(home.TWIGS.length, 69);
  for (const [a, b, w0, w1, o0, o1] of layers) {
    for (let n = a; n <= b; n++) {
      const [sx, sy, cx, cy, ex, ey, w, o] = home.TWIGS[n - 1];
      for (const x of [sx, cx, ex]) assert.ok(x >= 6 && x <= 114, `twig ${n}: x ${x}`);
      for (const y of [sy, cy, ey]) assert.ok(y >= 16 && y <= 108, `twig ${n}: y ${y}`);
      assert.ok(w >= w0 && w <= w1, `twig ${n}: width ${w} outside ${w0}..${w1}`);
      assert.ok(o >= o0 && o <= o1, `twig ${n}: opacity ${o} outside ${o0}..${o1}`);
    }
  }
  const svg = home.nestMarkup(5);
  assert.match(svg, /<g transform="rotate\(-8 53 67\)"><ellipse class="egg" cx="53" cy="67" rx="9.5" ry="12"\/><\/g>/);
  assert.match(svg, /<g transform="rotate\(10 68 69\)"><ellipse class="egg" cx="68" cy="69" rx="8.5" ry="11"\/><\/g>/);
  assert.ok(svg.indexOf('class="egg"') > svg.lastIndexOf('class="tw'), 'the eggs are drawn after the twigs');
});

test('twig offsets: from the index alone, within the jitter, identical in another process', () => {
  const frac = (x) => x - Math.floor(x);
  const offsets = home.TWIGS.map((_, i) => home.twigOffset(i));
  let negativeSines = 0;
  offsets.forEach(([dx, dy], i) => {
    for (const [k, d] of [[3 * i + 1, dx], [3 * i + 2, dy]]) {
      const raw = Math.sin(k * 127.1 + 311.7) * 43758.5453;
      if (raw < 0) negativeSines += 1;
      assert.equal(d, Math.round((frac(raw) * 2 - 1) * 1.4 * 100) / 100, `twig ${i}, k ${k}`);
      assert.ok(Math.abs(d) <= 1.4, `twig ${i}: ${d}`);
      assert.equal(Math.round(d * 100) / 100, d, 'two decimals');
    }
  });
  // With a signed remainder these would fall below −1.4.
  assert.ok(negativeSines > 10, 'the table meets negative values of the sine term');
  const svg = home.nestMarkup(3);
  assert.match(svg, new RegExp(`style="--i:0" d="M12 60 Q60 108 108 60" stroke-width="2.62" opacity="0.9" transform="translate\\(${offsets[0][0]} ${offsets[0][1]}\\)"`));
  const again = inZone('UTC', 'console.log(JSON.stringify({ o: home.TWIGS.map((_, i) => home.twigOffset(i)), svg: home.nestMarkup(5) }));');
  assert.deepEqual(again.o, offsets);
  assert.equal(again.svg, home.nestMarkup(5));
});

test('streaks: an empty today neither counts nor breaks; the first earlier gap ends the count', () => {
  const now = Date.parse('2024-05-20T09:00:00.000Z');
  const day = (k, h = '12:00:00.000') => new Date(now - k * DAY).toISOString().slice(0, 10) + 'T' + h + 'Z';
  const cases = [
    ['empty library', [], 0],
    ['today only', [0], 1],
    ['yesterday and the day before, nothing today', [1, 2], 2],
    ['today, yesterday, a gap, then older days', [0, 0, 1, 3, 4, 5], 2],
    ['today after an empty yesterday', [0, 2, 3], 1],
    ['nothing today or yesterday', [2, 3], 0],
  ];
  for (const [name, ks, want] of cases) {
    const s = home.homeStats(ks.map((k) => entry(day(k))), 0, now);
    assert.equal(s.streak, want, name);
  }
  // Early and late moments of a UTC date count for that date.
  assert.equal(home.homeStats([entry(day(1, '00:00:00.000')), entry(day(2, '23:59:59.999'))], 0, now).streak, 2);
  const long = Array.from({ length: 450 }, (_, k) => entry(day(k)));
  assert.equal(home.homeStats(long, 0, now).streak, 400, 'counted back at most 400 dates');
  assert.equal(home.homeStats(long.slice(1), 0, now).streak, 399, 'an empty today is one of the 400 dates');
  const undated = [entry(day(0)), entry(undefined), entry(null), entry('')];
  assert.equal(home.homeStats(undated, 0, now).week, 1, 'entries without createdAt are not counted');
  assert.equal(home.homeStats(undated, 0, now).total, 4, 'but are in the total');
});

test('the week and the seven days are UTC dates, whatever the local zone; the labels are local', () => {
  // Sunday 10 March 2024, 00:30 UTC: the seven dates are 4 to 10 March.
  const now = '2024-03-10T00:30:00.000Z';
  const terms = [
    '2024-03-03T23:59:59.999Z', // the day before the first of the seven
    '2024-03-04T00:00:00.000Z',
    '2024-03-09T23:59:59.000Z',
    '2024-03-10T00:10:00.000Z',
    '2024-03-10T00:20:00.000Z',
  ];
  const body = `const s = home.homeStats(${JSON.stringify(terms)}.map((createdAt) => ({ createdAt })), 0, new Date(${JSON.stringify(now)}));
    console.log(JSON.stringify(s));`;
  const results = {};
  for (const zone of ['UTC', 'Asia/Shanghai', 'America/Los_Angeles', 'Pacific/Kiritimati', 'Etc/GMT+12']) {
    results[zone] = inZone(zone, body);
  }
  for (const [zone, s] of Object.entries(results)) {
    assert.equal(s.week, 4, zone);
    assert.deepEqual(s.days.map((d) => d.date), ['2024-03-04', '2024-03-05', '2024-03-06', '2024-03-07', '2024-03-08', '2024-03-09', '2024-03-10'], zone);
    assert.deepEqual(s.days.map((d) => d.count), [1, 0, 0, 0, 0, 1, 2], zone);
    assert.equal(s.streak, 2, zone);
  }
  // The label is the local weekday of each moment: Sunday in UTC and Shanghai, Saturday in Los Angeles.
  assert.deepEqual(results.UTC.days.map((d) => d.label), ['周一', '周二', '周三', '周四', '周五', '周六', '周日']);
  assert.equal(results['Asia/Shanghai'].days[6].label, '周日');
  assert.equal(results['America/Los_Angeles'].days[6].label, '周六');
});

test('bars: heights and opacities against the largest day, zero lines for empty days', () => {
  const cases = [
    ['all empty', [0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0], [null, null, null, null, null, null, null]],
    ['one full day', [0, 0, 0, 0, 0, 0, 3], [0, 0, 0, 0, 0, 0, 100], [null, null, null, null, null, null, 0.92]],
    ['one entry against 100', [1, 100, 0, 50, 7, 8, 99], [8, 100, 0, 50, 8, 8, 99], [0.35, 0.92, null, 0.63, 0.38, 0.39, 0.91]],
    ['a single entry is the maximum', [0, 1, 0, 0, 0, 0, 0], [0, 100, 0, 0, 0, 0, 0], [null, 0.92, null, null, null, null, null]],
  ];
  for (const [name, counts, heights, opacities] of cases) {
    const bars = home.barsOf(counts);
    assert.deepEqual(bars.map((b) => b.height), heights, name);
    assert.deepEqual(bars.map((b) => b.opacity), opacities, name);
    assert.deepEqual(bars.map((b) => b.zero), counts.map((n) => n === 0), name);
  }
});

test('categories used, bilingual entries and articles', () => {
  const zh = { 定义: 'x' };
  const en = { Definition: 'y' };
  const terms = [
    { categoryId: 'term', versions: { zh, en } },
    { categoryId: 'term', versions: { zh } },
    { categoryId: 'word', versions: { en } },
    { categoryId: 'code', versions: { zh, en: {} } },
    { categoryId: 'mine', versions: { zh, en, de: zh } },
  ].map((e, i) => ({ id: String(i), term: 't' + i, createdAt: '2024-01-01T00:00:00.000Z', ...e }));
  const s = home.homeStats(terms, 3, Date.parse('2024-01-02T00:00:00.000Z'));
  assert.deepEqual([s.total, s.categories, s.bilingual, s.articles], [5, 4, 2, 3]);
});

test('the thirty mottos', () => {
  assert.equal(MOTTOS.length, 30);
  assert.ok(Object.isFrozen(MOTTOS) && MOTTOS.every(Object.isFrozen));
  assert.deepEqual(MOTTOS[0], { zh: '不积跬步，无以至千里。', en: 'No step, no thousand miles.' });
  assert.deepEqual(MOTTOS[14], { zh: '宁可空着，也不要填错。', en: 'An empty entry beats a wrong one.' });
  assert.deepEqual(MOTTOS[29], { zh: '好奇心不需要理由，但需要记录。', en: 'Curiosity needs no reason — but it does need a record.' });
  assert.equal(new Set(MOTTOS.map((m) => m.zh)).size, 30);
  assert.equal(new Set(MOTTOS.map((m) => m.en)).size, 30);
  for (const m of MOTTOS) {
    assert.match(m.zh, /[\u4e00-\u9fff]/);
    assert.doesNotMatch(m.en, /[\u4e00-\u9fff]/);
  }
});

test('the motto of the day counts local calendar days, across daylight-saving changes too', () => {
  // [zone, local year, month (1-12), day, hour, minute, expected day of the year, whether whole 24-hour
  // periods since the start of 31 December would count one day less]
  const cases = [
    ['UTC', 2024, 1, 1, 0, 0, 1],
    ['Asia/Shanghai', 2024, 1, 1, 23, 59, 1],
    ['America/New_York', 2024, 1, 30, 0, 0, 30],
    ['Asia/Shanghai', 2024, 1, 30, 23, 59, 30],
    ['UTC', 2024, 12, 31, 12, 0, 366],
    ['Pacific/Kiritimati', 2024, 12, 31, 23, 59, 366],
    ['Etc/GMT+12', 2023, 12, 31, 0, 0, 365],
    // 00:30 on the day after a spring change: an hour has gone missing since the start of 31 December.
    // (In Auckland the autumn change in April gave that hour back.)
    ['Europe/Berlin', 2024, 4, 1, 0, 30, 92, true],
    ['America/New_York', 2024, 3, 11, 0, 30, 71, true],
    ['Pacific/Auckland', 2024, 9, 30, 0, 30, 274],
    // The day of an autumn change has 25 hours; its last minute is still that day.
    ['Europe/Berlin', 2024, 10, 27, 23, 59, 301],
  ];
  const byZone = new Map();
  for (const c of cases) byZone.set(c[0], [...(byZone.get(c[0]) || []), c]);
  for (const [zone, list] of byZone) {
    const got = inZone(zone, `
      const cases = ${JSON.stringify(list.map((c) => c.slice(1, 6)))};
      console.log(JSON.stringify(cases.map(([y, mo, d, h, mi]) => {
        const at = new Date(y, mo - 1, d, h, mi);
        const start = new Date(y - 1, 11, 31);
        return {
          day: mottos.dayOfYear(at),
          motto: mottos.mottoOfDay(at),
          hours: Math.floor((at - start) / 86400000),
          lastMinute: mottos.mottoOfDay(new Date(y, mo - 1, d, 23, 59, 59, 999)),
          nextDay: mottos.mottoOfDay(new Date(y, mo - 1, d + 1, 0, 0)),
        };
      })));`);
    list.forEach((c, i) => {
      const want = c[6];
      const name = `${zone} ${c.slice(1, 6).join('-')}`;
      assert.equal(got[i].day, want, name);
      assert.deepEqual(got[i].motto, MOTTOS[want % 30], name);
      assert.deepEqual(got[i].lastMinute, got[i].motto, `${name}: the same motto all day`);
      const next = c[2] === 12 && c[3] === 31 ? 1 : want + 1;
      assert.deepEqual(got[i].nextDay, MOTTOS[next % 30], `${name}: a new one at midnight`);
      assert.equal(got[i].hours, c[7] ? want - 1 : want, `${name}: whole 24-hour periods`);
    });
  }
  // 1 January is the second motto, 30 January the first.
  const [jan1, jan30] = inZone('UTC', 'console.log(JSON.stringify([mottos.mottoOfDay(new Date(2025, 0, 1)), mottos.mottoOfDay(new Date(2025, 0, 30))]))');
  assert.deepEqual([jan1, jan30], [MOTTOS[1], MOTTOS[0]]);
});
