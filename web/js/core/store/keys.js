// The storage keys of the page: the ten values the product reads and writes, the two structures only the
// browser-storage backend keeps, and the mark of a protected value.

export const KEYS = Object.freeze({
  terms: 'glossary_terms_v1',
  config: 'glossary_config_v1',
  ui: 'glossary_ui_v1',
  categories: 'glossary_categories_v1',
  job: 'glossary_job_v1',
  secret: 'glossary_secret_v1',
  snapshot: 'glossary_snapshot_v1',
  articles: 'glossary_articles_v1',
  artFolders: 'glossary_art_folders_v1',
  sync: 'glossary_sync_v1',
});

/** The only key-value rows that the sync pass pushes (and accepts). */
export const SYNC_KV = Object.freeze([KEYS.articles, KEYS.artFolders]);

/** Browser backend: the push queue ({t: entry ids, k: storage keys}) and the tombstones (id -> ISO time). */
export const DIRTY_KEY = 'glossary_dirty_v1';
export const TOMBS_KEY = 'glossary_tombs_v1';

export const KEY_VALUES = new Set(Object.values(KEYS));

/** Prefix of a value kept protected by protect_secret; a value without it is a plain row of an older version. */
export const PROTECTED_MARK = 'nvsec1:';
