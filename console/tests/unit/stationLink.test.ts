// A browser that loses the ground station itself: the gateway bridge notices (its event
// socket closed and the station no longer answers), and the console says that the station is
// unreachable and greys what depends on it, instead of keeping the cards live and, later,
// blaming the vehicle.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createGatewayBridge, type SocketLike } from "../../platform/bridge/gateway/gatewayBridge";
import { setStationReachable, stationReachable } from "../../platform/bridge/stationLink";
import { evaluateReadiness, UAV_FAMILIES } from "../../platform/runtime/commands/readinessGates";
import { followStationLink, STATION_NOTICE_ID } from "../../platform/runtime/store/stationLinkNotice";
import type { JsonObject } from "../../platform/bridge/records";
import { firstVehicle, recorded, recordedNow, testStore } from "./storeRecords";

afterEach(() => {
  setStationReachable(true);
  vi.useRealTimers();
});

function gateway() {
  const sockets: SocketLike[] = [];
  let answering = true;
  const bridge = createGatewayBridge({
    request: async () => {
      if (!answering) throw new TypeError("Failed to fetch");
      return new Response("{}", { status: 200, headers: { "Content-Type": "application/json" } });
    },
    pollIntervalMs: 500,
    stationSilenceMs: 3000,
    stationProbeTimeoutMs: 3000,
    reconnectInitialMs: 60_000,
    socketFactory: () => {
      const socket: SocketLike = { onopen: null, onmessage: null, onerror: null, onclose: null, close: () => {} };
      sockets.push(socket);
      return socket;
    },
  });
  return { bridge, sockets, answer: (yes: boolean) => void (answering = yes) };
}

describe("a browser that lost its ground station", () => {
  beforeEach(() => vi.useFakeTimers());

  it.each([
    { name: "its event socket closes", lose: (g: ReturnType<typeof gateway>) => g.sockets[0].onclose?.({} as CloseEvent) },
    { name: "its event socket falls silent", lose: () => {} },
  ])("says the station is unreachable within 4 s when $name, greys the cards and locks control, and clears it when the station answers", async ({ lose }) => {
    const snapshot = recorded("later");
    const g = gateway();
    const { store, clock } = testStore(g.bridge, recordedNow(snapshot));
    vi.setSystemTime(recordedNow(snapshot));
    const unsubscribe = await g.bridge.onTelemetrySnapshot(() => {});
    g.sockets[0].onopen?.({} as Event);
    store.getState().ingestTessnetSnapshot(snapshot, false);
    const stop = followStationLink(store);
    const key = firstVehicle(snapshot).descriptor.vehicleKey;
    expect(store.getState().fleet.map((c) => c.linkState)).toEqual(["connected"]);

    g.answer(false);
    lose(g);
    await vi.advanceTimersByTimeAsync(4000);
    clock.now += 4000;
    expect(stationReachable()).toBe(false);
    const state = store.getState();
    expect(state.stationReachable).toBe(false);
    expect(state.fleet.map((c) => c.linkState)).toEqual(["lost"]);
    const notice = state.viewportNotifications.find((n) => n.id === STATION_NOTICE_ID);
    expect(notice).toMatchObject({ severity: "error", dismissPolicy: "persistent" });
    const readiness = evaluateReadiness(state.tessnetMonitor.snapshot as unknown as JsonObject, key, recordedNow(snapshot));
    expect(readiness.issues.map((i) => ("key" in i.reason ? i.reason.key : ""))).toContain("shell.objectPanel.commandBay.directControl.lockReasons.stationUnreachable");
    expect(readiness.issues.map((i) => ("key" in i.reason ? i.reason.key : ""))).not.toContain("shell.objectPanel.commandBay.directControl.lockReasons.bridgeUnresponsive");
    expect(UAV_FAMILIES.map((family) => readiness.families[family].available)).toEqual([false, false, false]);

    g.answer(true);
    await vi.advanceTimersByTimeAsync(4000);
    expect(stationReachable()).toBe(true);
    expect(store.getState().viewportNotifications.some((n) => n.id === STATION_NOTICE_ID)).toBe(false);
    stop();
    unsubscribe();
  });

  it("an answer with an error status still shows the station reachable", async () => {
    const bridge = createGatewayBridge({
      request: async () => new Response(JSON.stringify({ error: "unknown vehicle" }), { status: 400 }),
      socketFactory: () => ({ onopen: null, onmessage: null, onerror: null, onclose: null, close: () => {} }),
    });
    await expect(bridge.sendTessnetMonitorCommand("c::v", { kind: "hover" } as never)).rejects.toThrow();
    expect(stationReachable()).toBe(true);
  });
});

// The in-page preview's answers are the preview's own: a browser on a real gateway does not
// claim the vehicle has no flight controller.
describe("flight-controller logs in a browser on a real gateway", () => {
  it("say they are the desktop window's, not that the vehicle has none", async () => {
    const bridge = createGatewayBridge({
      request: async () => new Response("{}", { status: 200 }),
      socketFactory: () => ({ onopen: null, onmessage: null, onerror: null, onclose: null, close: () => {} }),
    });
    const listed = (await bridge.listTessnetFcLogs("c::uav")) as unknown as JsonObject;
    expect(listed).toMatchObject({ success: false, desktopOnly: true, logs: [] });
    expect(String(listed.message)).not.toContain("网页预览");
    await expect(bridge.readTessnetFcLogChunk("c::uav", 1, 0, 65536)).rejects.toThrow("desktop app");
  });
});
