// Every SQL text the store sends. The page owns the SQL of all its reads and writes; parameters are always
// bound, never spliced into the text.

const TERM_COLUMNS = ['id', 'term', 'category_id', 'lang', 'fields', 'versions', 'version_meta', 'tags', 'pinned',
  'created_at', 'updated_at', 'last_viewed_at', 'view_count', 'generation_ms', 'usage', 'error'];
const TERM_PLACEHOLDERS = TERM_COLUMNS.map(() => '?').join(',');
const TERM_UPDATES = TERM_COLUMNS.filter((c) => c !== 'id' && c !== 'created_at').map((c) => `${c}=excluded.${c}`).join(',');

// ---- local writes: every one marks its row for push ----

export const UPSERT_TERM =
  `INSERT INTO terms (${TERM_COLUMNS.join(',')},deleted_at,dirty) VALUES (${TERM_PLACEHOLDERS},NULL,1) ` +
  `ON CONFLICT(id) DO UPDATE SET ${TERM_UPDATES},deleted_at=NULL,dirty=1`;
export const SOFT_DELETE_TERM = 'UPDATE terms SET deleted_at=?, dirty=1 WHERE id=?';

export const UPSERT_CATEGORY =
  'INSERT INTO categories (id,data,sort,updated_at,deleted_at,dirty) VALUES (?,?,?,?,NULL,1) ' +
  'ON CONFLICT(id) DO UPDATE SET data=excluded.data, sort=excluded.sort, updated_at=excluded.updated_at, deleted_at=NULL, dirty=1';
export const SOFT_DELETE_CATEGORY = 'UPDATE categories SET deleted_at=?, dirty=1 WHERE id=?';

export const UPSERT_KV =
  'INSERT INTO kv (key,value,updated_at,dirty) VALUES (?,?,?,1) ' +
  'ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at, dirty=1';
export const DELETE_KV = 'DELETE FROM kv WHERE key=?';
export const SET_META = 'INSERT OR REPLACE INTO meta(key,value) VALUES (?,?)';

// ---- loads ----

export const SELECT_LIVE_TERMS = 'SELECT * FROM terms WHERE deleted_at IS NULL';
export const SELECT_LIVE_CATEGORIES = 'SELECT * FROM categories WHERE deleted_at IS NULL ORDER BY sort';
export const SELECT_KV = 'SELECT key, value FROM kv';
export const SELECT_MIGRATED = "SELECT value FROM meta WHERE key='migrated_from_ls'";
export const SELECT_DELETED_TERM_IDS = 'SELECT id FROM terms WHERE deleted_at IS NOT NULL';

// ---- pulled changes ----

// A pulled change never replaces a row that carries a newer change of this device still waiting for its
// push; the statements decide that themselves, so nothing can slip in between a check and the write. An
// entry's local change time is the later of its content time and its deletion time: a deletion is pushed
// with its deletion time, so a pulled edit older than the deletion must not bring the entry back.
const NEWER_LOCAL = (t, incoming) => `(${t}.dirty=1 AND IFNULL(${t}.updated_at,'') > IFNULL(${incoming},''))`;
const NEWER_LOCAL_TERM = (incoming) =>
  `(terms.dirty=1 AND MAX(IFNULL(terms.updated_at,''), IFNULL(terms.deleted_at,'')) > IFNULL(${incoming},''))`;
const pullTerm = (dirty) =>
  `INSERT INTO terms (${TERM_COLUMNS.join(',')},deleted_at,dirty,server_seq) VALUES (${TERM_PLACEHOLDERS},NULL,${dirty},?) ` +
  `ON CONFLICT(id) DO UPDATE SET ${TERM_UPDATES},deleted_at=NULL,dirty=${dirty},server_seq=excluded.server_seq ` +
  `WHERE NOT ${NEWER_LOCAL_TERM('excluded.updated_at')}`;
export const PULL_TERM = pullTerm(0);
/** A pulled entry stored under a new name (a name clash it lost): a change of this device, pushed next. */
export const PULL_TERM_RENAMED = pullTerm(1);
export const PULL_TERM_DELETE =
  `UPDATE terms SET deleted_at=?, updated_at=?, dirty=0, server_seq=? WHERE id=? AND NOT ${NEWER_LOCAL_TERM('?')}`;
export const PULL_KV =
  'INSERT INTO kv (key,value,updated_at,dirty,server_seq) VALUES (?,?,?,0,?) ' +
  'ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at, dirty=0, server_seq=excluded.server_seq ' +
  `WHERE NOT ${NEWER_LOCAL('kv', 'excluded.updated_at')}`;
export const PULL_CATEGORY_DELETE =
  `UPDATE categories SET deleted_at=?, updated_at=?, dirty=0, server_seq=? WHERE id=? AND NOT ${NEWER_LOCAL('categories', '?')}`;
export const PULL_CATEGORY =
  'INSERT INTO categories (id,data,sort,updated_at,dirty,server_seq) VALUES (?,?,?,?,0,?) ' +
  'ON CONFLICT(id) DO UPDATE SET data=excluded.data, sort=excluded.sort, updated_at=excluded.updated_at, deleted_at=NULL, ' +
  `dirty=0, server_seq=excluded.server_seq WHERE NOT ${NEWER_LOCAL('categories', 'excluded.updated_at')}`;

// ---- name clashes of pulled entries ----

/** The live entry other than the pulled one that holds a name in a category. */
export const SELECT_NAME_HOLDER =
  'SELECT id, updated_at FROM terms WHERE term=? AND category_id=? AND deleted_at IS NULL AND id<>? LIMIT 1';
/** The live names of a category that begin with a prefix (the candidates for a free name). */
export const SELECT_NAMES_FROM =
  'SELECT term FROM terms WHERE category_id=? AND deleted_at IS NULL AND substr(term,1,?)=?';
/** A local entry gives its name up: a change of this device, pushed next. */
export const RENAME_TERM = 'UPDATE terms SET term=?, updated_at=?, dirty=1 WHERE id=? AND deleted_at IS NULL';

// ---- rows to push, and marking them clean ----

/** A new sync code: every entry (live and deleted) and the synced key-value rows go with the next push. */
export const MARK_ALL_TERMS = 'UPDATE terms SET dirty=1 WHERE dirty=0';
export const MARK_ALL_KV = 'UPDATE kv SET dirty=1 WHERE key IN (?,?) AND dirty=0';

export const SELECT_DIRTY_TERMS = 'SELECT * FROM terms WHERE dirty=1';
export const SELECT_DIRTY_CATEGORIES = 'SELECT id,data,sort,updated_at,deleted_at FROM categories WHERE dirty=1';
export const SELECT_DIRTY_KV = 'SELECT key,value,updated_at FROM kv WHERE dirty=1';

/** The columns of an entry row that a push carries, in the order MARK_TERM compares them. */
export const TERM_PUSHED = [...TERM_COLUMNS.slice(1), 'deleted_at'];
// Marking clean compares every pushed column with what dirtyRows read, inside the statement.
export const MARK_TERM = `UPDATE terms SET dirty=0 WHERE id=? AND ${TERM_PUSHED.map((c) => `${c} IS ?`).join(' AND ')}`;
export const MARK_CATEGORY = 'UPDATE categories SET dirty=0 WHERE id=? AND data IS ? AND sort IS ? AND updated_at IS ? AND deleted_at IS ?';
export const MARK_KV = 'UPDATE kv SET dirty=0 WHERE key=? AND value IS ? AND updated_at IS ?';
