// Start-up's telemetry intake, session log and phases, on fake clocks.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { subscribeMonitorEvents, TelemetryIntake } from "../../platform/runtime/telemetryIntake";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import type { TessnetTelemetrySnapshotEvent, TessnetVisualSampleEvent } from "../../platform/bridge/records";
import type { TelemetryUpdate } from "../../platform/runtime/store/snapshotTypes";
import { SessionLog, HEARTBEAT_INTERVAL_MS } from "../../platform/runtime/sessionLog";
import { PHASE_PROGRESS, stepStates } from "../../platform/runtime/startupPhases";
import { StartupRecorder } from "../../platform/runtime/startupMetrics";
import type { JsonObject, TessnetMonitorSnapshot } from "../../platform/bridge/records";

import { recorded, recordedTelemetry } from "./storeRecords";

// The recorded attached snapshot and the telemetry the gateway streamed for it.
const snapshot = recorded("attached") as unknown as TessnetMonitorSnapshot;
const stream = recordedTelemetry();
const first = stream[0];
const ids = { connectionId: first.connectionId, vehicleKey: first.vehicleKey, sessionId: first.sessionId };

function target(initial: TessnetMonitorSnapshot | null = snapshot) {
  const batches: TelemetryUpdate[][] = [];
  let resolveRefresh: () => void = () => {};
  const refreshes: number[] = [];
  return {
    batches,
    refreshes,
    finishRefresh: () => resolveRefresh(),
    snapshot: () => initial,
    refreshTessnetMonitorSnapshot: () => {
      refreshes.push(1);
      return new Promise<void>((resolve) => {
        resolveRefresh = resolve;
      });
    },
    applyTessnetTelemetryBatch: (list: TelemetryUpdate[]) => batches.push(list),
  };
}

describe("telemetry intake", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("the recorded stream of the known vehicle is batched every 50 ms and starts no refresh", () => {
    const t = target();
    const intake = new TelemetryIntake(t);
    for (const event of stream) intake.accept(event);
    vi.advanceTimersByTime(49);
    expect(t.batches).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(t.batches).toHaveLength(1);
    expect(t.batches[0].map((u) => [u.connectionId, u.vehicleKey, u.sessionId])).toEqual([[ids.connectionId, ids.vehicleKey, ids.sessionId]]);
    expect(t.batches[0][0]).toEqual(stream.reduce((held, event) => ({ ...held, ...event }), {}));
    expect(t.refreshes).toHaveLength(0);
  });

  it("one vehicle on two sessions stays two entries, in first-seen order", () => {
    const t = target();
    const intake = new TelemetryIntake(t);
    const other = (ids.sessionId ?? 0) + 1;
    intake.accept(first);
    intake.accept({ ...first, sessionId: other });
    intake.accept(stream.at(-1)!);
    vi.advanceTimersByTime(50);
    expect(t.batches[0].map((u) => u.sessionId)).toEqual([ids.sessionId, other]);
  });

  it.each<[string, TessnetMonitorSnapshot | null, TessnetTelemetrySnapshotEvent]>([
    ["no snapshot", null, first],
    ["an unknown connection", snapshot, { ...first, connectionId: `${ids.connectionId}-gone` }],
    ["an unknown vehicle", snapshot, { ...first, vehicleKey: "ugv-9" }],
    ["another session", snapshot, { ...first, sessionId: (ids.sessionId ?? 0) + 1 }],
    ["a snapshot not peer-ready", { ...snapshot, peerReady: false }, first],
  ])("ten events with %s start exactly one refresh", async (_name, held, event) => {
    const t = target(held);
    const intake = new TelemetryIntake(t);
    for (let i = 0; i < 10; i += 1) intake.accept(event);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.refreshes).toHaveLength(1);
    t.finishRefresh();
    await vi.advanceTimersByTimeAsync(0);
    intake.accept(event);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.refreshes).toHaveLength(2);
  });


  it("each snapshot the store holds is asked afresh: a vehicle that leaves starts a refresh, one listed again does not", async () => {
    let held: TessnetMonitorSnapshot = snapshot;
    const t = { ...target(), snapshot: () => held };
    const intake = new TelemetryIntake(t);
    intake.accept(first);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.refreshes).toHaveLength(0);
    held = { ...snapshot, vehicles: [] };
    intake.accept(first);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.refreshes).toHaveLength(1);
    t.finishRefresh();
    await vi.advanceTimersByTimeAsync(0);
    held = { ...snapshot, connections: [...(snapshot.connections as JsonObject[])] };
    intake.accept(first);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.refreshes).toHaveLength(1);
  });


  it("an event without a vehicle key speaks of the selected vehicle: batched, no refresh", async () => {
    const t = target();
    const intake = new TelemetryIntake(t);
    const { vehicleKey: _key, ...keyless } = first;
    intake.accept(keyless as never);
    intake.accept({ ...first, connectionId: undefined } as never);
    await vi.advanceTimersByTimeAsync(50);
    expect(t.batches).toEqual([[keyless]]);
    expect(t.refreshes).toHaveLength(0);
  });

  it("the page's subscriptions feed one store; stopping them ends the intake and drops the pending batch", async () => {
    const handlers: { telemetry?: (e: TessnetTelemetrySnapshotEvent) => void; visual?: (e: TessnetVisualSampleEvent) => void } = {};
    const off: string[] = [];
    const bridge: DesktopBridge = {
      ...createInPageFixture({ scenario: null }),
      onTelemetrySnapshot: async (handler) => {
        handlers.telemetry = handler;
        return () => off.push("telemetry");
      },
      onVisualSample: async (handler) => {
        handlers.visual = handler;
        return () => off.push("visual");
      },
      onVehicleAlert: async () => () => off.push("alert"),
    };
    const batches: unknown[][] = [];
    const samples: TessnetVisualSampleEvent[] = [];
    const state = {
      tessnetMonitor: { snapshot: snapshot as unknown },
      refreshTessnetSnapshot: async () => null,
      applyTessnetTelemetryBatch: (updates: unknown[]) => batches.push(updates),
      applyTessnetVisualSample: (event: TessnetVisualSampleEvent) => samples.push(event),
    };
    const events = await subscribeMonitorEvents({ getState: () => state }, bridge);
    handlers.telemetry!(first);
    const sample = { ...ids, sample: { streamUid: "s", sequence: 1 } } as never;
    handlers.visual!(sample);
    handlers.visual!(null as never);
    expect(samples).toEqual([sample]);
    await vi.advanceTimersByTimeAsync(50);
    expect(batches).toHaveLength(1);
    handlers.telemetry!(stream.at(-1)!);
    events.stop();
    await vi.advanceTimersByTimeAsync(100);
    expect(batches).toHaveLength(1);
    expect(off.sort()).toEqual(["alert", "telemetry", "visual"]);
  });
});

