// @vitest-environment node
import { describe, expect, it } from "vitest";
import { decodePointCloudBuffer } from "../../../platform/visual/pointcloud/decode";
import { lzfDecompress } from "../../../platform/visual/pointcloud/lzf";
import { decodeFileBytes } from "../../../platform/visual/pointcloud/fileWorkerProtocol";
import { effectiveTargetPoints, formatFromName, DEFAULT_DECODE_OPTIONS } from "../../../platform/visual/pointcloud/points";
import { readGaussianPly, readSplatFile } from "../../../platform/visual/pointcloud/splat";
import { StreamingPointCloudDecoder } from "../../../platform/visual/pointcloud/streaming";
import { concat, pcdFile, text } from "./samples";

const xs = (positions: Float32Array) => Array.from({ length: positions.length / 3 }, (_, i) => positions[i * 3]);
const failure = (run: () => unknown) => {
  try {
    run();
    return "no error";
  } catch (error) {
    return (error as Error).message;
  }
};

describe("PCD", () => {
  it.each(["ascii", "binary", "binary_compressed"] as const)("%s with 10 points and target 4 keeps points 2, 4, 7, 9", (data) => {
    const file = pcdFile(data, 10, (i) => [i, i * 2, -i]);
    const cloud = decodePointCloudBuffer(file, "pcd", 4);
    expect(xs(cloud.positions)).toEqual([2, 4, 7, 9]);
    expect(cloud.metadata).toMatchObject({ pointCount: 4, format: "pcd", sourceName: "cloud.pcd", bounds: { min: { x: 2, y: 4, z: -9 }, max: { x: 9, y: 18, z: -2 } } });
  });

  it('an "rgb" float holding 255, 128, 0 gives (1, 0.502, 0)', () => {
    const bits = new DataView(new ArrayBuffer(4));
    bits.setUint32(0, (255 << 16) | (128 << 8) | 0, true);
    const rgb = bits.getFloat32(0, true);
    for (const data of ["binary", "binary_compressed"] as const) {
      const cloud = decodePointCloudBuffer(pcdFile(data, 1, () => [0, 0, 0, rgb], [{ name: "rgb", size: 4, type: "F" }]), "pcd", 10);
      expect(Array.from(cloud.colors as Float32Array).map((c) => Number(c.toFixed(3)))).toEqual([1, 0.502, 0]);
      expect(cloud.metadata.hasColor).toBe(true);
    }
  });

  it.each<[string, { name: string; size: number; type: "F" | "I" | "U" }[], number[], number[]]>([
    ["1-byte r g b by 255", [{ name: "r", size: 1, type: "U" }, { name: "g", size: 1, type: "U" }, { name: "b", size: 1, type: "U" }], [255, 51, 0], [1, 0.2, 0]],
    ["2-byte r g b by 65535", [{ name: "r", size: 2, type: "U" }, { name: "g", size: 2, type: "U" }, { name: "b", size: 2, type: "U" }], [65535, 0, 13107], [1, 0, 0.2]],
    ["float r g b up to 1 kept", [{ name: "r", size: 4, type: "F" }, { name: "g", size: 4, type: "F" }, { name: "b", size: 4, type: "F" }], [0.5, 1, 0], [0.5, 1, 0]],
    ["float r g b up to 255 by 255", [{ name: "r", size: 4, type: "F" }, { name: "g", size: 4, type: "F" }, { name: "b", size: 4, type: "F" }], [255, 51, 0], [1, 0.2, 0]],
  ])("separate colours: %s", (_name, fields, rgb, expected) => {
    const cloud = decodePointCloudBuffer(pcdFile("binary", 1, () => [0, 0, 0, ...rgb], fields), "pcd", 10);
    expect(Array.from(cloud.colors as Float32Array).map((c) => Number(c.toFixed(3)))).toEqual(expected);
  });

  it.each<[string, Uint8Array, string]>([
    ['"DATA" as the first line', text("DATA ascii\n1 2 3\n"), "Invalid PCD header (DATA not found)."],
    ["no DATA line", text("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\n"), "Invalid PCD header (DATA not found)."],
    ["SIZE shorter than FIELDS", text("FIELDS x y z\nSIZE 4 4\nTYPE F F F\nPOINTS 1\nDATA ascii\n1 2 3\n"), "PCD field descriptors are invalid."],
    ["no z", text("FIELDS x y\nSIZE 4 4\nTYPE F F\nPOINTS 1\nDATA ascii\n1 2\n"), "PCD missing x/y/z fields."],
  ])("%s is refused", (_name, file, message) => {
    expect(failure(() => decodePointCloudBuffer(file, "pcd", 10))).toBe(message);
  });

  // Headers are read in doubling blocks (4 KiB, then 8 KiB, ...): a header end that crosses
  // a block's edge is still found.
  it.each([
    ["PCD", 4096],
    ["PCD", 12288],
    ["PLY", 4096],
    ["PLY", 12288],
  ] as const)("a %s header whose end crosses the read block at %i bytes parses", (kind, edge) => {
    const plyHeader = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    const base = kind === "PCD" ? pcdFile("binary", 3, (i) => [i, 0, 0]) : ply(plyHeader, new Uint8Array(36).fill(0));
    const marker = kind === "PCD" ? "DATA binary" : "end_header";
    const { head, rest } = kind === "PCD" ? { head: "", rest: base } : { head: "ply\n", rest: base.subarray(4) };
    // A comment line that puts the marker's middle on the edge.
    const before = head.length + new TextDecoder().decode(rest).indexOf(marker);
    const pad = edge - 4 - before;
    const comment = kind === "PCD" ? `#${"x".repeat(pad - 2)}\n` : `comment ${"x".repeat(pad - 9)}\n`;
    const file = concat(text(head), text(comment), rest);
    expect(new TextDecoder().decode(file).indexOf(marker)).toBe(edge - 4);
    const cloud = decodePointCloudBuffer(file, kind === "PCD" ? "pcd" : "ply", 10);
    expect(cloud.count).toBe(3);
  });

  it("ascii skips blank and short lines and drops points that are not finite", () => {
    const file = text("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nPOINTS 4\nDATA ascii\n1 1 1\n\n2 2\nnan 3 3\n4 4 4\n");
    expect(xs(decodePointCloudBuffer(file, "pcd", 10).positions)).toEqual([1, 4]);
  });

  // A hostile file must not make the reader allocate what its header claims.
  it.each<[string, (file: Uint8Array, at: number) => void]>([
    ["an uncompressed size unlike points times record size", (file, at) => new DataView(file.buffer).setUint32(at + 4, 0xfffffff0, true)],
    ["more than the compressed bytes can yield", (file, at) => {
      const view = new DataView(file.buffer);
      view.setUint32(at, 1, true);
    }],
    ["a compressed size past the end of the file", (file, at) => new DataView(file.buffer).setUint32(at, 1 << 30, true)],
  ])("binary_compressed with %s is refused before it is decompressed", (_name, spoil) => {
    const file = pcdFile("binary_compressed", 1000, (i) => [i, i, i]);
    const at = new TextDecoder().decode(file).indexOf("DATA binary_compressed\n") + "DATA binary_compressed\n".length;
    spoil(file, at);
    expect(failure(() => decodePointCloudBuffer(file, "pcd", 10))).toBe("PCD compressed sizes disagree with its header.");
  });

  it("binary_compressed whose claims fit each other but not the page is refused before it is decompressed", () => {
    // 50 M points of x y z: 600 MB claimed, and 7 MB of compressed bytes could in principle
    // yield that much.
    const head = text("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nPOINTS 50000000\nDATA binary_compressed\n");
    const block = new Uint8Array(8 + 7 * 1024 * 1024);
    const view = new DataView(block.buffer);
    view.setUint32(0, block.length - 8, true);
    view.setUint32(4, 50000000 * 12, true);
    expect(failure(() => decodePointCloudBuffer(concat(head, block), "pcd", 10))).toBe("PCD compressed block is too large to open.");
  });

  it("LZF refuses a back-reference before the start of its output", () => {
    expect(failure(() => lzfDecompress(new Uint8Array([0x20, 0x05]), 3))).toBe("Invalid LZF back-reference.");
    expect(Array.from(lzfDecompress(new Uint8Array([0x00, 0x41, 0x20, 0x00]), 4))).toEqual([0x41, 0x41, 0x41, 0x41]);
  });
});

