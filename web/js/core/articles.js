// The article library: a flat list of articles and a separate flat list of folders, each kept whole under
// its own storage key (and synced like any other key-value row). An article names at most one folder; an
// article whose folder does not exist counts as unfiled everywhere. Every operation reads the lists fresh
// from the store; there is no module state.
import { Store, KEYS } from './store.js';
import { uuid, isObj, isoNow, cutUnits } from './util.js';
import { MAX_ARTICLE_CHARS } from '../llm/client.js';

// The longest stored text of an article is what the model client accepts for term extraction.
export { MAX_ARTICLE_CHARS };
export const MAX_ARTICLES = 60;
export const MAX_FOLDERS = 40;
export const MAX_TITLE = 80;
export const MAX_FOLDER_NAME = 24;
export const UNTITLED = '未命名文章';

const text = (v) => (v === null || v === undefined ? '' : String(v));


const readList = (key) => {
  const v = Store.get(key, null);
  return Array.isArray(v) ? v.filter(isObj) : [];
};

// ---- articles ----

/** Every stored article, newest first (empty when nothing or something else is stored). */
export function listArticles() {
  return readList(KEYS.articles);
}

/** The article with this id, or null. */
export function getArticle(id) {
  return listArticles().find((a) => a.id === id) || null;
}

function normalizeArticle(a) {
  return {
    ...a,
    text: cutUnits(text(a.text), MAX_ARTICLE_CHARS),
    layoutText: cutUnits(text(a.layoutText), MAX_ARTICLE_CHARS),
    plainText: cutUnits(text(a.plainText), MAX_ARTICLE_CHARS),
    preserveLines: a.preserveLines === true,
  };
}

function writeArticles(list) {
  const stored = list.map(normalizeArticle);
  Store.set(KEYS.articles, stored);
  return stored;
}

function titleOf(title, body) {
  const own = cutUnits(text(title).trim(), MAX_TITLE);
  if (own) return own;
  const line = body.split('\n').find((l) => l.trim() !== '');
  const first = line ? cutUnits(line.trim(), MAX_TITLE) : '';
  return first || UNTITLED;
}

const countOf = (v) => (v === null || v === undefined || !Number.isFinite(Number(v)) ? null : Math.max(0, Math.trunc(Number(v))));

/**
 * Stores an article, or refreshes its twin (the same non-empty address, or the same text as it would be
 * stored): the twin keeps its place, title and texts and gets a new last-used time and term count.
 * @param {{title?: string, url?: string, text?: string, layoutText?: string, plainText?: string,
 *          preserveLines?: boolean, termCount?: number}} input
 * @returns {object} the stored article
 */
export function addArticle(input = {}) {
  const o = isObj(input) ? input : {};
  const list = listArticles();
  const url = text(o.url);
  const body = text(o.text);
  const stored = cutUnits(body, MAX_ARTICLE_CHARS);
  const count = countOf(o.termCount);
  const now = isoNow();

  const at = list.findIndex((a) => (url !== '' && a.url === url) || (text(a.text) !== '' && a.text === stored));
  if (at >= 0) {
    const twin = { ...list[at], lastUsedAt: now };
    if (count !== null) twin.termCount = count;
    list[at] = twin;
    return writeArticles(list)[at];
  }

  const plain = text(o.plainText);
  const record = {
    id: uuid(),
    title: titleOf(o.title, body),
    url,
    text: body,
    layoutText: text(o.layoutText),
    plainText: plain !== '' ? plain : body,
    preserveLines: o.preserveLines === true,
    chars: body.length,
    termCount: count ?? 0,
    createdAt: now,
    lastUsedAt: now,
    folderId: null,
  };
  list.unshift(record);
  return writeArticles(list.slice(0, MAX_ARTICLES))[0];
}

/** Removes an article (nothing happens for an unknown id). */
export function removeArticle(id) {
  const list = listArticles();
  const kept = list.filter((a) => a.id !== id);
  if (kept.length !== list.length) writeArticles(kept);
}

/**
 * Files an article into an existing folder, or unfiles it (any other folder id, null included).
 * @returns {object|null} the article, or null for an unknown id
 */
export function moveArticle(id, folderId) {
  const list = listArticles();
  const at = list.findIndex((a) => a.id === id);
  if (at < 0) return null;
  const exists = folderId != null && folderId !== '' && listFolders().some((f) => f.id === String(folderId));
  list[at] = { ...list[at], folderId: exists ? String(folderId) : null };
  return writeArticles(list)[at];
}

// ---- folders ----

/** Every folder, in creation order (empty when nothing or something else is stored). */
export function listFolders() {
  return readList(KEYS.artFolders);
}

function writeFolders(list) {
  const now = isoNow();
  const stored = list.map((f) => ({
    id: text(f.id),
    name: cutUnits(text(f.name), MAX_FOLDER_NAME),
    createdAt: f.createdAt || now,
  }));
  Store.set(KEYS.artFolders, stored);
  return stored;
}

const folderName = (name) => cutUnits(text(name).trim(), MAX_FOLDER_NAME);

/** Appends a folder; null for an empty name or when the library holds the most folders it may. */
export function addFolder(name) {
  const n = folderName(name);
  if (!n) return null;
  const list = listFolders();
  if (list.length >= MAX_FOLDERS) return null;
  list.push({ id: uuid(), name: n, createdAt: isoNow() });
  const stored = writeFolders(list);
  return stored[stored.length - 1];
}

/** Renames a folder; null for an empty name or an unknown id. */
export function renameFolder(id, name) {
  const n = folderName(name);
  if (!n) return null;
  const list = listFolders();
  const at = list.findIndex((f) => f.id === id);
  if (at < 0) return null;
  list[at] = { ...list[at], name: n };
  return writeFolders(list)[at];
}

/** Removes a folder; its articles become unfiled. */
export function removeFolder(id) {
  const folders = listFolders();
  writeFolders(folders.filter((f) => f.id !== id));
  const articles = listArticles();
  let changed = false;
  const next = articles.map((a) => {
    if (a.folderId == null || a.folderId !== id) return a;
    changed = true;
    return { ...a, folderId: null };
  });
  if (changed) writeArticles(next);
}
