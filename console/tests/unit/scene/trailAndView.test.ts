// Flight trails, the scene data state and the local pose preview.
import { describe, expect, it } from "vitest";
import { TrailBuffer, TRAIL_CAPACITY } from "../../../components/layout/scene/trail";
import { localPosePreview, sceneDataState, scenePresentations } from "../../../components/layout/scene/sceneView";
import type { MonitorSnapshot, TessnetVehicleSnapshot } from "../../../platform/runtime/store/snapshotTypes";
import type { VehicleCard } from "../../../platform/runtime/store/types";

describe("flight trail", () => {
  it.each([
    ["a 5 m jump in one frame", 5, 1 / 60, 12],
    ["a 5 m jump in a long frame", 5, 1, 12],
    ["a 0.5 m move", 0.5, 1, 7],
    ["a 5 cm move", 0.05, 1, 0],
  ])("%s gains %s points", (_, jump, dt, gained) => {
    const trail = new TrailBuffer();
    trail.step({ x: 0, y: 0, z: 0 }, "e1", 1 / 60);
    expect(trail.size).toBe(1);
    expect(trail.step({ x: jump, y: 0, z: 0 }, "e1", dt)).toBe(gained);
    expect(trail.size).toBe(1 + gained);
  });

  it("keeps 4096 points and restarts on a new epoch", () => {
    const trail = new TrailBuffer();
    for (let i = 0; i < 6000; i += 1) trail.step({ x: i, y: 0, z: 0 }, "e1", 10);
    expect(trail.size).toBe(TRAIL_CAPACITY);
    const points = trail.points();
    for (let i = 1; i < points.length; i += 1) expect(points[i].x).toBeGreaterThan(points[i - 1].x);
    trail.step({ x: 0, y: 0, z: 0 }, "e2", 1 / 60);
    expect(trail.size).toBe(1);
  });
});

const connection = (state: string, over: Record<string, unknown> = {}) => ({ connectionId: "c1", sessionId: 7, state, lastInboundAgeMs: 10, ...over });
const vehicle = (over: Partial<TessnetVehicleSnapshot> = {}): TessnetVehicleSnapshot => ({
  descriptor: { vehicleKey: "v1", connectionId: "c1", entityUid: "uav-1", attached: true },
  localOdomFresh: true,
  ...over,
});

describe("scene data state", () => {
  const NOW = 1_000_000;
  const cases: { name: string; snapshot: MonitorSnapshot | null; cards: string[]; live: boolean; focused?: TessnetVehicleSnapshot; state: string }[] = [
    { name: "no card", snapshot: { connections: [connection("ACTIVE")] }, cards: [], live: true, focused: vehicle(), state: "waitingConnection" },
    { name: "ready", snapshot: { connections: [connection("ACTIVE")] }, cards: ["v1"], live: true, focused: vehicle(), state: "ready" },
    { name: "stale pose", snapshot: { connections: [connection("ACTIVE")] }, cards: ["v1"], live: true, focused: vehicle({ localOdomFresh: false }), state: "stalePose" },
    { name: "no pose yet", snapshot: { connections: [connection("ACTIVE")] }, cards: ["v1"], live: false, focused: vehicle(), state: "waitingPose" },
    { name: "interrupted, retained", snapshot: { connections: [connection("INTERRUPTED", { nextReconnectAtMs: NOW + 1000 })] }, cards: ["v1"], live: true, focused: vehicle(), state: "interrupted" },
    { name: "interrupted too long", snapshot: { connections: [connection("INTERRUPTED", { nextReconnectAtMs: NOW - 1 })] }, cards: ["v1"], live: true, focused: vehicle(), state: "disconnected" },
    { name: "terminal", snapshot: { connections: [connection("DISCONNECTED")] }, cards: ["v1"], live: true, focused: vehicle(), state: "disconnected" },
    { name: "no connections, peer ready", snapshot: { peerReady: true, connections: [] }, cards: ["v1"], live: true, focused: vehicle(), state: "ready" },
    { name: "other connection handshaking", snapshot: { connections: [{ connectionId: "c2", state: "HANDSHAKING" }] }, cards: ["v1"], live: false, focused: vehicle(), state: "waitingPose" },
    { name: "other connection idle", snapshot: { connections: [{ connectionId: "c2", state: "IDLE" }] }, cards: ["v1"], live: false, focused: vehicle(), state: "waitingConnection" },
  ];
  it.each(cases)("$name → $state", ({ snapshot, cards, live, focused, state }) => {
    expect(sceneDataState({ snapshot, connectedCardIds: cards, focusedVehicle: focused, hasLivePresentation: live, nowMs: NOW })).toBe(state);
  });

  it("only open cards that are not lost and have a pose are presented", () => {
    const card = (id: string, linkState: VehicleCard["linkState"], trusted: boolean, template = false) =>
      ({ id, linkState, template, spatial: { hasTrustedPose: trusted } }) as unknown as VehicleCard;
    const shown = scenePresentations([card("a", "connected", true), card("b", "lost", true), card("c", "degraded", false), card("d", "degraded", true), card("e", "connected", true, true), card("f", "connected", true)], ["a", "b", "c", "d", "e"]);
    expect(shown.map((c) => c.id)).toEqual(["a", "d"]);
  });
});

describe("local pose preview", () => {
  const localPose = { frameId: "odom", xM: 1, yM: 2, zM: 3, vxMps: 0, vyMps: 0, vzMps: 0, orientation: { x: 0, y: 0, z: 0, w: 1 } };
  const snapshot: MonitorSnapshot = { connections: [connection("ACTIVE")] };
  const base = { localPose, localValid: true, localizationEpoch: "e1", referenceRevision: 4 };
  it.each([
    ["a local pose only", base, true],
    ["the scene pose arrived", { ...base, scenePose: { xM: 0, yM: 0, zM: 0 } }, false],
    ["locally invalid", { ...base, localValid: false, valid: true }, false],
    ["valid when localValid is absent", { localPose, valid: true }, true],
    ["a blank frame", { ...base, localPose: { ...localPose, frameId: " " } }, false],
    ["a non-finite value", { ...base, localPose: { ...localPose, xM: Number.NaN } }, false],
    ["a zero quaternion", { ...base, localPose: { ...localPose, orientation: { x: 0, y: 0, z: 0, w: 0 } } }, false],
  ])("%s: preview %s", (_, localization, shown) => {
    const p = localPosePreview(snapshot, vehicle({ localization }), 0);
    expect(p !== null).toBe(shown);
    if (p) expect(JSON.parse(p.key)).toEqual(["v1", "c1", 7, "odom", (localization as { localizationEpoch?: string }).localizationEpoch ?? null, (localization as { referenceRevision?: number }).referenceRevision ?? null]);
  });
  it("needs an attached vehicle on a live connection", () => {
    expect(localPosePreview({ connections: [connection("DISCONNECTED")] }, vehicle({ localization: base }), 0)).toBeNull();
    expect(localPosePreview(snapshot, vehicle({ localization: base, descriptor: { vehicleKey: "v1", connectionId: "c1", entityUid: "u", attached: false } }), 0)).toBeNull();
  });
});