function ply(header: string, body: Uint8Array | string): Uint8Array {
  return concat(text(header), typeof body === "string" ? text(body) : body);
}

describe("PLY", () => {
  it("a list property in the vertex element is refused, in face it is ignored", () => {
    const vertexList = "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nproperty list uchar int idx\nend_header\n";
    expect(failure(() => decodePointCloudBuffer(ply(vertexList, "1 2 3 0\n"), "ply", 10))).toBe("PLY vertex list properties are not supported.");
    const faceList =
      "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const cloud = decodePointCloudBuffer(ply(faceList, "1 2 3\n4 5 6\n3 0 1 1\n"), "ply", 10);
    expect(Array.from(cloud.positions)).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it("reads binary records of either byte order with colours, normals and intensity", () => {
    const header = (order: string) =>
      `ply\nformat ${order} 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\nproperty float intensity\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n`;
    for (const little of [true, false]) {
      const body = new Uint8Array(2 * 31);
      const view = new DataView(body.buffer);
      for (let i = 0; i < 2; i += 1) {
        const at = i * 31;
        [i + 1, i + 2, i + 3, 0, 0, 1, 7.5].forEach((v, k) => view.setFloat32(at + k * 4, v, little));
        body.set([255, 0, 51], at + 28);
      }
      const cloud = decodePointCloudBuffer(ply(header(little ? "binary_little_endian" : "binary_big_endian"), body), "ply", 10);
      expect(Array.from(cloud.positions)).toEqual([1, 2, 3, 2, 3, 4]);
      expect(Array.from(cloud.normals as Float32Array)).toEqual([0, 0, 1, 0, 0, 1]);
      expect(Array.from(cloud.intensity as Float32Array)).toEqual([7.5, 7.5]);
      expect(Array.from(cloud.colors as Float32Array).map((c) => Number(c.toFixed(3)))).toEqual([1, 0, 0.2, 1, 0, 0.2]);
      expect(cloud.metadata).toMatchObject({ hasColor: true, hasNormals: true, hasIntensity: true });
    }
  });

  it.each<[string, string, string]>([
    ["no end_header", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", "Invalid PLY header (end_header not found)."],
    ["an unknown format", "ply\nformat binary_middle_endian 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n", "Unsupported PLY format: binary_middle_endian"],
    ["an unknown type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty half x\nend_header\n", "Unsupported PLY property: property half x"],
    ["no vertices", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\nproperty float z\nend_header\n", "PLY missing vertex element."],
    ["no z", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n", "PLY missing x/y/z properties."],
  ])("%s is refused", (_name, header, message) => {
    expect(failure(() => decodePointCloudBuffer(ply(header, "1 2 3\n"), "ply", 10))).toBe(message);
  });
});

describe("names, targets and fingerprints", () => {
  it.each<[string, string]>([
    ["cloud.xyz", "Unsupported point cloud format: cloud.xyz"],
    ["noextension", "Unsupported point cloud format: noextension"],
  ])("%s is refused by name", (name, message) => {
    expect(failure(() => formatFromName(name))).toBe(message);
  });

  it('a ".laz" name passes and fails in the decoder', async () => {
    expect(formatFromName("Map.LAZ")).toBe("laz");
    await expect(decodeFileBytes("map.laz", new Uint8Array(8), DEFAULT_DECODE_OPTIONS)).rejects.toThrow("Unsupported point cloud format: laz");
  });

  it("caps the target by the geometry budget and fingerprints name, kept count and digest", async () => {
    expect(effectiveTargetPoints({ targetPoints: 3_000_000, geometryBudgetMB: 100 })).toBe(3_000_000);
    expect(effectiveTargetPoints({ targetPoints: 3_000_000, geometryBudgetMB: 10 })).toBe(327_680);
    expect(effectiveTargetPoints({ targetPoints: 0, geometryBudgetMB: 10 })).toBe(1);
    const file = pcdFile("binary", 5, (i) => [i, 0, 0]);
    const decoded = await decodeFileBytes("a.pcd", file, { ...DEFAULT_DECODE_OPTIONS, chunkPoints: 2 });
    expect(decoded.fingerprint).toMatch(/^a\.pcd:5:[0-9a-f]{16}$/);
    expect(decoded.chunks.map((c) => [c.id, c.count])).toEqual([["chunk-0", 2], ["chunk-1", 2], ["chunk-2", 1]]);
    expect(decoded.chunks[1].bounds).toEqual({ min: { x: 2, y: 0, z: 0 }, max: { x: 3, y: 0, z: 0 } });
  });
});

function pieces(bytes: Uint8Array, size: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += size) out.push(bytes.slice(at, at + size));
  return out;
}

describe("streaming", () => {
  it.each(["ascii", "binary"] as const)("%s PCD in 7-byte pieces gives the whole-buffer points in chunks as they arrive", (data) => {
    const file = pcdFile(data, 50, (i) => [i, i / 2, 1]);
    const decoder = new StreamingPointCloudDecoder("s.pcd", 20, 4);
    const steps = pieces(file, 7).map((p) => decoder.push(p));
    const last = decoder.finish();
    const chunks = [...steps.flatMap((s) => s.chunks), ...last.chunks];
    expect(decoder.mode).toBe("stream");
    expect(steps.some((s) => s.chunks.length > 0)).toBe(true);
    expect(chunks.map((c) => c.id)).toEqual(chunks.map((_, i) => `stream-${i}`));
    const streamed = chunks.flatMap((c) => xs(c.positions));
    expect(streamed).toEqual(xs(decodePointCloudBuffer(file, "pcd", 20).positions));
    const metadata = steps.find((s) => s.metadata)?.metadata;
    expect(metadata).toMatchObject({ pointCount: 20, sourceName: "s.pcd", format: "pcd" });
  });

  it("a compressed PCD streamed in pieces yields no chunk before the end", () => {
    const file = pcdFile("binary_compressed", 50, (i) => [i, 0, 0]);
    const decoder = new StreamingPointCloudDecoder("c.pcd", 100, 4);
    const steps = pieces(file, 16).map((p) => decoder.push(p));
    expect(steps.every((s) => s.chunks.length === 0 && s.metadata === null)).toBe(true);
    expect(decoder.mode).toBe("deferred-compressed");
    const last = decoder.finish();
    expect(last.chunks.reduce((n, c) => n + c.count, 0)).toBe(50);
    expect(last.metadata?.pointCount).toBe(50);
  });

  it("hands a compressed buffer over once, whole", () => {
    const file = pcdFile("binary_compressed", 5, (i) => [i, 0, 0]);
    const decoder = new StreamingPointCloudDecoder("c.pcd", 100, 4);
    pieces(file, 10).forEach((p) => decoder.push(p));
    expect(Array.from(decoder.takeDeferredBuffer() as Uint8Array)).toEqual(Array.from(file));
    expect(decoder.takeDeferredBuffer()).toBeNull();
    expect(decoder.finish().chunks).toEqual([]);
  });

  it("binary PLY streams; bytes that never show a format are decoded whole at the end", () => {
    const header = "ply\nformat binary_little_endian 1.0\nelement vertex 9\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    const body = new Uint8Array(9 * 12);
    for (let i = 0; i < 9; i += 1) new DataView(body.buffer).setFloat32(i * 12, i, true);
    const decoder = new StreamingPointCloudDecoder("p.ply", 100, 2);
    const chunks = [...pieces(ply(header, body), 5).flatMap((p) => decoder.push(p).chunks), ...decoder.finish().chunks];
    expect(chunks.flatMap((c) => xs(c.positions))).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);

    const unknown = new StreamingPointCloudDecoder("x.pcd", 100, 2);
    unknown.push(text("garbage without a header"));
    expect(unknown.mode).toBe("unknown");
    expect(() => unknown.finish()).toThrow("Invalid PCD header (DATA not found).");
  });
});

describe("Gaussian splats", () => {
  it('reads ".splat" records and ignores a trailing partial record', () => {
    const bytes = new Uint8Array(32 * 2 + 5);
    const view = new DataView(bytes.buffer);
    [1, 2, 3, 0.1, 0.2, 0.3].forEach((v, k) => view.setFloat32(k * 4, v, true));
    bytes.set([255, 0, 51, 255, 255, 128, 128, 128], 24);
    const splat = readSplatFile(bytes);
    expect(splat?.count).toBe(2);
    expect(Array.from(splat!.positions.subarray(0, 3))).toEqual([1, 2, 3]);
    expect(Array.from(splat!.colors.subarray(0, 3)).map((c) => Number(c.toFixed(3)))).toEqual([1, 0, 0.2]);
    expect(splat!.opacities[0]).toBe(1);
    expect(Math.hypot(...splat!.rotations.subarray(0, 4))).toBeCloseTo(1, 5);
  });

  it("reads a Gaussian PLY and refuses a plain one", () => {
    const names = ["x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"];
    const header = `ply\nformat binary_little_endian 1.0\nelement vertex 1\n${names.map((n) => `property float ${n}`).join("\n")}\nend_header\n`;
    const body = new Uint8Array(names.length * 4);
    const view = new DataView(body.buffer);
    [1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0].forEach((v, k) => view.setFloat32(k * 4, v, true));
    const splat = readGaussianPly(ply(header, body));
    expect(splat?.count).toBe(1);
    expect(splat!.opacities[0]).toBe(0.5);
    expect(Array.from(splat!.colors)).toEqual([0.5, 0.5, 0.5]);
    expect(Array.from(splat!.scales)).toEqual([1, 1, 1]);
    expect(Array.from(splat!.rotations)).toEqual([0, 0, 0, 1]);
    const plain = ply("ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n", new Uint8Array(12));
    expect(readGaussianPly(plain)).toBeNull();
  });
});
