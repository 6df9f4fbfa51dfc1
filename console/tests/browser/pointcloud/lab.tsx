// The point-cloud pieces mounted alone on the gateway's origin, for the browser tests: the
// inline picker over the real gateway bridge, the bare canvas and the Draco decoder in its
// real Web Worker. Counts what it asks the host, so a test can tell a streamed transfer from
// a whole one.

import { createRoot } from "react-dom/client";
import { useState } from "react";
import { createGatewayBridge } from "../../../platform/bridge/gateway/gatewayBridge";
import type { DesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { JsonObject } from "../../../platform/bridge/records";
import { PointCloudLoader } from "../../../components/workspaces/pointcloud/pointCloudLoader";
import { RemotePointCloudPicker, type PickerVehicle } from "../../../components/workspaces/pointcloud/RemotePointCloudPicker";
import { PointCloudCanvas } from "../../../components/workspaces/pointcloud/PointCloudCanvas";
import { getCurrentSplat, slotActions, usePointCloudStore } from "../../../components/workspaces/pointcloud/pointCloudSlots";
import { listPointCloudFiles } from "../../../components/workspaces/pointcloud/remoteFiles";
import { changeLocale } from "../../../platform/runtime/texts";
import { decodeBase64 } from "../../../platform/visual/base64";
import { DracoPointCloudDecoder } from "../../../platform/visual/dracoPointCloudDecoder";
import { LatestSampleDecoder, type LatestSampleResult, type StreamSample } from "../../../platform/visual/latestSampleDecoder";
import { POINT_CLOUD_DRACO } from "../../../platform/visual/visualFrames";

void changeLocale("en-US");
const real = createGatewayBridge();
const calls = { reads: 0, bytesRead: 0, cancels: 0, uploads: 0 };
const bridge: DesktopBridge = Object.create(real);
bridge.readTessnetDataFilePartial = async (...args) => {
  const result = await real.readTessnetDataFilePartial(...args);
  calls.reads += 1;
  const text = String((result as JsonObject).dataBase64 ?? "");
  calls.bytesRead += Math.floor((text.length * 3) / 4) - (text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0);
  return result;
};
bridge.cancelTessnetDataFile = async (...args) => {
  calls.cancels += 1;
  return real.cancelTessnetDataFile(...args);
};

bridge.uploadTessnetDataFile = async (...args) => {
  calls.uploads += 1;
  return real.uploadTessnetDataFile(...args);
};

const loader = new PointCloudLoader({ bridge, slot: slotActions("workspace") });
let firstChunk: { bytesRead: number; loadState: string; fileName: string | null } | null = null;
usePointCloudStore.subscribe((state, previous) => {
  const now = state.assets.workspace;
  if (now.chunks.length > 0 && previous.assets.workspace.chunks.length === 0) {
    firstChunk = { bytesRead: calls.bytesRead, loadState: now.loadState, fileName: now.fileName };
  }
});

let choose: (vehicle: PickerVehicle | null) => void = () => {};
function Lab() {
  const [vehicle, setVehicle] = useState<PickerVehicle | null>(null);
  choose = setVehicle;
  return (
    <div style={{ display: "flex", height: "100vh" }}>
      <RemotePointCloudPicker bridge={bridge} vehicle={vehicle} loader={loader} slot="workspace" variant="inline" active={vehicle !== null} />
      <div style={{ flex: 1 }}>
        <PointCloudCanvas slot="workspace" />
      </div>
    </div>
  );
}

const lab = {
  calls,
  firstChunk: () => firstChunk,
  resetFirstChunk: () => {
    firstChunk = null;
  },
  asset: () => {
    const a = usePointCloudStore.getState().assets.workspace;
    return { fileName: a.fileName, loadState: a.loadState, error: a.error, chunks: a.chunks.length, points: a.chunks.reduce((n, c) => n + c.count, 0), metadata: a.metadata, downloaded: a.transferDownloadedBytes, total: a.transferTotalBytes };
  },
  layers: () => usePointCloudStore.getState().layers,
  splatCount: () => getCurrentSplat()?.count ?? null,
  setVehicle: (vehicle: PickerVehicle | null) => choose(vehicle),
  cancel: () => loader.cancelPointCloudLoad(),
  // Opens a listed file straight through the loader, as a second open from the scene would.
  open: async (vehicleKey: string, name: string, targetPoints: number) => {
    const entry = (await listPointCloudFiles(bridge, vehicleKey)).find((e) => e.name === name);
    if (!entry) throw new Error(`not listed: ${name}`);
    return loader.loadRemotePointCloud(vehicleKey, entry, targetPoints).then(
      () => "ok",
      (error: unknown) => (error instanceof Error ? error.message : String(error)),
    );
  },
};
const dracoSample = (dataBase64: string, pointCount: number, sequence: number): StreamSample => ({
  streamUid: "uav-1.map",
  visualKind: "point_cloud",
  encoding: POINT_CLOUD_DRACO,
  metadata: { "visual.intensity_present": "false" },
  pointCount,
  dataTruncated: false,
  dataBase64,
  sequence,
});

const draco = {
  // One decode in a fresh decoder (a worker of its own); the positions compared byte for
  // byte with the encoder's.
  decode: async (dataBase64: string, pointCount: number, expectedPositions: string) => {
    const decoder = new DracoPointCloudDecoder();
    try {
      const frame = await decoder.decode(dracoSample(dataBase64, pointCount, 1), new AbortController().signal);
      if (!frame) return null;
      const expected = decodeBase64(expectedPositions);
      const got = new Uint8Array(frame.positions.buffer, frame.positions.byteOffset, frame.positions.byteLength);
      const same = got.length === expected.length && got.every((b, i) => b === expected[i]);
      return { pointCount: frame.pointCount, same, intensity: frame.intensity !== null };
    } finally {
      decoder.dispose();
    }
  },
  // Samples offered back to back to one stream's latest-sample decoder: what it published.
  latest: async (samples: { dataBase64: string; pointCount: number }[]) => {
    const published: LatestSampleResult[] = [];
    const latest = new LatestSampleDecoder((r) => published.push(r));
    samples.forEach((s, i) => latest.offer(dracoSample(s.dataBase64, s.pointCount, i + 1)));
    // The loop of the first offer takes the later ones; this waits until it has ended.
    await latest.settled();
    latest.dispose();
    return published.map((r) => [r.sample?.sequence ?? null, r.frame?.kind === "point_cloud" ? r.frame.pointCount : r.error]);
  },
};

(window as unknown as { __pointCloudLab: typeof lab; __draco: typeof draco }).__pointCloudLab = lab;
(window as unknown as { __draco: typeof draco }).__draco = draco;
createRoot(document.getElementById("root") as HTMLElement).render(<Lab />);
