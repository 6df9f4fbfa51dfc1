import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ControlStopNotices, RECENT_STOP_MS } from "../../../platform/runtime/commands/controlStopNotices";
import { systemClock, type Clock } from "../../../platform/runtime/commands/clock";
import { resilientClock, workerClock, WORKER_ANSWER_MS, type TickerLike } from "../../../platform/runtime/commands/renewalClock";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { RecordingSink } from "./snapshots";

const NOW = 1_800_000_000_000;
const log = (id: number, message: string, timestampMs = NOW, source = "direct-control") => ({ id, level: "warn", source, message, timestampMs });

describe("notices of controls the station stopped for silence", () => {
  it("each silence stop is shown once, naming the vehicle and the control; other stops and old ones are not", () => {
    const sink = new RecordingSink();
    const notices = new ControlStopNotices(sink, (key) => (key === "conn-1::uav-1" ? "Simulated UAV uav-1" : key));
    const logs = [
      log(1, "native direct-control renewal stopped for conn-1::uav-1 action #41: console stopped renewing"),
      log(2, "native direct-control renewal stopped for conn-1::uav-1 action #42: vehicle control stack is no longer ready"),
      log(3, "native direct-control renewal stopped for conn-2::ugv-1 action #7: console stopped renewing", NOW - RECENT_STOP_MS - 1),
      log(4, "native direct-control renewal stopped for conn-2::ugv-1 action #8: console stopped renewing", NOW, "action"),
    ];
    notices.update(logs);
    notices.update(logs);
    expect(sink.history).toHaveLength(1);
    const [shown] = sink.history;
    expect(shown).toMatchObject({ id: "control-stop:conn-1::uav-1:41", severity: "warning", source: "action", phase: "expired", dismissPolicy: "persistent", vehicleKey: "conn-1::uav-1", correlationId: "41" });
    expect(textIn("en-US", shown.detail!)).toContain("Simulated UAV uav-1: control #41 stopped");
    for (const locale of ["zh-CN", "uk-UA"] as const) {
      expect(textIn(locale, shown.title)).not.toBe("shell.objectPanel.commandBay.controlStopped.title");
      expect(textIn(locale, shown.detail!)).toContain("#41");
    }
  });

  it("a stop is recent by the station's clock, whatever the browser's clock says", () => {
    const sink = new RecordingSink();
    const notices = new ControlStopNotices(sink);
    const stop = log(1, "native direct-control renewal stopped for conn-1::uav-1 action #5: console stopped renewing");
    // The browser's clock two minutes ahead of the station changes nothing.
    const realNow = Date.now;
    Date.now = () => NOW + 120_000;
    try {
      notices.update([stop, log(2, "later line", NOW + 2_000, "action")]);
    } finally {
      Date.now = realNow;
    }
    expect(sink.history.map((n) => n.id)).toEqual(["control-stop:conn-1::uav-1:5"]);
    // A page that opens well after the stop, with the station's log moved on, leaves it as history.
    const late = new RecordingSink();
    new ControlStopNotices(late).update([stop, log(3, "much later", NOW + RECENT_STOP_MS + 1, "action")]);
    expect(late.history).toEqual([]);
  });
});

describe("the renewal clock", () => {
  it("runs intervals and timeouts from the ticker's messages and stops them on cancel", () => {
    const posted: { id: number; periodMs?: number; once?: boolean }[] = [];
    const ticker = { postMessage: (message: (typeof posted)[number]) => posted.push(message), onmessage: null as ((event: MessageEvent<number>) => void) | null };
    const clock = workerClock(ticker);
    let ticks = 0;
    let fired = 0;
    const stop = clock.setInterval(() => (ticks += 1), 250);
    clock.setTimeout(() => (fired += 1), 1000);
    expect(posted).toEqual([
      { id: 1, periodMs: 250, once: false },
      { id: 2, periodMs: 1000, once: true },
    ]);
    const tick = (id: number) => ticker.onmessage?.({ data: id } as MessageEvent<number>);
    tick(1);
    tick(1);
    tick(2);
    tick(2);
    expect([ticks, fired]).toEqual([2, 1]);
    stop();
    tick(1);
    expect(ticks).toBe(2);
    expect(posted.at(-1)).toEqual({ id: 1 });
  });
});

