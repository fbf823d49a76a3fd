// Whether a sync pass is under way, and work to do as soon as it ends (before a waiting pass starts).

let running = false;
const after = [];

/** Runs `fn` now, or right after the pass under way when there is one. */
export function afterCurrentPass(fn) {
  if (running) after.push(fn);
  else fn();
}

export function passStarts() {
  running = true;
}

export function passEnds() {
  running = false;
  for (const fn of after.splice(0)) fn();
}
