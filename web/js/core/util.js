// General helpers of the page. Only `copyText` and the element helpers (`el`, `button`) touch the document,
// and only when called.

/** A plain object: not null, not an array. */
export const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** A plain object with at least one own key (a field map that holds something). */
export const hasFields = (o) => isObj(o) && Object.keys(o).length > 0;

/** Bytes in a mebibyte. */
export const MIB = 1024 * 1024;

/** Milliseconds in a day. */
export const DAY_MS = 24 * 60 * 60 * 1000;

/** `x` rounded to two decimals. */
export const round2 = (x) => Math.round(x * 100) / 100;

/** The current time as an ISO 8601 text in UTC with milliseconds. */
export const isoNow = () => new Date().toISOString();

/** The value when it is a text, else the empty text. */
export const str = (v) => (typeof v === 'string' ? v : '');

/** True when `obj` has `key` as an own property. */
export const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

/** `s` on one line (white-space runs as one space, trimmed), cut to `n` characters with "…" when longer. */
export function shorten(s, n) {
  const chars = Array.from(String(s ?? '').replace(/\s+/g, ' ').trim());
  return chars.length > n ? chars.slice(0, n).join('') + '…' : chars.join('');
}

/** The first `n` code points of `s`. */
export const cutCodePoints = (s, n) => Array.from(s).slice(0, n).join('');

/** The first `n` UTF-16 units of `s`, never ending on the first half of a surrogate pair. */
export function cutUnits(s, n) {
  if (s.length <= n) return s;
  const c = s.charCodeAt(n - 1);
  return s.slice(0, c >= 0xd800 && c <= 0xdbff ? n - 1 : n);
}

/** A random version-4 uuid (lower-case, 8-4-4-4-12). */
export function uuid() {
  const b = new Uint8Array(16);
  const c = globalThis.crypto;
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(b);
  else for (let i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (ch) => HTML_ESCAPES[ch]);
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const pad2 = (n) => String(n).padStart(2, '0');

/** A short local time: today's clock time, a date of this year without the year, else the full date. */
export function formatTime(iso, lang = 'zh') {
  if (!iso) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  const now = new Date();
  const en = lang === 'en';
  if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()) {
    return (en ? 'Today ' : '今天 ') + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }
  const m = d.getMonth() + 1;
  const day = d.getDate();
  if (d.getFullYear() === now.getFullYear()) return en ? `${MONTHS[m - 1]} ${day}` : `${m}-${day}`;
  return en ? `${MONTHS[m - 1]} ${day}, ${d.getFullYear()}` : `${d.getFullYear()}-${m}-${day}`;
}

/** How long something took: milliseconds, seconds with one decimal, or minutes and seconds. */
export function formatDuration(ms, lang = 'zh') {
  const en = lang === 'en';
  if (ms == null || typeof ms !== 'number' || Number.isNaN(ms)) return en ? 'n/a' : '未知';
  if (ms < 1000) return en ? `${ms} ms` : `${ms} 毫秒`;
  if (ms < 60000) {
    const s = (ms / 1000).toFixed(1);
    return en ? `${s}s` : `${s} 秒`;
  }
  let min = Math.floor(ms / 60000);
  let sec = Math.round((ms - min * 60000) / 1000);
  if (sec >= 60) {
    min += 1;
    sec = 0;
  }
  return en ? `${min}m ${sec}s` : `${min} 分 ${sec} 秒`;
}

export function byteSize(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(2)} MB`;
}

/** Copies text to the clipboard; answers whether it worked (callers tell the user when it did not). */
export async function copyText(text) {
  const value = text == null ? '' : String(text);
  if (!value) return false;
  const nav = typeof navigator !== 'undefined' ? navigator : null;
  const doc = typeof document !== 'undefined' ? document : null;
  try {
    if (nav && nav.clipboard && typeof window !== 'undefined' && window.isSecureContext && doc && doc.hasFocus()) {
      await nav.clipboard.writeText(value);
      return true;
    }
  } catch {
    // fall through to the copy command
  }
  if (!doc) return false;
  try {
    const area = doc.createElement('textarea');
    area.value = value;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    area.style.top = '0';
    area.style.opacity = '0';
    doc.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = doc.execCommand('copy');
    } finally {
      area.remove();
    }
    return !!ok;
  } catch {
    return false;
  }
}

/** A one-line plain-text preview of Markdown. */
export function stripMd(s) {
  return String(s ?? '')
    .replace(/\*\*([^*]+)\*\*/g, '$1')
    .replace(/__([^_]+)__/g, '$1')
    .replace(/(^|[^*])\*([^*\n]+)\*/g, '$1$2')
    .replace(/`([^`]*)`/g, '$1')
    .replace(/^#{1,6}[ \t]*/gm, '')
    .replace(/^[ \t]*[-*+][ \t]+/gm, '')
    .replace(/^[ \t]*\d+\.[ \t]+/gm, '')
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\s+/g, ' ')
    .trim();
}

/** Sort order of entries: the latest change (updatedAt, else createdAt) first. */
export function newestFirst(a, b) {
  const x = String(a.updatedAt || a.createdAt || '');
  const y = String(b.updatedAt || b.createdAt || '');
  return x < y ? 1 : x > y ? -1 : 0;
}

// Element helpers of the views (desktop and phone). Texts go in as text only.

/** A new element with class names and text content. */
export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

/** A button (type "button") with class names and text content. */
export function button(cls, text) {
  const b = el('button', cls, text);
  b.type = 'button';
  return b;
}
