// A clock whose time moves only when a test says so, for code that takes its timers from an injected
// clock ({setTimeout, clearTimeout}). `advance(ms)` runs every timer that falls due, in time order;
// `waitForTimers(n)` resolves once n timers have been set in all (an event to wait for, not a pause).
export function manualClock() {
  let now = 0;
  let nextId = 1;
  let setCount = 0;
  const timers = new Map(); // id -> {at, fn, ms}
  const waiters = [];
  const wake = () => {
    for (const w of [...waiters]) if (setCount >= w.n) { waiters.splice(waiters.indexOf(w), 1); w.resolve(); }
  };
  return {
    setTimeout(fn, ms) {
      const id = nextId++;
      timers.set(id, { at: now + ms, fn, ms });
      setCount += 1;
      wake();
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    get now() { return now; },
    get set() { return setCount; },
    /** The delays of the timers still pending, in the order they were set. */
    pending() { return [...timers.values()].map((t) => t.ms); },
    advance(ms) {
      now += ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= now).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) return;
        timers.delete(due[0]);
        due[1].fn();
      }
    },
    waitForTimers(n) {
      if (setCount >= n) return Promise.resolve();
      return new Promise((resolve) => waiters.push({ n, resolve }));
    },
  };
}