describe("session log", () => {
  function host(native: boolean) {
    const sent: { command: string; args: JsonObject }[] = [];
    return { sent, host: () => ({ isNative: () => native, invoke: async (command: string, args: JsonObject) => void sent.push({ command, args }) }) };
  }
  function clock() {
    let now = 0;
    let tick: (() => void) | null = null;
    return {
      advance(ms: number) {
        now += ms;
      },
      fire() {
        tick?.();
      },
      api: {
        now: () => now,
        every: (_ms: number, run: () => void) => {
          tick = run;
          return () => {
            tick = null;
          };
        },
      },
    };
  }

  it("beats at once and on every tick, never twice within 800 ms", () => {
    const h = host(true);
    const c = clock();
    const log = new SessionLog(h.host, c.api);
    log.startSessionHeartbeat(() => ({ cards: 1 }));
    c.advance(HEARTBEAT_INTERVAL_MS);
    c.fire();
    c.advance(500);
    log.startSessionHeartbeat(() => ({ cards: 2 }));
    c.advance(300);
    c.fire();
    const beats = h.sent.filter((s) => s.args.event === "session.heartbeat");
    expect(beats.map((b) => b.args.fields)).toEqual([{ cards: 1 }, { cards: 1 }, { cards: 2 }]);
    expect(log.recentBeats()).toEqual([0, 2000, 2800]);
  });

  it("keeps the send times of the last 16 beats only", () => {
    const c = clock();
    const log = new SessionLog(host(true).host, c.api);
    log.startSessionHeartbeat(() => ({}));
    for (let i = 0; i < 20; i += 1) {
      c.advance(HEARTBEAT_INTERVAL_MS);
      c.fire();
    }
    expect(log.recentBeats()).toEqual(Array.from({ length: 16 }, (_, i) => (i + 5) * HEARTBEAT_INTERVAL_MS));
  });

  it("an operator action carries its name first; a browser sends nothing", () => {
    const desktop = host(true);
    new SessionLog(desktop.host).recordOperatorAction("selectVehicle", { droneId: "uav-1" });
    expect(desktop.sent).toEqual([{ command: "record_session_event", args: { event: "operator.action", fields: { name: "selectVehicle", droneId: "uav-1" } } }]);
    const browser = host(false);
    const log = new SessionLog(browser.host);
    log.recordOperatorAction("attach");
    log.startSessionHeartbeat(() => ({}))();
    expect(browser.sent).toEqual([]);
    expect(log.recentBeats()).toEqual([]);
  });

  it("a record the host cannot take is dropped, never thrown at the operator's action", async () => {
    const refusals: { name: string; host: () => { isNative(): boolean; invoke(): Promise<unknown> } }[] = [
      { name: "native check fails", host: () => ({ isNative: () => { throw new Error("no host"); }, invoke: async () => null }) },
      { name: "call throws at once", host: () => ({ isNative: () => true, invoke: () => { throw new Error("gone"); } }) },
      { name: "call is refused", host: () => ({ isNative: () => true, invoke: () => Promise.reject(new Error("refused")) }) },
    ];
    for (const refusal of refusals) {
      const log = new SessionLog(refusal.host);
      expect(() => log.recordOperatorAction("attach"), refusal.name).not.toThrow();
      expect(() => log.startSessionHeartbeat(() => ({}))(), refusal.name).not.toThrow();
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});

describe("start-up phases and marks", () => {
  it.each([
    ["runtime", ["active", "pending", "pending", "pending"]],
    ["bridge", ["complete", "active", "pending", "pending"]],
    ["settings", ["complete", "complete", "active", "pending"]],
    ["interface", ["complete", "complete", "complete", "active"]],
  ] as const)("phase %s", (phase, states) => {
    expect(stepStates(PHASE_PROGRESS[phase])).toEqual(states);
  });

  it("keeps each mark the first time and reports the stall above the probe period", () => {
    let now = 10;
    const recorder = new StartupRecorder({ now: () => now, timeOrigin: () => 1_000_000 });
    recorder.mark("bridgeReadyMs");
    now = 20;
    recorder.mark("bridgeReadyMs");
    recorder.startStallProbe();
    now = 120;
    recorder.tick();
    now = 130;
    expect(recorder.stopStallProbe()).toBe(84);
    const report = recorder.report();
    expect(report).toMatchObject({ bridgeReadyMs: 10, maxMainThreadStallMs: 84, nativeReadyAtEpochMs: 1_000_130, trace: [], resourceTimings: [], longTasks: [] });
    expect(window.__VANTOR_STARTUP_METRICS__).toEqual({ bridgeReadyMs: 10, maxMainThreadStallMs: 84 });
  });
});
