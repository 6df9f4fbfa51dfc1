// @vitest-environment node
import { describe, expect, it } from "vitest";
import { DEFAULT_DECODE_OPTIONS, type PointCloudChunk } from "../../../platform/visual/pointcloud/points";
import { PointCloudLayer, renderCounts, effectiveMode } from "../../../components/workspaces/pointcloud/pointCloudLayer";
import { EMPTY_ASSET, type PointCloudAsset } from "../../../components/workspaces/pointcloud/pointCloudSlots";
import { canUpload, nearestTier, openFailureText, renderTiers, sizeText, millionsText } from "../../../components/workspaces/pointcloud/remoteFiles";
import { rateText, TransferRate } from "../../../components/workspaces/pointcloud/transferRate";
import { cameraFor, colorModeFor } from "../../../components/workspaces/pointcloud/pointCloudLoader";
import { changeLocale, t } from "../../../platform/runtime/texts";
import { renderText } from "../../../platform/runtime/commands/textRef";

describe("render-target tiers", () => {
  it('tiers of 1 to 5 million with budget 3,000,000 start on "Medium"', async () => {
    const tiers = renderTiers(1, 5);
    expect(tiers.map((x) => x.points)).toEqual([1_000_000, 2_000_000, 3_000_000, 4_000_000, 5_000_000]);
    const start = nearestTier(tiers, DEFAULT_DECODE_OPTIONS.targetPoints);
    await changeLocale("en-US");
    expect(t(tiers[start].textKey)).toBe("Medium");
    expect(t("shell.viewport.pointCloud.tierInfo", { sparse: millionsText(tiers[0].points), dense: millionsText(1_500_000) })).toBe(
      "Sparse keeps at most 1 million points after uniform downsampling. Dense keeps at most 1.5 million.",
    );
    await changeLocale("zh-CN");
    expect(t(tiers[start].textKey)).toBe("中等");
  });
});

describe("picker rules", () => {
  it.each<[number | null, string]>([
    [null, "—"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [10 * 1024 * 1024, "10 MB"],
    [3.25 * 1024 ** 3, "3.3 GB"],
  ])("size %s reads %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each<[string, string, string]>([
    ["map.laz", "LAZ decoder unavailable", "LAZ is not supported in this environment"],
    ["map.laz", "Unsupported point cloud format: laz", "LAZ is not supported in this environment"],
    ["map.las", "preview failed", "Point-cloud preview generation failed"],
    ["map.pcd", "Invalid PCD header (DATA not found).", "Remote file failed to load: Invalid PCD header (DATA not found)."],
  ])("%s failing with %s shows %s", async (name, message, shown) => {
    await changeLocale("en-US");
    expect(renderText(openFailureText(name, message), (key, values) => t(key, values))).toBe(shown);
  });

  it.each<[string[] | null, boolean]>([
    [["media-file-put-v1"], true],
    [["  Media-File-Put-V1 "], true],
    [["media-file-get-v1"], false],
    [null, false],
  ])("capabilities %j allow upload: %s", (capabilities, allowed) => {
    expect(canUpload(capabilities)).toBe(allowed);
  });
});

describe("transfer rate", () => {
  it("needs counts 250 ms apart and disappears after a silent second", () => {
    const rate = new TransferRate();
    rate.note(0, 1000);
    rate.note(100_000, 1200);
    expect(rate.bytesPerSecond(1200)).toBeNull();
    rate.note(500_000, 1500);
    expect(rate.bytesPerSecond(1500)).toBe(1_000_000);
    expect(rateText(1_000_000)).toBe("976.6 KB/s");
    expect(rateText(2 * 1_048_576)).toBe("2.0 MB/s");
    expect(rate.bytesPerSecond(2600)).toBeNull();
  });
});

function chunk(id: number, count: number, colors = true): PointCloudChunk {
  return {
    id: `chunk-${id}`,
    positions: new Float32Array(count * 3),
    colors: colors ? new Float32Array(count * 3) : null,
    normals: null,
    intensity: null,
    bounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 1, y: 1, z: 1 } },
    count,
  };
}

describe("point-cloud layer", () => {
  it("shares the budget over the chunks in order, cutting one", () => {
    expect(renderCounts([{ count: 100 }, { count: 100 }, { count: 100 }], 150)).toEqual([100, 50, 0]);
  });

  it("creates at most chunkBatch objects a frame, drops them all on a new load or a material change", () => {
    const layer = new PointCloudLayer(250, 2);
    const metadata = { ...({} as PointCloudAsset["metadata"]), sourceName: "a.pcd", format: "pcd" as const, pointCount: 500, bounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 1, y: 1, z: 2 } }, center: { x: 0, y: 0, z: 1 }, hasColor: true, hasNormals: false, hasIntensity: false, coordinateFrame: "local-enu" as const };
    const asset: PointCloudAsset = { ...EMPTY_ASSET, loadState: "loading", metadata, chunks: [0, 1, 2, 3, 4].map((i) => chunk(i, 100)), chunkVersion: 1 };
    layer.update(asset, true);
    expect(layer.drawRanges()).toEqual([100, 100]);
    layer.update(asset, true);
    expect(layer.drawRanges()).toEqual([100, 100, 50, 0]);
    layer.update({ ...asset, pointSize: 0.5 }, true);
    expect(layer.objectCount).toBe(2);
    layer.update({ ...asset, pointSize: 0.5, chunkVersion: 2, chunks: [chunk(9, 10)] }, true);
    expect(layer.drawRanges()).toEqual([10]);
    layer.update({ ...asset, loadState: "idle" }, true);
    expect(layer.group.visible).toBe(false);
    layer.dispose();
  });

  it.each<[Parameters<typeof effectiveMode>, string]>([
    [["rgb", false, false], "mono"],
    [["intensity", true, false], "rgb"],
    [["intensity", false, true], "intensity"],
    [["height", false, false], "height"],
  ])("mode %j draws as %s", (args, mode) => {
    expect(effectiveMode(...args)).toBe(mode);
  });

  it("picks the colour mode and the camera from the metadata", () => {
    const base = { hasColor: false, hasIntensity: true } as Parameters<typeof colorModeFor>[0];
    expect(colorModeFor(base)).toBe("intensity");
    expect(colorModeFor({ ...base, hasColor: true })).toBe("rgb");
    expect(colorModeFor({ ...base, hasIntensity: false })).toBe("mono");
    const camera = cameraFor({ ...base, bounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 10, y: 2, z: 1 } }, center: { x: 5, y: 1, z: 0.5 } });
    expect(camera).toEqual({ preset: "iso", projection: "perspective", target: { x: 5, y: 1, z: 0.5 }, distance: 28 });
  });
});