describe("the renewal clock when its worker cannot serve", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A worker that answers every timer at once when `answering`, and records what it was asked.
  function ticker(answering: boolean) {
    const posted: { id: number; periodMs?: number; once?: boolean }[] = [];
    const errors: (() => void)[] = [];
    const t: TickerLike & { fail(): void } = {
      onmessage: null,
      postMessage: (message) => {
        posted.push(message);
        if (!answering || message.periodMs === undefined) return;
        const answer = () => t.onmessage?.({ data: message.id } as MessageEvent<number>);
        if (message.once) setTimeout(answer, message.periodMs);
        else setInterval(answer, message.periodMs);
      },
      addEventListener: (_type, listener) => errors.push(listener),
      fail: () => errors.forEach((listener) => listener()),
    };
    return { t, posted };
  }

  it.each<[string, (fake: ReturnType<typeof ticker>) => () => TickerLike, string | null]>([
    ["a worker that answers keeps the ticks", (fake) => () => fake.t, null],
    ["a worker that cannot be built", () => () => { throw new Error("blocked by the engine"); }, "the renewal worker could not start: blocked by the engine"],
    ["a worker that never answers", () => () => ticker(false).t, `the renewal worker did not answer within ${WORKER_ANSWER_MS} ms`],
    ["a worker that answers once, then no more", () => () => {
      const once = ticker(true);
      const post = once.t.postMessage;
      let posts = 0;
      once.t.postMessage = (message) => (posts += 1) === 1 && post(message);
      return once.t;
    }, "the renewal worker stopped answering"],
  ])("%s", async (_name, make, reason) => {
    const fake = ticker(true);
    const reported: string[] = [];
    const clock = resilientClock(make(fake), systemClock, (why) => reported.push(why));
    let ticks = 0;
    clock.setInterval(() => (ticks += 1), 250);
    await vi.advanceTimersByTimeAsync(10_000);
    // 40 periods in 10 s, less those lost while a silent worker is waited for: never as long as
    // the station's 1500 ms.
    expect(ticks).toBeGreaterThanOrEqual(40 - 1500 / 250);
    expect(reported).toEqual(reason ? [reason] : []);
  });

  // The page's main thread held up for 1.6 s: its own timers wait, the worker keeps ticking on
  // its thread and its answers wait in the page's queue; afterwards the page runs its late
  // timers first, then the worker's answers.
  it.each([
    ["before the worker's first answer", true, 800],
    ["while an interval runs", false, 1000],
  ])("a page held up %s blames no worker", async (_name, slowStart, runningMs) => {
    const fake = ticker(true);
    const queued: (() => void)[] = [];
    const late: (() => void)[] = [];
    let holding = slowStart;
    let stalled = false;
    const held: TickerLike = {
      get onmessage() {
        return fake.t.onmessage;
      },
      set onmessage(handler) {
        fake.t.onmessage = handler === null ? null : (event) => (holding ? queued.push(() => handler(event)) : handler(event));
      },
      postMessage: (message) => fake.t.postMessage(message),
    };
    const page: Clock = {
      now: () => Date.now(),
      setTimeout: (run, delayMs) => systemClock.setTimeout(() => (stalled ? late.push(run) : run()), delayMs),
      setInterval: (run, periodMs) => systemClock.setInterval(() => (stalled ? late.push(run) : run()), periodMs),
    };
    const reported: string[] = [];
    const clock = resilientClock(() => held, page, (why) => reported.push(why));
    let ticks = 0;
    clock.setInterval(() => (ticks += 1), 250);
    await vi.advanceTimersByTimeAsync(runningMs);
    holding = true;
    stalled = true;
    await vi.advanceTimersByTimeAsync(1600);
    stalled = false;
    late.splice(0).forEach((run) => run());
    holding = false;
    queued.splice(0).forEach((deliver) => deliver());
    await vi.advanceTimersByTimeAsync(3000);
    expect(reported).toEqual([]);
    expect(ticks).toBeGreaterThanOrEqual(3000 / 250);
  });

  // A worker that goes silent once a control runs, in a page whose main thread is held in
  // turns (a software GL compiling the scene as the control starts): the station stops a
  // control 1500 ms after its last renewal, so no gap between renewals may come near that.
  it.each([
    ["a page that runs freely", []],
    ["a page held 330, 420 and 1040 ms in turns", [[300, 330], [630, 420], [1050, 1040]]],
  ])("a worker that goes silent leaves no long gap in %s", async (_name, holds) => {
    const fake = ticker(true);
    let silent = false;
    const post = fake.t.postMessage;
    fake.t.postMessage = (message) => (silent ? undefined : post(message));
    const late: (() => void)[] = [];
    let stalled = false;
    const page: Clock = {
      now: () => Date.now(),
      setTimeout: (run, delayMs) => systemClock.setTimeout(() => (stalled ? late.push(run) : run()), delayMs),
      setInterval: (run, periodMs) => systemClock.setInterval(() => (stalled ? late.push(run) : run()), periodMs),
    };
    const reported: string[] = [];
    const clock = resilientClock(() => fake.t, page, (why) => reported.push(why)) as Clock & { warm(): void };
    clock.warm();
    await vi.advanceTimersByTimeAsync(100);
    silent = true;
    const started = Date.now();
    const ticks: number[] = [started];
    clock.setInterval(() => ticks.push(Date.now()), 250);
    let at = 0;
    for (const [from, ms] of holds) {
      await vi.advanceTimersByTimeAsync(from - at);
      stalled = true;
      await vi.advanceTimersByTimeAsync(ms);
      stalled = false;
      late.splice(0).forEach((run) => run());
      at = from + ms;
    }
    await vi.advanceTimersByTimeAsync(4000 - at);
    const gaps = ticks.slice(1).map((t, i) => t - ticks[i]);
    // Held: the longest hold and one look of the page's (125 ms); free: a period and the
    // page's step-in.
    expect(Math.max(...gaps)).toBeLessThan(holds.length ? 1040 + 160 : 600);
    expect(reported).toEqual(["the renewal worker stopped answering"]);
  });

  it("an error from a started worker moves its timers to the page's, once", async () => {
    const fake = ticker(false);
    const reported: string[] = [];
    const clock = resilientClock(() => fake.t, systemClock, (why) => reported.push(why), 60_000);
    let ticks = 0;
    let fired = 0;
    clock.setInterval(() => (ticks += 1), 250);
    clock.setTimeout(() => (fired += 1), 1000);
    await vi.advanceTimersByTimeAsync(500);
    // The silent worker's first tick 250 ms late: the page's look ran it itself.
    expect([ticks, fired]).toEqual([1, 0]);
    fake.t.fail();
    fake.t.fail();
    await vi.advanceTimersByTimeAsync(1000);
    expect(ticks).toBe(5);
    expect(fired).toBe(1);
    expect(reported).toEqual(["the renewal worker reported an error"]);
  });
});
