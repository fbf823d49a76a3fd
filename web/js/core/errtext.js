// One sentence for the user about a failure. The error's own message (a provider's response body can run
// to hundreds of characters of technical detail) is never shown; only its kind picks the sentence.
import { t } from './i18n.js';
import { hasOwn } from './util.js';

/** Error kind of the model client to the key of its sentence. The only such table. */
export const ERR_KEY = Object.freeze({
  no_key: 'errNoKey',
  auth: 'errAuth',
  quota: 'errQuota',
  rate_limit: 'errRate',
  server: 'errServer',
  network: 'errNetwork',
  timeout: 'errTimeout',
  unreachable: 'errUnreachable',
  no_template: 'errNoTemplate',
  parse: 'errParse',
  upstream: 'errUpstream',
});

/** The kind of an error: the text itself, else its `kind`, else its `code`; null when there is none. */
export function errKind(e) {
  if (typeof e === 'string') return e;
  if (e !== null && typeof e === 'object') return e.kind || e.code || null;
  return null;
}

/** The key of the sentence for an error: its kind's entry in ERR_KEY, else `genFailed`. */
export function errKey(e) {
  const kind = errKind(e);
  return typeof kind === 'string' && hasOwn(ERR_KEY, kind) ? ERR_KEY[kind] : 'genFailed';
}

/** The sentence for an error in the interface language. */
export function errText(e) {
  return t(errKey(e));
}
