// @vitest-environment node
import { describe, expect, it } from "vitest";
import { PointCloudLoader, type CameraTarget } from "../../../components/workspaces/pointcloud/pointCloudLoader";
import { slotActions, usePointCloudStore } from "../../../components/workspaces/pointcloud/pointCloudSlots";
import { readPointCloudFile } from "../../../platform/visual/pointcloud/fileReader";
import { DEFAULT_DECODE_OPTIONS } from "../../../platform/visual/pointcloud/points";
import { pcdFile, text } from "./samples";

// No Worker in Node: the reader decodes on the page, as a browser without workers does.
function loader(cameras: CameraTarget[] = []) {
  const unused = async () => {
    throw new Error("a local import asks the host nothing");
  };
  return new PointCloudLoader({
    bridge: { prepareTessnetDataFile: unused, readTessnetDataFilePartial: unused, cancelTessnetDataFile: unused },
    slot: slotActions("scene"),
    budget: { ...DEFAULT_DECODE_OPTIONS, chunkPoints: 4 },
    setCamera: (camera) => cameras.push(camera),
  });
}

describe("local import", () => {
  it("fills the scene slot chunk by chunk, picks the colour mode and moves the camera", async () => {
    const cameras: CameraTarget[] = [];
    const file = new File([pcdFile("binary", 10, (i) => [i, 0, 0, 7], [{ name: "intensity", size: 4, type: "F" }])], "raw.pcd");
    await loader(cameras).importFile(file, null, new AbortController(), "Map A");
    const asset = usePointCloudStore.getState().assets.scene;
    expect(asset).toMatchObject({ fileName: "Map A", loadState: "ready", colorMode: "intensity", error: null });
    expect(asset.metadata?.sourceName).toBe("Map A");
    expect(asset.chunks.map((c) => c.count)).toEqual([4, 4, 2]);
    expect(usePointCloudStore.getState().layers.pointCloud).toBe(true);
    expect(cameras).toEqual([{ preset: "iso", projection: "perspective", target: { x: 4.5, y: 0, z: 0 }, distance: 2.2 * 9 + 6 }]);
  });

  it("a bad file fails the slot with its message; an aborted one ends silently", async () => {
    const bad = new File([text("DATA ascii\n")], "bad.pcd");
    await expect(loader().importFile(bad, null, new AbortController(), "bad.pcd")).rejects.toThrow("Invalid PCD header (DATA not found).");
    expect(usePointCloudStore.getState().assets.scene).toMatchObject({ loadState: "error", error: "Invalid PCD header (DATA not found)." });
    const controller = new AbortController();
    controller.abort();
    await loader().importFile(new File([pcdFile("ascii", 3, (i) => [i, i, i])], "a.pcd"), null, controller, "a.pcd");
    expect(usePointCloudStore.getState().assets.scene.loadState).toBe("loading");
  });

  it("the reader refuses an unsupported name and keeps a target", async () => {
    await expect(readPointCloudFile(new File([new Uint8Array(4)], "cloud.xyz"), DEFAULT_DECODE_OPTIONS)).rejects.toThrow(
      "Unsupported point cloud format: cloud.xyz",
    );
    const read = await readPointCloudFile(new File([pcdFile("binary", 10, (i) => [i, 0, 0])], "t.pcd"), { ...DEFAULT_DECODE_OPTIONS, targetPoints: 4 });
    const xs: number[] = [];
    for await (const chunk of read.chunks) for (let i = 0; i < chunk.count; i += 1) xs.push(chunk.positions[i * 3]);
    expect(xs).toEqual([2, 4, 7, 9]);
    expect(read.fingerprint).toMatch(/^t\.pcd:4:/);
  });
});
