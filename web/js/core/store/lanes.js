// Write lanes of the database backend. One lane serialises the entry writes with reloads and the one-time
// move from browser storage; every other key has a lane of its own, and the own key one more. A lane
// holds at most one waiting write, and a waiting write always writes the newest cached value, so a burst
// of saves costs one command per lane, issued in the order of the saves.
import { errorText } from '../bridge.js';
import { S, warn } from './state.js';

export class Lane {
  constructor() {
    this.busy = false;
    this.jobs = [];
  }
  run(fn) {
    return new Promise((resolve) => {
      this.jobs.push({ fn, resolve });
      if (!this.busy) this.drain();
    });
  }
  async drain() {
    this.busy = true;
    while (this.jobs.length) {
      const { fn, resolve } = this.jobs.shift();
      try {
        resolve(await fn());
      } catch (e) {
        warn('[store] 后台写入异常', errorText(e));
        resolve(undefined);
      }
    }
    this.busy = false;
  }
}

const entryLane = new Lane();
let entryQueued = null; // {promise, error} of the entry write waiting in the entry lane
let entryLatest = { promise: Promise.resolve(0), error: null, done: true, ends: [] }; // the entry write that covers the last save

/** Runs `fn` in the entry lane, after every entry write already queued. */
export const inEntryLane = (fn) => entryLane.run(fn);

/** True while an entry write waits in the entry lane (it will write the newest cached entries). */
export const entryWriteWaiting = () => entryQueued !== null;

/** The entry write that covers the last save: {promise, error} (error: the text when that write failed). */
export const lastEntryWrite = () => entryLatest;

/**
 * Queues `write` (which writes the newest cached entries, answering the number of statements) unless an
 * entry write is already waiting, which then covers this save too. A lane may start the job at once,
 * before `run` returns, so the waiting slot is an object that the job releases itself.
 */
export function queueEntryWrite(write) {
  if (entryQueued) return entryQueued.promise;
  const slot = { promise: null, error: null, done: false, ends: [] };
  entryQueued = slot;
  entryLatest = slot;
  slot.promise = entryLane.run(async () => {
    if (entryQueued === slot) entryQueued = null;
    const failures = S.entryFailures;
    try {
      return await write();
    } finally {
      if (S.entryFailures !== failures) slot.error = S.entryFailure;
      endEntryWrite(slot);
    }
  });
  return slot.promise;
}

// Runs what waits for the end of `slot`'s write, still inside its turn of the lane: the next queued write
// takes its copy of the entries only after these have run.
function endEntryWrite(slot) {
  slot.done = true;
  const ends = slot.ends.splice(0);
  for (const fn of ends) {
    try {
      fn();
    } catch (e) {
      warn('[store] 后台写入异常', errorText(e));
    }
  }
}

/** Runs `fn` when the write of `slot` has ended, before any later entry write starts (at once if it has). */
export function atEntryWriteEnd(slot, fn) {
  if (slot.done) fn();
  else slot.ends.push(fn);
}

const keyLanes = new Map(); // storage key -> {lane, queued: {promise}|null, op}

function laneOf(key) {
  let l = keyLanes.get(key);
  if (!l) {
    l = { lane: new Lane(), queued: null, op: null };
    keyLanes.set(key, l);
  }
  return l;
}

/** True while a write or removal of `key` runs or waits: a newer value is on its way to the row. */
export function keyBusy(key) {
  const l = keyLanes.get(key);
  return !!l && (l.lane.busy || l.queued !== null);
}

/**
 * Queues `write(op)` for `key`, op being 'write' (the cached value) or 'remove'. A write already waiting
 * for the key takes this call's op instead and covers it.
 */
export function queueKeyWrite(key, op, write) {
  const l = laneOf(key);
  l.op = op;
  if (l.queued) return l.queued.promise;
  const slot = { promise: null };
  l.queued = slot;
  slot.promise = l.lane.run(async () => {
    if (l.queued === slot) l.queued = null;
    return write(l.op);
  });
  return slot.promise;
}

/** The own key's lane: successive saves of the key reach the database in order. */
export const secretLane = new Lane();
