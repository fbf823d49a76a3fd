// The figures of the home panel, computed from the entries at every build; nothing is stored. Days are
// UTC calendar dates (the first ten characters of an entry's ISO `createdAt`); "now − k days" steps back
// in 24-hour periods, so each step lands on the previous UTC date.
import { hasVersion } from '../../core/state.js';
import { DAY_MS, round2 } from '../../core/util.js';

/** How far back a streak is counted, in dates (today included). */
export const STREAK_MAX_DAYS = 400;
/** Days in the week figure and the bar chart. */
export const WEEK_DAYS = 7;
/** Smallest height of a bar of a day with entries, in percent. */
export const BAR_MIN_PCT = 8;
/** A bar's opacity: the base plus the share of the week's largest count. */
export const BAR_OPACITY_BASE = 0.34;
export const BAR_OPACITY_SPAN = 0.58;


/** The UTC date ("YYYY-MM-DD") of a moment in milliseconds. */
export function utcDate(ms) {
  return new Date(ms).toISOString().slice(0, 10);
}

/** Entries counted by the UTC date of their creation; entries without `createdAt` are not counted. */
export function countPerDay(terms) {
  const perDay = new Map();
  for (const e of terms) {
    const at = e && e.createdAt;
    if (typeof at !== 'string' || at === '') continue;
    const day = at.slice(0, 10);
    perDay.set(day, (perDay.get(day) || 0) + 1);
  }
  return perDay;
}

/**
 * Days in a row with new entries, going back from today: an empty today neither counts nor ends the
 * streak; the first earlier date without an entry ends it.
 */
export function streakOf(perDay, nowMs) {
  let streak = 0;
  for (let k = 0; k < STREAK_MAX_DAYS; k++) {
    if ((perDay.get(utcDate(nowMs - k * DAY_MS)) || 0) > 0) streak += 1;
    else if (k > 0) break;
  }
  return streak;
}

/**
 * The seven bars, oldest first: height in percent (0 for a day without entries, which is drawn as a
 * zero line), opacity to two decimals, against the largest count of the seven (at least 1).
 * @param {number[]} counts
 */
export function barsOf(counts) {
  const maxN = Math.max(1, ...counts);
  return counts.map((n) => {
    if (!(n > 0)) return { height: 0, opacity: null, zero: true };
    return {
      height: Math.max(BAR_MIN_PCT, Math.round((n / maxN) * 100)),
      opacity: round2(BAR_OPACITY_BASE + (BAR_OPACITY_SPAN * n) / maxN),
      zero: false,
    };
  });
}

/**
 * Every figure of the panel.
 * @param {object[]} terms the entries
 * @param {number} articles the number of stored articles
 * @param {Date|number} [now]
 * @param {string} [locale] for the weekday labels
 */
export function homeStats(terms, articles, now = new Date(), locale = 'zh-CN') {
  const list = Array.isArray(terms) ? terms : [];
  const nowMs = now instanceof Date ? now.getTime() : Number(now);
  const perDay = countPerDay(list);
  const weekday = new Intl.DateTimeFormat(locale, { weekday: 'short' });

  const days = [];
  for (let k = WEEK_DAYS - 1; k >= 0; k--) {
    const at = nowMs - k * DAY_MS;
    const date = utcDate(at);
    days.push({ date, count: perDay.get(date) || 0, label: weekday.format(new Date(at)) });
  }
  const bars = barsOf(days.map((d) => d.count));
  days.forEach((d, i) => Object.assign(d, bars[i]));

  const categories = new Set();
  let bilingual = 0;
  for (const e of list) {
    if (!e) continue;
    if (e.categoryId != null) categories.add(e.categoryId);
    if (hasVersion(e, 'zh') && hasVersion(e, 'en')) bilingual += 1;
  }

  return {
    total: list.length,
    week: days.reduce((sum, d) => sum + d.count, 0),
    streak: streakOf(perDay, nowMs),
    categories: categories.size,
    bilingual,
    articles: Math.max(0, Number(articles) || 0),
    days,
  };
}
