import { describe, expect, it } from "vitest";
import {
  ageText,
  canActivateMap,
  canSendSeed,
  canStartMapping,
  canStopMapping,
  countText,
  EMPTY_SEED,
  eligibleVehicle,
  isAccumulating,
  knownMap,
  mappingGate,
  mappingStateOf,
  rateText,
  relocalizationUsable,
  slotSummary,
} from "../../components/workspaces/pointcloud/workspaceRules";
import type { TessnetVehicleSnapshot } from "../../platform/runtime/store/snapshotTypes";
import { fitViewer } from "../../components/workspaces/pointcloud/PointCloudCanvas";

const vehicle = (mappingState: unknown, extra: Partial<TessnetVehicleSnapshot> = {}): TessnetVehicleSnapshot => ({
  descriptor: { vehicleKey: "v", connectionId: "c1", entityUid: "uav-1", attached: true },
  mappingState: mappingState as TessnetVehicleSnapshot["mappingState"],
  mappingStateFresh: true,
  ...extra,
});
const lidar = (accumulating: boolean) => ({ lidarName: "front", pointcloudAccumulating: accumulating, lidarRunning: true });

describe("mapping start and stop", () => {
  it.each([
    { name: "MAPPING with no lidar accumulating", state: { status: "MAPPING", lidars: [lidar(false)] }, accumulating: true },
    { name: "mapping in lower case", state: { status: "mapping", lidars: [] }, accumulating: true },
    { name: "ACCUMULATING", state: { status: "ACCUMULATING", lidars: [] }, accumulating: true },
    { name: "IDLE with an accumulating lidar", state: { status: "IDLE", lidars: [lidar(false), lidar(true)] }, accumulating: true },
    { name: "IDLE", state: { status: "IDLE", lidars: [lidar(false)] }, accumulating: false },
  ])("$name counts as accumulating: $accumulating", ({ state, accumulating }) => {
    expect(isAccumulating(mappingStateOf(vehicle(state)))).toBe(accumulating);
    const gate = mappingGate(vehicle(state), false);
    expect(canStopMapping(gate)).toBe(accumulating);
    expect(canStartMapping(gate)).toBe(!accumulating);
  });

  it.each([
    { name: "no vehicle", v: null, running: false },
    { name: "no mapping state", v: vehicle(null), running: false },
    { name: "a stale mapping state", v: vehicle({ status: "MAPPING" }, { mappingStateFresh: false }), running: false },
    { name: "an action running", v: vehicle({ status: "MAPPING" }), running: true },
  ])("$name enables neither", ({ v, running }) => {
    const gate = mappingGate(v, running);
    expect([canStartMapping(gate), canStopMapping(gate)]).toEqual([false, false]);
  });

  it("the vehicle must be attached on a connection that allows real-time data", () => {
    const live = { c1: { connectionId: "c1", state: "ACTIVE" } };
    expect(eligibleVehicle(vehicle({}), live, 0)).not.toBeNull();
    expect(eligibleVehicle(vehicle({}), { c1: { connectionId: "c1", state: "DISCONNECTED" } }, 0)).toBeNull();
    expect(eligibleVehicle(vehicle({}, { descriptor: { vehicleKey: "v", connectionId: "c1", entityUid: "u", attached: false } }), live, 0)).toBeNull();
  });
});

describe("map activation and seeding", () => {
  it.each([
    { path: "maps/site.pcd", running: false, enabled: false },
    { path: "  /data/maps/site.pcd ", running: false, enabled: true },
    { path: "/data/maps/site.pcd", running: true, enabled: false },
    { path: "", running: false, enabled: false },
  ])("path '$path' (running $running): Activate map $enabled", ({ path, running, enabled }) => {
    expect(canActivateMap(path, running)).toBe(enabled);
  });

  it.each([
    { name: "no map known", accepted: null, reported: "", pose: EMPTY_SEED, enabled: false },
    { name: "an activated map", accepted: "/maps/a.pcd", reported: "", pose: EMPTY_SEED, enabled: true },
    { name: "a reported map", accepted: null, reported: "/maps/b.pcd", pose: EMPTY_SEED, enabled: true },
    { name: "a blank reported map", accepted: null, reported: "  ", pose: EMPTY_SEED, enabled: false },
    { name: "an unreadable yaw", accepted: "/maps/a.pcd", reported: "", pose: { ...EMPTY_SEED, yaw: Number.NaN }, enabled: false },
  ])("$name: Send seed $enabled", ({ accepted, reported, pose, enabled }) => {
    expect(canSendSeed(pose, knownMap(accepted, reported), false)).toBe(enabled);
  });

  it("relocalization needs the support flag on an active connection", () => {
    expect(relocalizationUsable({ connectionId: "c", state: "active", relocalizationSupported: true })).toBe(true);
    expect(relocalizationUsable({ connectionId: "c", state: "ACTIVE", relocalizationSupported: false })).toBe(false);
    expect(relocalizationUsable({ connectionId: "c", state: "CONNECTING", relocalizationSupported: true })).toBe(false);
  });
});

