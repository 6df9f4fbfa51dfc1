// The onboard resource strip: which figures show, their levels and texts, and the sparklines.
import { describe, expect, it } from "vitest";
import { bandwidthText, latencyLevel, panelDataState, percentLevel, pushSample, resourceReading, sparkRange, HISTORY_SAMPLES } from "../../components/layout/resourceStrip";
import type { TessnetConnectionSnapshot } from "../../platform/runtime/store/snapshotTypes";

const connection: TessnetConnectionSnapshot = {
  connectionId: "c1",
  state: "ACTIVE",
  lastInboundAgeMs: 100,
  lastProbeConfirmedAtMs: 1000,
  lastProbeRttMs: 4.6,
  inboundPayloadBytesPerSecond: 125000,
  outboundPayloadBytesPerSecond: 250,
  hostSystem: { cpuPercent: 37.5, memoryPercent: 91, activeComponents: ["a", "b", "c"] },
  hostSystemFresh: true,
};

describe("resource reading", () => {
  it.each([
    ["first card, live", { connection, evidenceKind: "active", allowsRealtime: true, firstCard: true }, "live", 3, { state: "live", ms: 5 }],
    ["first card, stale block", { connection: { ...connection, hostSystemFresh: false }, evidenceKind: "active", allowsRealtime: true, firstCard: true }, "stale", 3, { state: "live", ms: 5 }],
    ["first card, no block", { connection: { ...connection, hostSystem: null }, evidenceKind: "active", allowsRealtime: true, firstCard: true }, "waiting", null, { state: "live", ms: 5 }],
    ["another card", { connection, evidenceKind: "active", allowsRealtime: true, firstCard: false }, null, null, { state: "live", ms: 5 }],
    ["interrupted link", { connection, evidenceKind: "interrupted", allowsRealtime: false, firstCard: true }, null, null, { state: "disconnected", ms: null }],
    ["no probe yet", { connection: { ...connection, lastProbeConfirmedAtMs: 0 }, evidenceKind: "active", allowsRealtime: true, firstCard: true }, "live", 3, { state: "waiting", ms: null }],
  ] as const)("%s", (_name, input, host, nodes, latency) => {
    const reading = resourceReading(input);
    expect(reading.host).toBe(host);
    expect(reading.nodeCount).toBe(nodes);
    expect(reading.latency).toEqual(latency);
    expect(reading.bandwidth === null).toBe(!input.allowsRealtime);
  });

  it("levels, texts and histories", () => {
    expect([percentLevel(69.9), percentLevel(70), percentLevel(90)]).toEqual(["normal", "warning", "critical"]);
    expect([latencyLevel(99), latencyLevel(100), latencyLevel(250)]).toEqual(["normal", "warning", "critical"]);
    expect(bandwidthText(125000, "mbps")).toBe("1.00 Mbps");
    expect(bandwidthText(125000, "MBps")).toBe("0.13 MB/s");
    expect(bandwidthText(null, "mbps")).toBe("—");
    let history: (number | null)[] = [];
    for (let i = 0; i < 40; i += 1) history = pushSample(history, i);
    expect(history).toHaveLength(HISTORY_SAMPLES);
    expect(history[0]).toBe(10);
    expect(sparkRange([5, 5.2], false)).toEqual([4.6, 5.6]);
    expect(sparkRange([1, 2], true)).toEqual([0, 100]);
  });

  it("the panel's data state", () => {
    const vehicle = { descriptor: { vehicleKey: "v1", connectionId: "c1" }, telemetryFresh: false, localOdomFresh: true };
    const live = () => true;
    expect(panelDataState(null, [vehicle], "v1", live)).toBe("disconnected");
    expect(panelDataState({ peerReady: true, connections: [connection] }, [vehicle], "v1", live)).toBe("available");
    expect(panelDataState({ peerReady: true, connections: [connection] }, [{ ...vehicle, localOdomFresh: false }], "v1", live)).toBe("unavailable");
    expect(panelDataState({ peerReady: true, connections: [connection] }, [vehicle], "v1", () => false)).toBe("unavailable");
  });
});
