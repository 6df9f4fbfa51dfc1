import { describe, expect, it } from "vitest";
import { ControlStopNotices, RECENT_STOP_MS } from "../../../platform/runtime/commands/controlStopNotices";
import { workerClock } from "../../../platform/runtime/commands/renewalClock";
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
