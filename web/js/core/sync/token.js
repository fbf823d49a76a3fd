// Sync codes: made from the platform's cryptographic random source only, shown in groups of four,
// normalized when pasted. A code is a credential: nothing here logs it.

/** Upper-case letters without I, L and O; digits without 0 and 1: no two are easily confused by hand. */
export const TOKEN_ALPHABET = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';
export const TOKEN_LENGTH = 24;
/** A pasted code is adopted only when its normalized form has at least this many characters. */
export const TOKEN_MIN_LENGTH = 16;

/** A new sync code: 24 characters, each byte of the random source mapped to the alphabet (byte mod 31). */
export function generateSyncToken() {
  const c = globalThis.crypto;
  if (!c || typeof c.getRandomValues !== 'function') throw new Error('no cryptographic random source for a sync code');
  const bytes = new Uint8Array(TOKEN_LENGTH);
  c.getRandomValues(bytes);
  let out = '';
  for (const b of bytes) out += TOKEN_ALPHABET[b % TOKEN_ALPHABET.length];
  return out;
}

/** The text with a space after every complete group of four characters, trimmed (null reads as empty). */
export function formatToken(text) {
  return String(text ?? '').replace(/(.{4})/gu, '$1 ').trim();
}

/** The text without any whitespace or hyphens, upper-cased. */
export function normalizeToken(text) {
  return String(text ?? '').replace(/[\s-]+/gu, '').toUpperCase();
}
