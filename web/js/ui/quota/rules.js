// The pure rules of the usage meter and the allowance wall: the share used, the short token figures, the
// meter's look, the freshness of a cached usage record and the wall's figures. No document, no network.
import { t, getLang } from '../../core/i18n.js';

/** The meter shows from this share of the day's cap. */
export const METER_FROM = 0.7;
/** From this share the meter is in the danger look and says the allowance is almost out. */
export const DANGER_FROM = 0.95;
/** A cached usage record is fresh for this long (ms); an older one never blocks anything. */
export const FRESH_MS = 10 * 60 * 1000;

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

/** The share used: used / cap within 0..1; 0 when the cap is 0 or unknown. */
export function pctOf(used, cap) {
  const c = num(cap);
  if (!(c > 0)) return 0;
  return Math.min(1, Math.max(0, num(used) / c));
}

/** A token figure shortened: 1.5M, 2M; 1000 and more as whole thousands ("1000k" for 999,999); else the number. */
export function shortNum(n) {
  const v = num(n);
  if (v >= 1e6) return (v / 1e6).toFixed(1).replace(/\.0$/, '') + 'M';
  if (v >= 1000) return Math.round(v / 1000) + 'k';
  return String(Math.round(v));
}

/** A figure with the thousands separators of the interface language. */
export function fullNum(n, lang = getLang()) {
  return Math.round(num(n)).toLocaleString(lang === 'en' ? 'en-US' : 'zh-CN');
}

/**
 * How the meter shows a usage record: null (hidden: no record, no cap, or below 70 %), else its class
 * ("warn" or "danger"), its text and its tooltip.
 */
export function meterLook(record) {
  if (!record || typeof record !== 'object') return null;
  const cap = num(record.tokenCap);
  if (!(cap > 0)) return null;
  const used = num(record.todayTokens);
  const share = pctOf(used, cap);
  if (share < METER_FROM) return null;
  const danger = share >= DANGER_FROM;
  return {
    cls: danger ? 'danger' : 'warn',
    text: danger ? t('quotaMeterLow') : t('quotaMeterLeft', { n: shortNum(Math.max(0, cap - used)) }),
    title: t('quotaMeterTitle', { used: shortNum(used), cap: shortNum(cap) }),
  };
}

/** Whether a record received at `at` (ms) is still fresh at `now`; an unknown or future time is not. */
export function isFresh(at, now) {
  if (typeof at !== 'number' || typeof now !== 'number') return false;
  const age = now - at;
  return age >= 0 && age < FRESH_MS;
}

/** Whether a cached record ({record, at}) says at `now` that the day's tokens are used up. */
export function exhaustedAt(cached, now) {
  const r = cached && cached.record;
  if (!r || !(num(r.tokenCap) > 0)) return false;
  if (!isFresh(cached.at, now)) return false;
  return num(r.todayTokens) >= num(r.tokenCap);
}

const firstPositive = (...vals) => {
  for (const v of vals) if (typeof v === 'number' && Number.isFinite(v) && v > 0) return v;
  return 0;
};

/**
 * The figures of the wall: the quota details of the failure, else the detail's own figures, else the
 * cached record, else 0. A 0 counts as unknown (the relay's quota body writes 0 for a figure it lacks).
 */
export function wallFigures(detail, record) {
  const d = detail && typeof detail === 'object' ? detail : {};
  const q = d.quota && typeof d.quota === 'object' ? d.quota : {};
  const r = record && typeof record === 'object' ? record : {};
  return {
    used: firstPositive(num(q.used), num(d.used), num(r.todayTokens)),
    cap: firstPositive(num(q.limit), num(d.cap), num(r.tokenCap)),
  };
}
