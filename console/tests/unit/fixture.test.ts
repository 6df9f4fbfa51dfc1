import { beforeEach, describe, expect, it } from "vitest";
import { testStore } from "./storeRecords";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { defaultAppShellSettings } from "../../platform/runtime/shellSettings";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import type { JsonObject } from "../../platform/bridge/records";
import { listPointCloudFiles } from "../../components/workspaces/pointcloud/remoteFiles";
import { runRemoteTransfer } from "../../components/workspaces/pointcloud/remoteTransfer";
import { endpointOutcome } from "../../components/workspaces/pointcloud/workspaceRules";
import { readCameraAnswer, readCatalog } from "../../components/workspaces/video/mediaContexts";
import { readMediaPage } from "../../components/workspaces/video/mediaLibrary";

async function connected(): Promise<{ bridge: DesktopBridge; vehicleKey: string; connectionId: string }> {
  const bridge = createInPageFixture({ scenario: null });
  await bridge.startTessnetMonitor(await bridge.getTessnetMonitorDefaults());
  const snapshot = await bridge.connectTessnetMonitor();
  const connectionId = String((snapshot.connections as JsonObject[])[0].connectionId);
  return { bridge, vehicleKey: String(snapshot.selectedVehicleKey), connectionId };
}

async function failure(run: () => Promise<unknown>): Promise<string> {
  try {
    await run();
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
  return "resolved";
}

describe("the in-page fixture", () => {
  beforeEach(() => window.localStorage.clear());

  it.each<[string, () => Promise<unknown>]>([
    [
      "discovery finds nothing",
      async () => (await createInPageFixture({ scenario: null }).startTessnetDiscovery()).discoveredDevices,
    ],
    [
      "start without address waits for a selection",
      async () => {
        const bridge = createInPageFixture({ scenario: null });
        return (await bridge.startTessnetMonitor(await bridge.getTessnetMonitorDefaults())).sessionState;
      },
    ],
    ["connection id for no address", async () => (await connected()).connectionId],
    [
      "a command before authority",
      async () => {
        const { bridge, vehicleKey } = await connected();
        return failure(() => bridge.sendTessnetMonitorCommand(vehicleKey, { kind: "takeoff" }));
      },
    ],
    [
      "after authority the root action is the message",
      async () => {
        const { bridge, vehicleKey } = await connected();
        await bridge.requestTessnetMonitorAuthority(vehicleKey);
        const ack = await bridge.sendTessnetMonitorCommand(vehicleKey, { kind: "takeoff" });
        return ack.rootActionId === ack.messageId && ack.correlationId === 0;
      },
    ],
    [
      "a stale queue revision changes nothing",
      async () => {
        const { bridge, connectionId } = await connected();
        const before = await bridge.requestTessnetStartupQueue(connectionId, { action: "get" });
        const stale = await failure(() => bridge.requestTessnetStartupQueue(connectionId, { action: "start", revision: "0", runId: "" }));
        const after = await bridge.requestTessnetStartupQueue(connectionId, { action: "get" });
        return [stale, JSON.stringify(after) === JSON.stringify(before)];
      },
    ],
    [
      "preferences survive a reload",
      async () => {
        await createInPageFixture({ scenario: null }).saveSettings({ ...defaultAppShellSettings(), locale: "en-US", uiScalePercent: 110 });
        const reloaded = await createInPageFixture({ scenario: null }).loadSettings();
        return [reloaded.locale, reloaded.uiScalePercent];
      },
    ],
    [
      "team goal with a fractional stamp",
      async () =>
        failure(() =>
          createInPageFixture({ scenario: null }).requestTessnetTeamGoal({
            teamId: "t",
            vehicleKey: "v",
            frameId: "map",
            sourceStampNs: 1.5,
            pose: { xM: 0, yM: 0, zM: 0, qx: 0, qy: 0, qz: 0, qw: 1 },
          }),
        ),
    ],
    [
      "a valid team goal gets the mock receipt",
      async () =>
        (
          await createInPageFixture({ scenario: null }).requestTessnetTeamGoal({
            teamId: "t",
            vehicleKey: "v",
            frameId: "map",
            sourceStampNs: 15,
            pose: { xM: 0, yM: 0, zM: 0, qx: 0, qy: 0, qz: 0, qw: 1 },
          })
        ).message,
    ],
    ["team mode", async () => failure(() => createInPageFixture({ scenario: null }).setTessnetTeamMode({}))],
    ["live view", async () => failure(() => createInPageFixture({ scenario: null }).openCameraLiveView("v", "c"))],
    ["bluetooth", async () => failure(() => createInPageFixture({ scenario: null }).bleConnect("x"))],
    ["upload", async () => createInPageFixture({ scenario: null }).uploadTessnetDataFile("v")],
  ])("%s", async (name, run) => {
    const expected: Record<string, unknown> = {
      "discovery finds nothing": [],
      "start without address waits for a selection": "WAITING_SELECTION",
      "connection id for no address": "web-local-9696",
      "a command before authority": "session not ready",
      "after authority the root action is the message": true,
      "a stale queue revision changes nothing": ["Stale revision/run_id; refresh before retrying", true],
      "preferences survive a reload": ["en-US", 110],
      "team goal with a fractional stamp": "TeamGoal requires a valid frame and finite pose",
      "a valid team goal gets the mock receipt": "Mock TeamGoal receipt; completion is not confirmed",
      "team mode": "Team mode is unavailable in the web fixture",
      "live view": "The web fixture has no H.264 relay",
      bluetooth: "BLE provisioning is only available in the desktop app.",
      upload: null,
    };
    expect(await run()).toEqual(expected[name]);
  });

  it("echoes shell writes to that connection only, then ends the session", async () => {
    const bridge = createInPageFixture({ scenario: null });
    const seen: string[] = [];
    await bridge.onTessnetShellOutput("c1", (e) => seen.push(`c1:${e.dataBase64}:${e.eof}`));
    await bridge.onTessnetShellOutput("c2", (e) => seen.push(`c2:${e.dataBase64}`));
    const session = await bridge.openTessnetShell("c1", 80, 24);
    expect(await bridge.writeTessnetShell({ connectionId: "c1", sessionUid: String(session.sessionUid), dataBase64: btoa("ls") })).toBe(2);
    await bridge.closeTessnetShell({ connectionId: "c1", sessionUid: String(session.sessionUid) });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual([`c1:${btoa("ls")}:false`, "c1::true"]);
  });

  it("the media demo scenario has eight cameras and a connected vehicle", async () => {
    const bridge = createInPageFixture({ scenario: "media-workbench-demo" });
    const snapshot = await bridge.getTessnetMonitorSnapshot();
    const cameras = await bridge.requestCameraList(String(snapshot.selectedVehicleKey));
    expect((cameras.cameras as JsonObject[]).length).toBe(8);
    expect(snapshot.peerReady).toBe(true);
  });
});

// The fixture answers with the records the program writes: each answer is read here by the
// reader the console itself uses for it.
describe("the fixture's answers through the console's readers", () => {
  it("the remote picker lists the vehicle's point-cloud files", async () => {
    const { bridge, vehicleKey } = await connected();
    expect((await listPointCloudFiles(bridge, vehicleKey)).map((e) => e.relativePath)).toEqual(["fixture-cloud.pcd", "maps/indoor.pcd", "maps/outdoor.pcd"]);
  });

  it("a remote point-cloud read ends with the file's points", async () => {
    const { bridge, vehicleKey } = await connected();
    await bridge.prepareTessnetDataFile(vehicleKey, "fixture-cloud.pcd", { pointCloudTargetPoints: 1000 });
    const progress: [number, number][] = [];
    let points = 0;
    let counted: number | null = null;
    await runRemoteTransfer(
      {
        bridge,
        vehicleKey,
        fileId: "fixture-cloud.pcd",
        name: "fixture-cloud.pcd",
        targetPoints: 1000,
        chunkPoints: 1000,
        chunkBatch: 1,
        signal: new AbortController().signal,
        clock: { now: () => Date.now(), sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)), nextFrame: async () => {} },
        createWorker: () => null,
      },
      {
        progress: (downloaded, total) => progress.push([downloaded, total]),
        mode: () => {},
        metadata: (_fingerprint, metadata) => (counted = metadata.pointCount),
        chunk: (chunk) => (points += chunk.count),
        splat: () => {},
      },
    );
    expect(counted).toBe(4);
    expect(points).toBe(4);
    const [downloaded, total] = progress[progress.length - 1];
    expect(downloaded).toBe(total);
  });

  it("cameras are listed online under their names, and a photo's answer is accepted", async () => {
    const { bridge, vehicleKey } = await connected();
    const catalog = readCatalog(await bridge.requestCameraList(vehicleKey));
    expect(catalog?.cameras.map((c) => [c.cameraUid, c.name, c.online])).toEqual([["fixture-front", "Front camera", true]]);
    expect(readCameraAnswer(await bridge.takeCameraPhoto(vehicleKey, "fixture-front")).success).toBe(true);
  });

  it("the media library lists its two assets", async () => {
    const { bridge, vehicleKey } = await connected();
    expect(readMediaPage(await bridge.listMediaAssets(vehicleKey, {})).items.map((i) => i.asset.assetId)).toEqual(["fixture-photo-1", "fixture-video-1"]);
  });

  it("a map activation and a seed are shown as accepted", async () => {
    const { bridge, connectionId } = await connected();
    const activated = endpointOutcome(await bridge.activateTessnetRelocalizationMap(connectionId, "/maps/indoor.pcd"), (r) => `${r.activePath} ${r.pointCount}`, "refused");
    expect(activated).toEqual({ kind: "ok", text: "/maps/indoor.pcd 12000" });
    // The seed goes through the store, in the shape the store sends.
    const { store } = testStore(bridge);
    const monitor = store.getState().tessnetMonitor;
    store.setState({ tessnetMonitor: { ...monitor, connectionsById: { ...monitor.connectionsById, [connectionId]: { connectionId, state: "ACTIVE", relocalizationSupported: true } } } });
    const seeded = endpointOutcome(await store.getState().seedTessnetRelocalization(connectionId, { x: 1, y: -2, z: 0, yaw: 0.5, roll: 0, pitch: 0, hasRollPitch: false }), (r) => r.message, "refused");
    expect(seeded).toEqual({ kind: "ok", text: "web fixture seed accepted" });
    await expect(bridge.seedTessnetRelocalization(connectionId, { x: 1, y: Number.NaN, z: 0, yaw: 0 })).rejects.toThrow("finite pose");
  });
});
