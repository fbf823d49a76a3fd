// The phone's pictures and brand texts: category colours for the list's dots, the shared inline icons
// (the program's own constant markup) put into buttons, the brand mark and word, and the manifest link that
// follows the interface language.
import { getLang, t } from '../core/i18n.js';
import { hasOwn } from '../core/util.js';
import { icon, CATEGORY_ICON, CAT_DOT } from '../ui/icons.js';
import { byId } from './dom.js';

export { icon, CATEGORY_ICON };

export const BRAND_IMAGE = 'icons/icon-192-v5.png';
export const MANIFEST = Object.freeze({ zh: 'manifest.json', en: 'manifest-en.json' });
const APP_TITLE = 'vesko';

/** The dot colour of a category id (a CSS colour); a category without its own colour gets --text-3. */
export function dotOf(id) {
  return hasOwn(CAT_DOT, id) ? CAT_DOT[id] : 'var(--text-3)';
}

/** Puts the shared inline icon `name` into `node` (replacing what it held). */
export function svgInto(node, name, cls) {
  if (!node) return;
  const tpl = document.createElement('template');
  tpl.innerHTML = icon(name, cls);
  node.replaceChildren(tpl.content);
}

/** The brand mark, the icons of the list's buttons and the brand word. */
export function initIcons() {
  const logo = byId('brand-logo');
  if (logo) {
    const img = document.createElement('img');
    img.src = BRAND_IMAGE;
    img.alt = '';
    img.width = 26;
    img.height = 26;
    logo.replaceChildren(img);
  }
  svgInto(byId('btn-search'), 'search');
  svgInto(byId('btn-search-close'), 'close');
  svgInto(byId('btn-settings'), 'gear');
  applyBrandSlogan();
}

/** The brand word, tagged with the interface language. */
export function applyBrandSlogan() {
  const s = byId('brand-slogan');
  if (!s) return;
  s.textContent = t('brand');
  s.dataset.lang = getLang();
}

/** The manifest of the interface language, and the product name as the home-screen and document title. */
export function applyManifest() {
  try {
    const link = document.querySelector('link[rel="manifest"]');
    const href = getLang() === 'en' ? MANIFEST.en : MANIFEST.zh;
    if (link && link.getAttribute('href') !== href) link.setAttribute('href', href);
    const meta = document.querySelector('meta[name="apple-mobile-web-app-title"]');
    if (meta) meta.setAttribute('content', APP_TITLE);
    document.title = APP_TITLE;
  } catch {
    // an older cached skeleton may lack the link; nothing to follow then
  }
}
