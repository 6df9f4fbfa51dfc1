// The clock of continuous-control renewals. The station stops a control 1500 ms after its
// console's last renewal, so a control is kept alive only by a page that is really there: a
// closed, crashed or frozen page stops renewing, but a page merely hidden in a background tab
// must not, and a hidden page's own timers are slowed to once a second or less. The ticks
// therefore come from a dedicated worker, which ends with the page.

import { systemClock, type Clock } from "./clock";

interface TickerLike {
  postMessage(message: { id: number; periodMs?: number; once?: boolean }): void;
  onmessage: ((event: MessageEvent<number>) => void) | null;
}

export function workerClock(ticker: TickerLike): Clock {
  const runs = new Map<number, { run: () => void; once: boolean }>();
  let next = 1;
  ticker.onmessage = (event) => {
    const entry = runs.get(event.data);
    if (!entry) return;
    if (entry.once) runs.delete(event.data);
    entry.run();
  };
  const start = (run: () => void, periodMs: number, once: boolean) => {
    const id = next++;
    runs.set(id, { run, once });
    ticker.postMessage({ id, periodMs, once });
    return () => {
      if (!runs.delete(id)) return;
      ticker.postMessage({ id });
    };
  };
  return {
    now: () => Date.now(),
    setTimeout: (run, delayMs) => start(run, delayMs, true),
    setInterval: (run, periodMs) => start(run, periodMs, false),
  };
}

let shared: Clock | null = null;

// Where the engine has no workers (unit tests, very old engines) the page's timers serve.
export function renewalClock(): Clock {
  if (shared) return shared;
  try {
    if (typeof Worker === "undefined") throw new Error("no workers");
    const worker = new Worker(new URL("./renewalTimerWorker.ts", import.meta.url), { type: "module", name: "control-renewal" });
    shared = workerClock(worker as unknown as TickerLike);
  } catch {
    shared = systemClock;
  }
  return shared;
}
