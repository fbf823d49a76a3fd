// The hand-over of the article to Stowra, the knowledge-base program: a probe for it, the article as the
// Markdown file written to its inbox, and the install advice when it is not there.
import { state } from '../../core/state.js';
import { hasChannel, invoke, errorText } from '../../core/bridge.js';
import { isoNow } from '../../core/util.js';
import { tr } from '../i18n.reader.js';
import { el } from '../dom.js';
import { toast } from '../toast.js';
import { confirmDialog } from '../overlay.js';
import { R, RAG_FILE_FALLBACK } from './state.js';
import { setLabel } from './common.js';

/** The article as the Markdown file handed to Stowra's inbox. */
export function ragMarkdown() {
  const title = R.currentTitle.trim() || tr('readerRagDefaultTitle');
  const meta = [];
  if (R.currentUrl) meta.push('来源：' + R.currentUrl);
  meta.push('导入时间：' + isoNow().slice(0, 10));
  if (R.candidates.length) meta.push('收录词条：' + R.candidates.length + ' 个');
  const lines = ['# ' + title, '', '> ' + meta.join(' · '), '', R.article.trim(), ''];
  if (R.candidates.length) {
    lines.push('## 摘自本文的词条', '');
    for (const c of R.candidates) lines.push('- ' + c.term + (c.gloss ? ' —— ' + c.gloss : ''));
    lines.push('');
  }
  return lines.join('\n');
}

export function probeRag() {
  if (!hasChannel()) return;
  R.ragProbed = true;
  invoke('rag_probe', {}).then((r) => {
    if (r && r.ready === true) R.ragReady = true;
  }, () => {
    // No knowledge base here: the button stays, and a click explains how to get one.
  });
}

// The download page of Stowra is a setting; this build has no address of its own.
function stowraUrl() {
  const v = state.config && state.config.stowraUrl;
  const s = typeof v === 'string' ? v.trim() : '';
  return /^https?:\/\//i.test(s) ? s : '';
}

function openUrl(url) {
  if (!url) return;
  invoke('open_url', { url }).catch(() => {});
}

function installBody(url) {
  const text = tr('ragInstallBody');
  const at = text.indexOf('{url}');
  const p = el('p', 'modal-sub');
  if (at < 0) {
    p.textContent = text;
    return p;
  }
  p.appendChild(document.createTextNode(text.slice(0, at)));
  if (url) {
    const a = el('a', 'rag-link', url);
    a.href = url;
    a.addEventListener('click', (e) => {
      e.preventDefault();
      openUrl(url);
    });
    p.appendChild(a);
  }
  p.appendChild(document.createTextNode(text.slice(at + '{url}'.length)));
  return p;
}

export async function exportToRag(button) {
  if (!hasChannel()) return;
  if (!R.article.trim()) {
    toast(tr('ragSaveEmpty'));
    return;
  }
  if (!R.ragReady) {
    const url = stowraUrl();
    const go = await confirmDialog({
      title: tr('ragInstallTitle'),
      bodyNode: installBody(url),
      confirmText: tr('ragInstallGo'),
      cancelText: tr('cancel'),
    });
    if (!go) return;
    openUrl(url);
    R.ragProbed = false;
    probeRag();
    return;
  }
  const before = R.savedToRag ? tr('readerSavedToRag') : tr('ragSaveArticle');
  button.disabled = true;
  setLabel(button, tr('readerRagSaving'));
  try {
    const r = await invoke('rag_export_article', { markdown: ragMarkdown(), filenameHint: R.currentTitle || RAG_FILE_FALLBACK });
    if (!r || r.ok !== true) throw new Error('export refused');
    R.savedToRag = true;
    button.classList.add('done');
    setLabel(button, tr('readerSavedToRag'));
    toast(tr(r.mode === 'auto' ? 'ragSavedAuto' : 'ragSavedOpen'));
  } catch (e) {
    const why = errorText(e);
    toast(tr(why.includes('not_installed') ? 'ragNotInstalled' : why.includes('not_ready') ? 'ragNotReady' : 'ragSaveFailed'));
    setLabel(button, before);
  } finally {
    button.disabled = false;
  }
}

