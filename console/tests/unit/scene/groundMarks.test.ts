import { describe, expect, it } from "vitest";
import { InstancedMesh, Matrix4, Mesh } from "three";
import { BAR_MIN_HEIGHT, GroundMarks, RING_LIFT } from "../../../components/layout/scene/vehicles/groundMarks";

// Where an instance stands and how long its shape is along its own axis (the bar's cylinder
// is one metre long along y before its instance matrix).
function instanceAt(mesh: InstancedMesh, slot: number): { at: number[]; size: number[] } {
  const m = new Matrix4();
  mesh.getMatrixAt(slot, m);
  const e = m.elements;
  // The columns' lengths, not `decompose` (which makes a matrix of no size one of size 1).
  const size = [0, 4, 8].map((c) => Math.hypot(e[c], e[c + 1], e[c + 2]));
  const round = (v: number[]) => v.map((n) => Math.round(n * 1e6) / 1e6 + 0);
  return { at: round([e[12], e[13], e[14]]), size: round(size) };
}

function drawnMeshes(marks: GroundMarks): Mesh[] {
  const meshes: Mesh[] = [];
  marks.group.traverse((o) => {
    if ((o as Mesh).isMesh) meshes.push(o as Mesh);
  });
  return meshes;
}

describe("the fleet's ground marks", () => {
  it("a hundred vehicles are two draws, one bar and one ring each, kept where they were as the buffers grow", () => {
    const marks = new GroundMarks("#0f62fe", "#f1c21b", 16);
    for (let i = 0; i < 100; i++) marks.place(`v${i}`, { x: i, y: -i, z: 2 });
    const meshes = drawnMeshes(marks);
    expect(meshes).toHaveLength(2);
    const [bars, rings] = marks.meshes;
    expect(meshes).toEqual([bars, rings]);
    expect([bars.count, rings.count, marks.count]).toEqual([100, 100, 100]);
    // The first vehicles' marks outlived the buffers they were written in.
    expect(instanceAt(bars, 0)).toEqual({ at: [0, 0, 1], size: [1, 2, 1] });
    expect(instanceAt(rings, 3)).toEqual({ at: [3, -3, RING_LIFT], size: [1, 1, 1] });
    expect(instanceAt(bars, 99)).toEqual({ at: [99, -99, 1], size: [1, 2, 1] });
    // Never picked, never culled as one stale bound.
    for (const mesh of meshes) expect(mesh.frustumCulled).toBe(false);
  });

  it.each<[string, number, { at: number[]; size: number[] }]>([
    ["flying at 5 m: a bar from the ground up", 5, { at: [1, 2, 2.5], size: [1, 5, 1] }],
    ["just above the threshold", BAR_MIN_HEIGHT + 0.01, { at: [1, 2, (BAR_MIN_HEIGHT + 0.01) / 2], size: [1, BAR_MIN_HEIGHT + 0.01, 1] }],
    ["at the threshold: no bar", BAR_MIN_HEIGHT, { at: [1, 2, BAR_MIN_HEIGHT / 2], size: [0, 0, 0] }],
    ["on the ground: no bar", 0, { at: [1, 2, 0], size: [0, 0, 0] }],
  ])("%s", (_, height, bar) => {
    const marks = new GroundMarks("#0f62fe", "#f1c21b");
    marks.place("a", { x: 1, y: 2, z: height });
    const [bars, rings] = marks.meshes;
    expect(instanceAt(bars, 0)).toEqual(bar);
    expect(instanceAt(rings, 0)).toEqual({ at: [1, 2, RING_LIFT], size: [1, 1, 1] });
  });

  it("an unmoved vehicle writes nothing; a moved one writes its marks again", () => {
    const marks = new GroundMarks("#0f62fe", "#f1c21b");
    marks.place("a", { x: 1, y: 1, z: 3 });
    marks.place("b", { x: 2, y: 2, z: 3 });
    const [bars, rings] = marks.meshes;
    const versions = () => [bars.instanceMatrix.version, rings.instanceMatrix.version];
    const before = versions();
    for (let frame = 0; frame < 10; frame++) {
      marks.place("a", { x: 1, y: 1, z: 3 });
      marks.place("b", { x: 2, y: 2, z: 3 });
    }
    expect(versions()).toEqual(before);
    marks.place("b", { x: 2, y: 2.5, z: 3 });
    expect(versions()).toEqual(before.map((v) => v + 1));
    expect(instanceAt(rings, 1).at).toEqual([2, 2.5, RING_LIFT]);
  });

  it("a vehicle that goes takes its marks; the last one moves into its place", () => {
    const marks = new GroundMarks("#0f62fe", "#f1c21b");
    for (const [id, x] of [["a", 1], ["b", 2], ["c", 3]] as const) marks.place(id, { x, y: 0, z: 4 });
    marks.remove("a");
    marks.remove("nobody");
    const [bars, rings] = marks.meshes;
    expect([bars.count, rings.count]).toEqual([2, 2]);
    expect([instanceAt(bars, 0).at[0], instanceAt(bars, 1).at[0]]).toEqual([3, 2]);
    // The moved vehicle is still known by its slot: it moves there, and goes from there.
    marks.place("c", { x: 7, y: 0, z: 4 });
    expect(instanceAt(rings, 0).at).toEqual([7, 0, RING_LIFT]);
    marks.remove("c");
    marks.remove("b");
    expect([bars.count, rings.count, marks.count]).toEqual([0, 0, 0]);
    marks.place("a", { x: 5, y: 5, z: 1 });
    expect(instanceAt(bars, 0)).toEqual({ at: [5, 5, 0.5], size: [1, 1, 1] });
  });

  it("takes the theme's colours", () => {
    const marks = new GroundMarks("#0f62fe", "#f1c21b");
    marks.setColours("#ff0000", "#00ff00");
    const [bars, rings] = marks.meshes;
    const hex = (mesh: InstancedMesh) => (mesh.material as unknown as { color: { getHexString(): string } }).color.getHexString();
    expect([hex(bars), hex(rings)]).toEqual(["ff0000", "00ff00"]);
  });
});
