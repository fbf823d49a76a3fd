// Draws "scanned" pages with ImageMagick and Noto Sans CJK SC: a title, one or two columns of Chinese,
// English and mixed paragraphs, and a page number, on a 1700 x 2400 white page by default. Returns the
// lines drawn so tests can compare what the recognizer read.
import { execFileSync } from 'node:child_process';

export const PARAGRAPHS = [
  '缓存是提升网页性能最直接的手段。浏览器会根据 Cache-Control 头决定资源能保存多久，过期之后再向服务器确认。',
  'A service worker sits between the page and the network. It can answer requests from a local cache and keep the app usable offline.',
  '懒加载把不在视口里的图片推迟到需要时才下载，首屏因此更快出现，也节省了移动网络的流量。',
  '在 React 应用里，代码分割通过 dynamic import 把大包拆成小块，路由切换时再按需加载。',
  'HTTP/2 multiplexes many requests over one connection, so bundling every file into one script matters less than before.',
  '数据库索引就像书的目录：查询时不必逐页翻找，而是直接跳到相应的位置。索引太多也会拖慢写入。',
  'Measure before you optimise. Tools such as Lighthouse report the largest contentful paint and the total blocking time.',
  '服务端渲染让搜索引擎看到完整的页面内容，但也增加了服务器的负担，需要配合缓存一起使用。',
  '图片格式的选择同样重要：照片适合有损压缩，图标和截图更适合无损格式，体积可以相差好几倍。',
  'Fonts block text rendering until they arrive, unless the page asks the browser to show a fallback face first.',
  '内容分发网络把静态文件放到离用户更近的节点上，往返时间变短，源站的压力也随之下降。',
  'Every third-party script competes with your own code for the main thread, so each one should earn its place.',
  '预加载提示告诉浏览器哪些资源马上就要用到，让关键请求提前开始，而不是等解析器慢慢发现。',
  'A smaller bundle is not only faster to download; it is also faster to parse and to compile on slow phones.',
  '长列表只渲染视口附近的几十行，滚动时再替换内容，这样几万条数据也不会让页面卡住。',
  'Layout shifts annoy readers: reserve space for images and advertisements before they load.',
  '压缩文本资源能显著减少传输量，现代浏览器普遍支持 Brotli，它通常比 gzip 再小一成左右。',
  'Web workers move heavy computation off the main thread, so scrolling and typing stay smooth.',
  '把关键样式内联到页面头部，其余样式异步加载，首屏就不必等待整个样式表下载完成。',
  'Caching at the edge works best when every response says clearly how long it may be kept.',
];

const CJK = /[\u3000-\u9fff\uff00-\uffef]/;
const NO_LINE_START = /^[，。、：；！？）」』]/;

// Breaks a paragraph into lines of about `width` CJK-character widths (Latin letters count 0.55), never
// starting a line with closing punctuation.
export function wrap(text, width) {
  const tokens = text.match(/[\u3000-\u9fff\uff00-\uffef]|[^\s\u3000-\u9fff\uff00-\uffef]+|\s+/g) || [];
  const out = [];
  let line = '';
  let w = 0;
  for (const t of tokens) {
    const tw = CJK.test(t) ? 1 : t.trim() ? t.length * 0.55 : 0.3;
    if (w + tw > width && line.trim() && !NO_LINE_START.test(t)) {
      out.push(line.trim());
      line = '';
      w = 0;
      if (!t.trim()) continue;
    }
    line += t;
    w += tw;
  }
  if (line.trim()) out.push(line.trim());
  return out;
}

/**
 * Renders the page into `file` (PNG). Options: columns (1 or 2), width, height, point size, line step,
 * offset of the right column's rows, title, page number text. Returns {title, left, right, pageNumber}.
 */
export function renderScanPage(file, {
  columns = 2, width = 1700, height = 2400, point = 32, step = 52, offset = 0,
  title = '网页性能优化笔记 Web Performance Notes', pageNumber = '- 12 -', paragraphs = PARAGRAPHS,
} = {}) {
  const margin = Math.round(width * 0.065);
  const gutter = Math.round(width * 0.06);
  const top = Math.round(height * 0.11);
  const colW = (width - 2 * margin - (columns - 1) * gutter) / columns;
  const perLine = Math.floor(colW / point);
  const perCol = Math.floor((height - top - Math.round(height * 0.09)) / step);
  const lines = [];
  for (let i = 0; lines.length < perCol * columns; i++) lines.push(...wrap(paragraphs[i % paragraphs.length], perLine));
  const args = ['-size', `${width}x${height}`, 'xc:white', '-font', 'Noto-Sans-CJK-SC', '-fill', 'black',
    '-pointsize', String(Math.round(point * 1.5)), '-annotate', `+${margin}+${Math.round(height * 0.06)}`, title,
    '-pointsize', String(point)];
  const cols = [];
  for (let c = 0; c < columns; c++) {
    const col = lines.slice(c * perCol, (c + 1) * perCol);
    cols.push(col);
    col.forEach((t, r) => {
      args.push('-annotate', `+${Math.round(margin + c * (colW + gutter))}+${top + r * step + (c ? offset : 0)}`, t);
    });
  }
  args.push('-pointsize', String(Math.round(point * 0.85)), '-annotate',
    `+${Math.round(width / 2 - point)}+${height - Math.round(height * 0.035)}`, pageNumber, '-alpha', 'off', '-depth', '8', file);
  execFileSync('convert', args);
  return { title, left: cols[0], right: cols[1] || [], pageNumber };
}
