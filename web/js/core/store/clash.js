// Name clashes of pulled entries. A pulled entry whose name and category equal those of a different live
// local entry cannot keep that name beside it (the database's unique index; the browser backend keeps the
// same rule). Every device settles such a clash the same way, so that all of them end with the same
// entries: the entry with the later updatedAt keeps the name (a tie goes to the smaller id); the other one
// stays live under the first free name "<name> (2)", "<name> (3)", ... with a fresh updatedAt and is marked
// for push. Nothing of either entry's content is lost, and the pulled change counts as applied.

/** True when entry `a` ({id, updatedAt}) keeps the name against entry `b`. */
export function keepsName(a, b) {
  const ta = String(a.updatedAt ?? '');
  const tb = String(b.updatedAt ?? '');
  if (ta !== tb) return ta > tb;
  return String(a.id) < String(b.id);
}

/** The prefix every renamed form of `name` starts with. */
export const renamedPrefix = (name) => `${name} (`;

/** The first of "<name> (2)", "<name> (3)", ... that is not in `taken` (a Set of the category's live names). */
export function freeName(name, taken) {
  for (let n = 2; ; n++) {
    const candidate = `${renamedPrefix(name)}${n})`;
    if (!taken.has(candidate)) return candidate;
  }
}

/** True for the database's error text of a second live entry with the same name and category. */
export const isNameClash = (msg) => /UNIQUE constraint failed: terms\.term/i.test(String(msg));
