// The article workbench of the desktop face, in the right column (`#reader`) instead of a layer above it:
// an article comes in (pasted, fetched through the relay, or read from a dropped or picked document), the
// model lists its terms worth keeping, the user ticks some and starts one generation job for them; or
// the user reads the article in the reading view, where terms are marked and any selection can be asked
// about or collected to be explained together. The state lives in one object (reader/state.js) for as
// long as the page runs; opening an entry only hides the workbench. Fetched pages, documents and model
// output go in as text only.
//
// Parts: reader/state.js (the state object, its limits and reset), reader/common.js, reader/flow.js
// (opening, closing, phases), reader/view.js (the renderer and its rows), reader/input.js (typing, files,
// fetching), reader/picking.js (extraction and picking), reader/handover.js (to Stowra), reader/reading.js
// (the reading view), reader/selection.js (the pill), reader/collect.js (collecting and the panel),
// reader/usage.js (the usage chip), reader/popovers.js (the Ask popover and the panel, loaded on first use).
import { register } from '../app.js';
import { resetState } from './reader/state.js';
import { closePopovers } from './reader/popovers.js';
import { paintHighlight, renderCollectBar } from './reader/collect.js';
import { renderReader } from './reader/view.js';

export {
  MAX_PICK, PICK_CHOICES, FETCH_LIMIT_MS, DRAFT_DELAY_MS, MAX_COLLECT, MAX_COLLECT_CHARS, MAX_SELECTION,
} from './reader/state.js';
export { modeOf } from '../core/text.js';
export { openReader, closeReader, openArticle } from './reader/flow.js';
export { ragMarkdown } from './reader/handover.js';
export { renderReader, renderCollectBar };

/**
 * Puts the workbench back to what a newly loaded page has: the popover, the panel, the pill and a pending
 * draft save go, the collection and its highlight are cleared, every workbench value starts again. The
 * interface state (`state.ui`) is left alone; the caller redraws.
 */
export function resetReader() {
  closePopovers();
  resetState();
  paintHighlight();
  renderCollectBar();
}

register(renderReader);