describe("lidar numbers and the files summary", () => {
  it.each([
    { value: 10, rate: "10.0 Hz", age: "10.00 s", count: "10" },
    { value: "199.96", rate: "200.0 Hz", age: "199.96 s", count: "199.96" },
    { value: 23000, rate: "23000.0 Hz", age: "23000.00 s", count: "23,000" },
    { value: undefined, rate: "—", age: "—", count: "—" },
    { value: "n/a", rate: "n/a", age: "n/a", count: "n/a" },
  ])("$value", ({ value, rate, age, count }) => {
    expect(rateText(value)).toBe(rate);
    expect(ageText(value)).toBe(age);
    expect(countText(value, "en-US")).toBe(count);
  });

  it.each([
    { asset: { fileName: null, loadState: "idle", transferDownloadedBytes: 0, transferTotalBytes: 0 }, want: null },
    { asset: { fileName: "a.pcd", loadState: "loading", transferDownloadedBytes: 50, transferTotalBytes: 200 }, want: { name: "a.pcd", state: "loading", percent: 25 } },
    { asset: { fileName: "a.pcd", loadState: "loading", transferDownloadedBytes: 50, transferTotalBytes: 0 }, want: { name: "a.pcd", state: "loading", percent: null } },
    { asset: { fileName: "a.pcd", loadState: "ready", transferDownloadedBytes: 200, transferTotalBytes: 200 }, want: { name: "a.pcd", state: "ready", percent: null } },
    { asset: { fileName: "a.pcd", loadState: "error", transferDownloadedBytes: 0, transferTotalBytes: 200 }, want: { name: "a.pcd", state: "error", percent: null } },
  ])("$asset.loadState $asset.transferDownloadedBytes/$asset.transferTotalBytes", ({ asset, want }) => {
    expect(slotSummary(asset)).toEqual(want);
  });
});

describe("the viewer's framing", () => {
  const cloud = (min: [number, number, number], max: [number, number, number]) => ({
    bounds: { min: { x: min[0], y: min[1], z: min[2] }, max: { x: max[0], y: max[1], z: max[2] } },
    center: { x: (min[0] + max[0]) / 2, y: (min[1] + max[1]) / 2, z: (min[2] + max[2]) / 2 },
  });
  it.each([
    // No cloud: the origin from 8 m in front, 0.65 of that above.
    { name: "no cloud", metadata: null, target: [0, 0, 0], position: [0, -8, 5.2] },
    // Small clouds keep the 8 m minimum (r at least 0.5).
    { name: "a point", metadata: cloud([1, 2, 3], [1, 2, 3]), target: [1, 2, 3], position: [1, -6, 8.2] },
    { name: "a 2 m cube", metadata: cloud([0, 0, 0], [2, 2, 2]), target: [1, 1, 1], position: [1, -7, 6.2] },
    // Large: h = 2.4 × half the diagonal (here 10 → 24).
    { name: "a 20 m line", metadata: cloud([0, 0, 0], [20, 0, 0]), target: [10, 0, 0], position: [10, -24, 15.6] },
  ])("$name", ({ metadata, target, position }) => {
    const fit = fitViewer(metadata);
    expect([fit.target.x, fit.target.y, fit.target.z]).toEqual(target);
    [fit.position.x, fit.position.y, fit.position.z].forEach((v, i) => expect(v).toBeCloseTo(position[i], 9));
  });
});
