// Installing the phone face to the home screen: the browser's own install offer when it has made one
// (usable once), else guidance for the kind of browser, picked from what it can do and its user agent.
import { t } from '../core/i18n.js';
import { el, button } from './dom.js';
import { toast } from './shell.js';

const IN_APP = /MicroMessenger|QQ\/|Weibo|AlipayClient/i;
const IOS = /iPhone|iPad|iPod/;
const ANDROID = /Android/;

export const GUIDANCE = Object.freeze({
  wechat: 'installWechatSteps',
  ios: 'installIosSteps',
  android: 'installAndroidSteps',
  manual: 'installManualSteps',
});

let offer = null; // the kept install-prompt event
let listening = false;
let installedNow = false;

/** Listens for the browser's install offer and for "installed"; later calls do nothing. */
export function initInstall(win = window) {
  if (listening) return;
  listening = true;
  win.addEventListener('beforeinstallprompt', (e) => {
    e.preventDefault(); // no mini banner of the browser's own
    offer = e;
    document.dispatchEvent(new CustomEvent('nv:installable'));
  });
  win.addEventListener('appinstalled', () => {
    offer = null;
    installedNow = true;
    document.dispatchEvent(new CustomEvent('nv:installed'));
  });
}

/** "prompt", "wechat", "ios", "android" or "manual". */
export function installKind(ua = typeof navigator !== 'undefined' ? navigator.userAgent : '', hasOffer = !!offer) {
  if (hasOffer) return 'prompt';
  const s = String(ua || '');
  if (IN_APP.test(s)) return 'wechat';
  if (IOS.test(s)) return 'ios';
  if (ANDROID.test(s)) return 'android';
  return 'manual';
}

/** True when the page runs as an installed app. */
export function isStandalone() {
  try {
    if (window.matchMedia && window.matchMedia('(display-mode: standalone)').matches) return true;
  } catch {
    // no media queries: fall through to the platform flag
  }
  return !!(typeof navigator !== 'undefined' && navigator.standalone);
}

export function shouldShowInstall() {
  return !installedNow && !isStandalone();
}

function guidance(kind) {
  const scrim = el('div', 'dlg-scrim');
  const dlg = el('div', 'dlg');
  dlg.setAttribute('role', 'dialog');
  dlg.setAttribute('aria-modal', 'true');
  dlg.dataset.kind = kind;
  dlg.appendChild(el('h3', 'dlg-title', t('installTitle')));
  dlg.appendChild(el('p', 'dlg-body', t(GUIDANCE[kind] || GUIDANCE.manual)));
  const row = el('div', 'dlg-btns');
  const ok = button('btn primary', t('ok'));
  row.appendChild(ok);
  dlg.appendChild(row);
  scrim.appendChild(dlg);
  const close = () => scrim.remove();
  ok.addEventListener('click', close);
  scrim.addEventListener('click', (e) => {
    if (e.target === scrim) close();
  });
  document.body.appendChild(scrim);
}

/** Opens the browser's install dialog with the kept offer (once), else the guidance for this browser. */
export async function doInstall() {
  const e = offer;
  if (e) {
    offer = null; // an offer works once
    try {
      await e.prompt();
      const choice = await e.userChoice;
      toast(t(choice && choice.outcome === 'accepted' ? 'installAccepted' : 'installDismissed'));
      return;
    } catch {
      // the offer could not be used: the guidance follows
    }
  }
  guidance(installKind());
}
