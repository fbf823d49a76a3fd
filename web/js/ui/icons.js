// Inline line icons: constant markup on a 24 x 24 grid, drawn in the current text colour. These drawings
// are the only markup that views insert as such.
import { hasOwn } from '../core/util.js';

const CARET_DOWN = '<path d="m6 9 6 6 6-6"/>';
const CROSS = '<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>';
const TRAY = '<path d="M4 15v3.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V15"/>';
const FOLDER =
  '<path d="M3.5 7A1.5 1.5 0 0 1 5 5.5h4.2l2 2.5H19a1.5 1.5 0 0 1 1.5 1.5v8.5A1.5 1.5 0 0 1 19 19.5H5A1.5 1.5 0 0 1 3.5 18z"/>';
const RING = '<circle cx="12" cy="12" r="8.5"/>';

const PATHS = {
  book:
    '<path d="M5 19V5.5A2 2 0 0 1 7 3.5h12v14H7a2 2 0 0 0-2 2z"/><path d="M5 19.5a1.5 1.5 0 0 0 1.5 1h12.5v-3"/>' +
    '<path d="M9 7.5h6"/>',
  bookOpen:
    '<path d="M2.5 5.8c3.1-1.3 6.3-1 9.5 1v13c-3.2-2-6.4-2.3-9.5-1z"/><path d="M21.5 5.8c-3.1-1.3-6.3-1-9.5 1v13c3.2-2 6.4-2.3 9.5-1z"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  gear:
    '<path d="M18.69 9.93L21.02 10.17L21.02 13.83L18.69 14.07A7 7 0 0 1 18.19 15.27L19.67 17.08L17.08 19.67L15.27 18.19' +
    'A7 7 0 0 1 14.07 18.69L13.83 21.02L10.17 21.02L9.93 18.69A7 7 0 0 1 8.73 18.19L6.92 19.67L4.33 17.08L5.81 15.27' +
    'A7 7 0 0 1 5.31 14.07L2.98 13.83L2.98 10.17L5.31 9.93A7 7 0 0 1 5.81 8.73L4.33 6.92L6.92 4.33L8.73 5.81' +
    'A7 7 0 0 1 9.93 5.31L10.17 2.98L13.83 2.98L14.07 5.31A7 7 0 0 1 15.27 5.81L17.08 4.33L19.67 6.92L18.19 8.73' +
    'A7 7 0 0 1 18.69 9.93z"/><circle cx="12" cy="12" r="3"/>',
  upload: TRAY + '<path d="M12 15V4M7.5 8.5 12 4l4.5 4.5"/>',
  download: TRAY + '<path d="M12 4v11M7.5 10.5 12 15l4.5-4.5"/>',
  search: '<circle cx="11" cy="11" r="6.5"/><path d="m20 20-4.4-4.4"/>',
  edit:
    '<path d="M11 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-5"/>' +
    '<path d="M17.6 3.4a2 2 0 0 1 2.9 2.9L12 14.8l-3.5.7.7-3.5z"/>',
  save:
    '<path d="M5.5 3.5h10.6l4.4 4.4v10.6a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2v-13a2 2 0 0 1 2-2z"/>' +
    '<path d="M8 3.5V8h7V3.5M7.5 20.5v-6h9v6"/>',
  refresh:
    '<path d="M19.5 10.5A7.8 7.8 0 0 0 5.8 7.2L4 9"/><path d="M4 4.5V9h4.5"/>' +
    '<path d="M4.5 13.5a7.8 7.8 0 0 0 13.7 3.3L20 15"/><path d="M20 19.5V15h-4.5"/>',
  trash:
    '<path d="M4 7h16M9.5 7V4.5h5V7"/><path d="M6 7l1 12.5A1.5 1.5 0 0 0 8.5 21h7a1.5 1.5 0 0 0 1.5-1.5L18 7"/>' +
    '<path d="M10 11v6M14 11v6"/>',
  clock: RING + '<path d="M12 7.5V12l3 2"/>',
  token: RING + '<path d="M9 7.5l3 4 3-4M12 11.5V17M9.5 12.5h5M9.5 15h5"/>',
  caret: '<path d="m9 6 6 6-6 6"/>',
  caretDown: CARET_DOWN,
  caretDn: CARET_DOWN,
  caretLeft: '<path d="m15 6-6 6 6 6"/>',
  menu: '<path d="M4 7h16M4 12h16M4 17h16"/>',
  folder: FOLDER,
  folderPlus: FOLDER + '<path d="M12 10.8v5.4M9.3 13.5h5.4"/>',
  file: '<path d="M14 3.5H7A1.5 1.5 0 0 0 5.5 5v14A1.5 1.5 0 0 0 7 20.5h10a1.5 1.5 0 0 0 1.5-1.5V8z"/><path d="M14 3.5V8h4.5"/>',
  alert: RING + '<path d="M12 7.5v5.5M12 16.4v.1"/>',
  info: RING + '<path d="M12 11v5.5M12 7.6v.1"/>',
  copy:
    '<rect x="8.5" y="8.5" width="12" height="12" rx="2.5"/>' +
    '<path d="M15.5 8.5V6A2.5 2.5 0 0 0 13 3.5H6A2.5 2.5 0 0 0 3.5 6v7A2.5 2.5 0 0 0 6 15.5h2.5"/>',
  x: CROSS,
  close: CROSS,
  check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
  pause: '<path d="M9 5.5v13M15 5.5v13"/>',
  play: '<path d="M8 5.5v13l10.5-6.5z"/>',
  shard: '<path d="M12 3.5 19 8l-7 4.5L5 8z"/><path d="m5 13 7 4.5 7-4.5"/>',
  tag:
    '<path d="M3.5 12.2V4.5a1 1 0 0 1 1-1h7.7l8.3 8.3a1.5 1.5 0 0 1 0 2.1l-6.4 6.4a1.5 1.5 0 0 1-2.1 0z"/>' +
    '<circle cx="8.2" cy="8.2" r="1.4"/>',
  abc:
    '<path d="M2 17 5.3 7l3.3 10M3.2 13.6h4.2"/><path d="M10.6 7v10"/><circle cx="13.1" cy="14.5" r="2.5"/>' +
    '<path d="M21.6 12.8a2.5 2.5 0 1 0 0 3.4"/>',
  ab:
    '<path d="M2.5 17 6.2 7l3.7 10M3.9 13.4h4.6"/>' +
    '<path d="M13.5 7v10h4.2a2.6 2.6 0 0 0 0-5.2h-4.2M13.5 7h3.4a2.4 2.4 0 0 1 0 4.8"/>',
  code: '<path d="m8.5 7-5 5 5 5M15.5 7l5 5-5 5"/>',
  box: '<path d="M12 3 20 7.5v9L12 21l-8-4.5v-9z"/><path d="M4 7.5 12 12l8-4.5M12 12v9"/>',
  user: '<circle cx="12" cy="8" r="3.8"/><path d="M4.5 20.5c.8-4 3.8-6 7.5-6s6.7 2 7.5 6"/>',
  bulb:
    '<path d="M9.2 17.5h5.6M10.2 20.5h3.6"/>' +
    '<path d="M12 3.5a6 6 0 0 0-3.6 10.8c.5.4.8 1 .8 1.6v1.6h5.6v-1.6c0-.6.3-1.2.8-1.6A6 6 0 0 0 12 3.5z"/>',
  star: '<path d="m12 3.5 2.6 5.3 5.8.8-4.2 4.1 1 5.8L12 16.8l-5.2 2.7 1-5.8-4.2-4.1 5.8-.8z"/>',
  chart: '<path d="M4 4v16h16"/><path d="m7.5 15 3.5-4 3 2.5 5-6"/>',
  globe:
    RING +
    '<path d="M3.5 12h17M12 3.5c2.3 2.4 3.5 5.2 3.5 8.5s-1.2 6.1-3.5 8.5c-2.3-2.4-3.5-5.2-3.5-8.5s1.2-6.1 3.5-8.5z"/>',
  key: '<circle cx="8" cy="15.5" r="4"/><path d="m10.9 12.6 8.6-8.6M16.3 7.2l2.6 2.6M13.7 9.8l2 2"/>',
  database:
    '<ellipse cx="12" cy="6" rx="7.5" ry="2.8"/><path d="M4.5 6v12c0 1.5 3.4 2.8 7.5 2.8s7.5-1.3 7.5-2.8V6"/>' +
    '<path d="M4.5 12c0 1.5 3.4 2.8 7.5 2.8s7.5-1.3 7.5-2.8"/>',
  text: '<path d="M4 6.5h16M4 12h11M4 17.5h7"/>',
};

