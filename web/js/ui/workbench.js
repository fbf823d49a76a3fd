// The article workbench (reader.js) is loaded on first use. Resolves to the module, or null when it cannot
// be loaded (the reason is logged), so that whatever asked for it opens nothing.
export async function loadWorkbench() {
  try {
    return await import('./reader.js');
  } catch (e) {
    console.warn('[reader] workbench unavailable', e);
    return null;
  }
}
