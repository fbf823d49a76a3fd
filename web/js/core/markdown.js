// The page's one renderer of Markdown. The whole text is escaped first; only a fixed set of elements with
// fixed classes is emitted, and links only for the web and mail schemes, so neither model output nor user
// edits can bring markup, scripts or unsafe links of their own into a view. One pass over the lines and a
// fixed number of replacements per piece of text; no document needed.
import { escapeHtml } from './util.js';

const BLANK = /^\s*$/;
const FENCE_OPEN = /^\s*```(.*)$/;
const FENCE_CLOSE = /^\s*```\s*$/;
const LANG_TAG = /^\s*(\w*)/;
const HEADING = /^\s*(#{1,6})\s+(.*)$/;
const RULE = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;
const QUOTE = /^\s*>\s?(.*)$/;
const LIST_ITEM = /^\s*(?:([-*+])|\d+[.)])\s+(.*)$/;
const SEPARATOR_CELL = /^\s*:?-{2,}:?\s*$/;
// Lines that end a paragraph: a fence, a heading, a quotation, a bulleted or a numbered item.
const PARAGRAPH_STOP = /^\s*(?:```|#{1,6}\s|>|[-*+]\s|\d+[.)]\s)/;

// Placeholders for pieces set aside during the inline rules: NUL characters, which the text itself can no
// longer hold (they are replaced before the rules run), around the piece's number set off by spaces. No
// later rule can match a placeholder as a whole: the white space keeps it out of a link's address, so
// inline code inside an address leaves the link text plain instead of breaking the address.
const HOLE = '\u0000 ';
const HOLE_END = ' \u0000';
const HOLE_RE = /\u0000 (\d+) \u0000/g;

const INLINE_CODE = /`([^`]+)`/g;
const LINK = /\[([^\]]+)\]\(([^)\s]+)\)/g;
const SAFE_SCHEME = /^(?:https?|mailto):/i;
const BOLD = /\*\*([^*]+)\*\*/g;
const ITALIC = /(^|[^*])\*([^*\n]+)\*(?!\*)/g;
const STRIKE = /~~([^~]+)~~/g;
const UNESCAPE = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };

/** The inline rules over one piece of text; answers markup. */
function inline(text) {
  const held = [];
  const hold = (markup) => {
    held.push(markup);
    return HOLE + (held.length - 1) + HOLE_END;
  };
  let s = escapeHtml(String(text).replace(/\u0000/g, '\uFFFD'));
  // Inline code keeps exactly the characters written: its content is escaped once, by the step above.
  s = s.replace(INLINE_CODE, (_, code) => hold('<code>' + code + '</code>'));
  s = s.replace(LINK, (whole, label, target) => {
    // Back to the characters written (the exact inverse of the escaping, in one pass), then escaped again
    // for the attribute.
    const href = target.replace(/&(?:amp|lt|gt|quot|#39);/g, (e) => UNESCAPE[e]);
    if (!SAFE_SCHEME.test(href)) return label;
    // The opening tag is set aside so that no later rule reaches into the address.
    return hold('<a href="' + escapeHtml(href) + '" target="_blank" rel="noopener noreferrer">') + label + '</a>';
  });
  s = s.replace(BOLD, '<strong>$1</strong>');
  s = s.replace(ITALIC, '$1<em>$2</em>');
  s = s.replace(STRIKE, '<del>$1</del>');
  return s.replace(HOLE_RE, (_, i) => held[Number(i)]);
}

/** Cells of a table row: trimmed, one leading and one trailing bar dropped, split at every bar. */
function splitRow(line) {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|')) s = s.slice(0, -1);
  return s.split('|').map((c) => c.trim());
}

function isSeparator(line) {
  if (!line.includes('-')) return false;
  return splitRow(line).every((c) => SEPARATOR_CELL.test(c));
}

/**
 * Markdown text to HTML. Any value is accepted; null and undefined render as nothing.
 * @param {unknown} value
 * @returns {string}
 */
export function renderMarkdown(value) {
  if (value === null || value === undefined) return '';
  const lines = String(value).replace(/\r\n?/g, '\n').split('\n');
  const out = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];

    if (BLANK.test(line)) {
      i += 1;
      continue;
    }

    let m = FENCE_OPEN.exec(line);
    if (m) {
      const lang = LANG_TAG.exec(m[1])[1];
      const body = [];
      i += 1;
      while (i < lines.length && !FENCE_CLOSE.test(lines[i])) body.push(lines[i++]);
      i += 1; // the closing line, when there is one
      out.push('<pre class="md-pre"' + (lang ? ' data-lang="' + escapeHtml(lang) + '"' : '') + '><code>' +
        escapeHtml(body.join('\n')) + '</code></pre>');
      continue;
    }

    m = HEADING.exec(line);
    if (m) {
      const level = m[1].length;
      out.push(`<h${level} class="md-h${level}">` + inline(m[2].trim()) + `</h${level}>`);
      i += 1;
      continue;
    }

    if (RULE.test(line)) {
      out.push('<hr class="md-hr">');
      i += 1;
      continue;
    }

    if (line.includes('|') && i + 1 < lines.length && isSeparator(lines[i + 1])) {
      const head = splitRow(line);
      i += 2;
      const rows = [];
      while (i < lines.length && lines[i].includes('|') && !BLANK.test(lines[i])) {
        const cells = splitRow(lines[i++]);
        rows.push(head.map((_, k) => (k < cells.length ? cells[k] : '')));
      }
      out.push('<div class="md-table-wrap"><table class="md-table"><thead><tr>' +
        head.map((c) => '<th>' + inline(c) + '</th>').join('') + '</tr></thead><tbody>' +
        rows.map((r) => '<tr>' + r.map((c) => '<td>' + inline(c) + '</td>').join('') + '</tr>').join('') +
        '</tbody></table></div>');
      continue;
    }

    m = QUOTE.exec(line);
    if (m) {
      const parts = [];
      while (i < lines.length && (m = QUOTE.exec(lines[i]))) {
        parts.push(m[1]);
        i += 1;
      }
      out.push('<blockquote class="md-quote">' + inline(parts.join(' ')) + '</blockquote>');
      continue;
    }

    m = LIST_ITEM.exec(line);
    if (m) {
      const tag = m[1] ? 'ul' : 'ol';
      const items = [];
      while (i < lines.length && (m = LIST_ITEM.exec(lines[i]))) {
        items.push('<li>' + inline(m[2]) + '</li>');
        i += 1;
      }
      out.push(`<${tag} class="md-list">` + items.join('') + `</${tag}>`);
      continue;
    }

    const para = [line];
    i += 1;
    while (i < lines.length && !BLANK.test(lines[i]) && !PARAGRAPH_STOP.test(lines[i])) para.push(lines[i++]);
    out.push('<p class="md-p">' + inline(para.join('\n')).replace(/\n/g, '<br>') + '</p>');
  }
  return out.join('');
}
