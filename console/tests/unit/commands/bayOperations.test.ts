import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createInPageFixture } from "../../../platform/bridge/webFixture";
import { BayOperations, SESSION_NOT_READY, startReadinessNotices } from "../../../platform/runtime/commands/bayOperations";
import { systemClock } from "../../../platform/runtime/commands/clock";
import { textKey } from "../../../platform/runtime/commands/textRef";
import { createShellStore } from "../../../platform/runtime/store/shellStore";
import { NOW, UAV, snapshotWith, uavVehicle, withPath } from "./snapshots";

function setUp() {
  const bridge = createInPageFixture({ scenario: null });
  const store = createShellStore({ bridge: () => bridge });
  const ops = new BayOperations(store, () => bridge, systemClock);
  return { bridge, store, ops };
}

describe("bay operations on the store", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it("a command without a selected vehicle fails with the session text and leaves it as the monitor error", async () => {
    const { store, ops } = setUp();
    await expect(ops.sendTessnetMonitorCommand({ kind: "hover" })).rejects.toThrow(SESSION_NOT_READY);
    expect(store.getState().tessnetMonitor.error).toBe(SESSION_NOT_READY);
  });

  it("notifications reach the store in the operator's language", () => {
    const { store, ops } = setUp();
    store.getState().setLocale("en-US");
    ops.notifications.upsert({
      id: "action:x:1",
      source: "action",
      title: textKey("shell.objectPanel.commandBay.actionLogTitles.takeoff"),
      detail: textKey("shell.objectPanel.commandBay.directControl.feedbackDetails.commandSent"),
      severity: "info",
      phase: "sending",
      dismissPolicy: "auto",
      vehicleKey: "x",
      correlationId: "1",
    });
    expect(store.getState().viewportNotifications[0]).toMatchObject({
      id: "action:x:1",
      title: "Takeoff",
      detail: "Command sent; waiting for the Bridge action update.",
      source: "action",
    });
  });

  it("readiness notices follow the selected vehicle once a gate stayed closed past its deadline", async () => {
    const { store, ops } = setUp();
    store.getState().setLocale("en-US");
    const stop = startReadinessNotices(ops);
    store.getState().ingestTessnetSnapshot(snapshotWith([withPath(uavVehicle(), "uavControlStateFresh", false)]), false);
    expect(store.getState().viewportNotifications.filter((n) => n.source === "readiness")).toEqual([]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(store.getState().viewportNotifications.filter((n) => n.source === "readiness")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    const shown = store.getState().viewportNotifications.filter((n) => n.source === "readiness");
    expect(shown.map((n) => [n.id, n.title, n.detail])).toEqual([
      [`readiness:${UAV}:uav-control-state-stale`, "Control readiness limited", "The UAV controller state is temporarily unavailable."],
    ]);
    stop();
  });

  it("a control the station stopped for silence is shown in a browser whose clock runs two minutes ahead", async () => {
    const { store, ops } = setUp();
    vi.setSystemTime(NOW + 120_000);
    const stop = startReadinessNotices(ops);
    const logs = [{ id: 7, level: "warn", source: "direct-control", timestampMs: NOW, message: `native direct-control renewal stopped for ${UAV} action #9: console stopped renewing` }];
    store.getState().ingestTessnetSnapshot({ ...snapshotWith([uavVehicle()]), logs }, false);
    expect(store.getState().viewportNotifications.filter((n) => n.id.startsWith("control-stop:")).map((n) => n.id)).toEqual([`control-stop:${UAV}:9`]);
    stop();
  });
});
