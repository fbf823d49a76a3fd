// The Ask popover and the explain-together panel (and, through them, the explain host) are loaded on
// first use, so that a module that fails to load leaves the workbench alone.

let popMod = null;
let batchMod = null;

export function loadPop() {
  return import('../explain-pop.js').then((m) => (popMod = m));
}

export function loadBatch() {
  return import('../explain-batch.js').then((m) => (batchMod = m));
}

export function closePopovers() {
  try {
    if (popMod) popMod.closeExplainPop();
    if (batchMod) batchMod.closeBatchPanel();
  } catch (e) {
    console.error('[reader] closing the explain views failed', e);
  }
}