/** The icon names that `icon` draws. */
export const ICON_NAMES = Object.freeze(Object.keys(PATHS));

/**
 * Markup of a named icon; an unknown name draws the tag.
 * @param {string} name
 * @param {string} [cls] extra class names
 */
export function icon(name, cls = '') {
  const body = hasOwn(PATHS, name) ? PATHS[name] : PATHS.tag;
  const extra = String(cls || '').replace(/[^\w\s-]/g, '').trim();
  return (
    `<svg class="ic${extra ? ' ' + extra : ''}" viewBox="0 0 24 24" width="24" height="24" fill="none" ` +
    'stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" ' +
    `aria-hidden="true" focusable="false">${body}</svg>`
  );
}

/** Icon of each built-in category; the user's own categories use the star. */
export const CATEGORY_ICON = Object.freeze({
  term: 'tag',
  word: 'abc',
  abbr: 'ab',
  code: 'code',
  product: 'box',
  person: 'user',
  concept: 'bulb',
  passage: 'text',
  custom: 'star',
});


/** Colour of each built-in category (its swatch here, its dot in the phone app). */
export const CAT_DOT = Object.freeze({
  term: '#D97757',
  word: '#6E8BB5',
  abbr: '#B58B5A',
  code: '#7A8B6F',
  product: '#8B7BA6',
  person: '#C77B9B',
  concept: '#5FA8A0',
  custom: '#9A9AA0',
});

/** The swatch colour of a category id (a CSS colour); a category without its own colour gets the accent. */
export function catColor(id) {
  return hasOwn(CAT_DOT, id) ? CAT_DOT[id] : 'var(--accent)';
}

/** The icon name of a category id; categories without an icon of their own use the star. */
export function catIcon(id) {
  return hasOwn(CATEGORY_ICON, id) ? CATEGORY_ICON[id] : 'star';
}
