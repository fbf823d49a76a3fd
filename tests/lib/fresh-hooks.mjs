// Module resolve hook for fresh-import.mjs: a module imported with "?fresh=N" passes the same tag on to the
// relative imports it makes, so each tag gets a module graph of its own.
export async function resolve(specifier, context, next) {
  const r = await next(specifier, context);
  if (!context.parentURL || !r.url.startsWith('file:') || !/^\.\.?\//.test(specifier)) return r;
  const tag = new URL(context.parentURL).searchParams.get('fresh');
  if (!tag) return r;
  const u = new URL(r.url);
  u.searchParams.set('fresh', tag);
  return { ...r, url: u.href };
}
