// The clock of continuous-control renewals. The station stops a control 1500 ms after its
// console's last renewal, so a control is kept alive only by a page that is really there: a
// closed, crashed or frozen page stops renewing, but a page merely hidden in a background tab
// must not, and a hidden page's own timers are slowed to once a second or less. The ticks
// therefore come from a dedicated worker, which ends with the page.
//
// A worker that cannot start (the engine refuses it, its file does not load, it never answers)
// or stops answering would leave every held control to end at 1.5 s with no word why: the
// page's own timers take over then, and the console's log says so once.

import { rawText, textKey } from "./textRef";
import { systemClock, type CancelTimer, type Clock } from "./clock";

export interface TickerLike {
  postMessage(message: { id: number; periodMs?: number; once?: boolean }): void;
  onmessage: ((event: MessageEvent<number>) => void) | null;
  addEventListener?(type: "error", listener: () => void): void;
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

// How long the worker has to answer its first tick before the page's timers take over. A
// worker loading beside a busy first page can take some hundreds of milliseconds; the page's
// timers then still renew before the station's 1500 ms run out.
export const WORKER_ANSWER_MS = 900;

interface Run {
  run: () => void;
  periodMs: number;
  once: boolean;
  // When the worker's next tick is due, and when the run last ran from either clock.
  dueAtMs: number;
  ranAtMs: number;
  cancel: CancelTimer;
}

// A worker interval whose tick is this late (at least three periods) has stopped answering.
const OVERDUE_MIN_MS = 750;

// How often the page's own timer looks at the worker's intervals: a dead worker is found
// within this of its third missed period, well inside the station's 1500 ms.
const WATCH_MS = 125;

// A worker tick this late is run by the page's look itself, while the worker is still given
// its three periods: a renewal never waits for the verdict.
const STEP_IN_MS = 200;

// A look of the page's own timer that comes this much after its time found the page itself
// held up (its main thread busy: a software GL compiling the scene's shaders takes seconds).
// The worker's answers then wait in the page's queue behind that look, so it judges nothing:
// it looks again, once, as soon as the page has taken them in.
const PAGE_HELD_MS = 100;
const CATCH_UP_MS = 20;

// Ticks from the worker `makeTicker` builds (at `warm`, else on first use); from `fallback`
// once it cannot be built, reports an error, leaves a first tick unanswered for `answerMs`, or
// lets an interval's tick run late by three periods (all measured on the fallback clock).
// Running timers move over with their remaining time; `onFallback` hears of it once, with
// the reason.
export function resilientClock(
  makeTicker: () => TickerLike,
  fallback: Clock,
  onFallback: (reason: string) => void,
  answerMs = WORKER_ANSWER_MS,
): Clock {
  let worker: Clock | null = null;
  let failed = false;
  let started = false;
  const runs = new Set<Run>();

  let watchdog: CancelTimer | null = null;
  // While worker intervals run, the page's own timer checks that their ticks still come.
  const watch = () => {
    if (watchdog || failed) return;
    const look = (delayMs: number, catchingUp = false) => {
      const dueAtMs = fallback.now() + delayMs;
      watchdog = fallback.setTimeout(() => {
        const now = fallback.now();
        if (now - dueAtMs > PAGE_HELD_MS && !catchingUp) return look(CATCH_UP_MS, true);
        let live = false;
        for (const entry of [...runs]) {
          if (entry.once) continue;
          live = true;
          if (now - entry.dueAtMs > Math.max(OVERDUE_MIN_MS, 3 * entry.periodMs)) return fail("the renewal worker stopped answering");
          if (now - entry.ranAtMs > entry.periodMs + STEP_IN_MS) {
            entry.ranAtMs = now;
            entry.run();
          }
        }
        if (live) look(WATCH_MS);
        else watchdog = null;
      }, delayMs);
    };
    look(WATCH_MS);
  };

  const arm = (entry: Run, on: Clock) => {
    const fire = () => {
      if (entry.once) runs.delete(entry);
      else {
        entry.ranAtMs = fallback.now();
        entry.dueAtMs = entry.ranAtMs + entry.periodMs;
      }
      entry.run();
    };
    if (on !== fallback && !entry.once) watch();
    if (on === fallback && entry.once) entry.cancel = fallback.setTimeout(fire, Math.max(0, entry.dueAtMs - fallback.now()));
    else entry.cancel = entry.once ? on.setTimeout(fire, entry.periodMs) : on.setInterval(fire, entry.periodMs);
    // Moved to the page's timer with its tick already overdue (the worker went silent): it
    // runs at once, then keeps its period; waiting a whole period more could outlast the
    // station's 1500 ms.
    if (on === fallback && !entry.once && fallback.now() - entry.ranAtMs >= entry.periodMs) fire();
  };

  const fail = (reason: string) => {
    if (failed) return;
    failed = true;
    watchdog?.();
    watchdog = null;
    for (const entry of runs) {
      entry.cancel();
      arm(entry, fallback);
    }
    onFallback(reason);
  };

  const start = () => {
    if (started) return;
    started = true;
    try {
      const ticker = makeTicker();
      ticker.addEventListener?.("error", () => fail("the renewal worker reported an error"));
      worker = workerClock(ticker);
      let answered = false;
      worker.setTimeout(() => {
        answered = true;
      }, 0);
      const look = (delayMs: number, catchingUp = false) => {
        const dueAtMs = fallback.now() + delayMs;
        fallback.setTimeout(() => {
          if (answered) return;
          if (fallback.now() - dueAtMs > PAGE_HELD_MS && !catchingUp) look(CATCH_UP_MS, true);
          else fail(`the renewal worker did not answer within ${answerMs} ms`);
        }, delayMs);
      };
      look(answerMs);
    } catch (error) {
      fail(`the renewal worker could not start: ${error instanceof Error ? error.message : String(error)}`);
    }
  };

  const schedule = (run: () => void, periodMs: number, once: boolean): CancelTimer => {
    start();
    const entry: Run = { run, periodMs, once, dueAtMs: fallback.now() + periodMs, ranAtMs: fallback.now(), cancel: () => {} };
    runs.add(entry);
    arm(entry, failed || !worker ? fallback : worker);
    return () => {
      if (!runs.delete(entry)) return;
      entry.cancel();
    };
  };

  return {
    now: () => fallback.now(),
    setTimeout: (run, delayMs) => schedule(run, delayMs, true),
    setInterval: (run, periodMs) => schedule(run, periodMs, false),
    // Starts the worker now rather than with the first control, so that its load never
    // delays a control's first renewals.
    warm: start,
  } as Clock & { warm(): void };
}

let shared: Clock | null = null;

// The console's log entry, and the host's session log line, for the switch to page timers.
async function reportFallback(reason: string): Promise<void> {
  const [{ shellStore }, { getDesktopBridge }, { recordSessionEvent }] = await Promise.all([
    import("../store/shellStore"),
    import("../../bridge/desktopBridge"),
    import("../sessionLog"),
  ]);
  const D = "shell.objectPanel.commandBay.directControl.feedbackDetails";
  shellStore.getState().appendConsoleLog({
    id: "control-renewal-clock-fallback",
    code: "control.renewalClock",
    severity: "warning",
    texts: { title: textKey(`${D}.renewalClockTitle`), message: textKey(`${D}.renewalClockFallback`), detail: rawText(reason) },
    lane: "diagnostic",
    source: "control",
  });
  try {
    recordSessionEvent(getDesktopBridge(), "control.renewalClock", { clock: "page", reason });
  } catch {
    // No bridge yet: the console's log holds it.
  }
}

// Where the engine has no workers at all (unit tests) the page's timers serve, said nowhere:
// there is nothing to lose.
export function renewalClock(): Clock {
  if (shared) return shared;
  if (typeof Worker === "undefined") {
    shared = systemClock;
    return shared;
  }
  const clock = resilientClock(
    () => new Worker(new URL("./renewalTimerWorker.ts", import.meta.url), { type: "module", name: "control-renewal" }) as unknown as TickerLike,
    systemClock,
    (reason) => void reportFallback(reason).catch(() => undefined),
  ) as Clock & { warm(): void };
  clock.warm();
  shared = clock;
  return shared;
}
