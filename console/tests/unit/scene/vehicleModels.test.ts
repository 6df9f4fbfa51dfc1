import { describe, expect, it } from "vitest";
import { Box3, BoxGeometry, Group, Mesh, type Object3D, OrthographicCamera, PerspectiveCamera, Scene, Vector3 } from "three";
import { selectVehicleModel } from "../../../components/layout/scene/vehicles/modelSelection";
import {
  DetailBudget,
  desiredLevel,
  FULL_DETAIL_BUDGET,
  pickFullDetail,
  projectedSizePx,
  shownLevel,
  type DetailLevel,
  type DetailOffer,
} from "../../../components/layout/scene/vehicles/levelOfDetail";
import { PoseFollower, samePose, targetPose } from "../../../components/layout/scene/vehicles/vehiclePose";
import { inView } from "../../../components/layout/scene/vehicles/viewCulling";
import { updatePartsOnlyWhenMoved } from "../../../components/layout/scene/vehicles/partsUpdate";
import { sameFleetNodesProps, sameVehicleNodeProps, type FleetNodesProps, type VehicleModelNodeProps } from "../../../components/layout/scene/vehicles/VehicleModelNode";
import { GroundMarks } from "../../../components/layout/scene/vehicles/groundMarks";
import type { VehicleCard } from "../../../platform/runtime/store/types";
import { NAVIGATION_SURFACE, PICK_PROXY_NAME, freezeParts, prepareModel, phantomOpacity } from "../../../components/layout/scene/vehicles/modelPreparation";
import { QuadLodSwitch } from "../../../components/layout/scene/vehicles/lodSwitch";
import { applyPlacement } from "../../../components/layout/scene/vehicles/modelPreparation";
import { loadModelFile, vehicleNodeIn } from "./modelFiles";

describe("model selection", () => {
  it.each([
    [" vql1001 ", "UAV", "vantor-quad-l"],
    ["SIM-UGV-2", "UAV", "vantor-rover"],
    ["sim-uav-7", "UGV", "vantor-quad-s"],
    ["ABCD", "UGV", "vantor-rover"],
    ["", "UAV", "vantor-quad-s"],
    ["VQS1-0042", "UGV", "vantor-quad-s"],
    ["vrov9", "UAV", "vantor-rover"],
    ["VQL", "UAV", "vantor-quad-s"],
    ["", "UGV", "vantor-rover"],
  ])("hardware id %j of kind %s draws %s", (hardwareId, kind, model) => {
    expect(selectVehicleModel(kind, hardwareId)).toBe(model);
  });

  it("an absent hardware id counts as empty", () => {
    expect(selectVehicleModel("UAV", undefined)).toBe("vantor-quad-s");
    expect(selectVehicleModel(null, null)).toBe("vantor-quad-s");
  });
});

describe("level of detail", () => {
  it.each<[number, DetailLevel | null, DetailLevel]>([
    // The first choice: 500 and 120.
    [501, null, 0],
    [500, null, 1],
    [120, null, 1],
    [119.9, null, 2],
    // Level 0 kept down to 425, entered above 575.
    [425, 0, 0],
    [424, 0, 1],
    [575, 1, 1],
    [575.1, 1, 0],
    // Level 2 kept up to 138, entered below 102.
    [138, 2, 2],
    [138.1, 2, 1],
    [102, 1, 1],
    [101.9, 1, 2],
    [600, 2, 0],
    [50, 0, 2],
  ])("a size of %s px after level %s gives level %s", (size, previous, level) => {
    expect(desiredLevel(size, previous)).toBe(level);
  });

  it.each<[DetailLevel, DetailLevel[], DetailLevel | null]>([
    [0, [2], 2],
    [0, [0, 2], 0],
    [0, [1, 2], 1],
    [1, [0], 0],
    [2, [0, 1], 1],
    [1, [0, 2], 2],
    [2, [], null],
  ])("desired level %s with levels %j loaded shows %s", (desired, loaded, shown) => {
    expect(shownLevel(desired, new Set(loaded))).toBe(shown);
  });

  it.each([
    [{ orthographic: true, radius: 0.5, m: 2, canvasHeightPx: 600, depth: -3 }, 600],
    [{ orthographic: false, radius: 0.5, m: 2, canvasHeightPx: 600, depth: 0 }, 0],
    [{ orthographic: false, radius: 0.5, m: 2, canvasHeightPx: 600, depth: 0.4 }, Number.POSITIVE_INFINITY],
    [{ orthographic: false, radius: 0.5, m: -2, canvasHeightPx: 600, depth: 5 }, 120],
  ])("projected size %j is %s px", (input, size) => {
    expect(projectedSizePx(input)).toBe(size);
  });
});

const pose = (x: number, y = 0, z = 0) => ({ position: { x, y, z }, orientation: { x: 0, y: 0, z: 0, w: 1 } });

describe("pose of the model", () => {
  it.each([
    [{ position: { x: NaN, y: 1, z: Infinity }, orientation: { x: 0, y: 0, z: 0, w: 2 } }, { x: 0, y: 1, z: 0 }, { x: 0, y: 0, z: 0, w: 1 }],
    [{ position: { x: 1, y: 2, z: 3 }, orientation: { x: 0, y: 0, z: 0, w: 0 } }, { x: 1, y: 2, z: 3 }, { x: 0, y: 0, z: 0, w: 1 }],
    [{ position: { x: 1, y: 2, z: 3 }, orientation: { x: NaN, y: 0, z: 0, w: NaN } }, { x: 1, y: 2, z: 3 }, { x: 0, y: 0, z: 0, w: 1 }],
    [{ position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 3, w: 4 } }, { x: 0, y: 0, z: 0 }, { x: 0, y: 0, z: 0.6, w: 0.8 }],
  ])("card pose %j is drawn at %j turned %j", (spatial, position, orientation) => {
    const t = targetPose(spatial);
    expect(t.position).toEqual(position);
    expect(t.orientation.x).toBeCloseTo(orientation.x, 12);
    expect(t.orientation.z).toBeCloseTo(orientation.z, 12);
    expect(t.orientation.w).toBeCloseTo(orientation.w, 12);
  });

  // Each step: card state, frame time, where the model is drawn on x (null: nothing drawn).
  it.each<[string, [boolean, boolean, string, number, number, number | null][]]>([
    ["snaps the first time, then glides", [[true, true, "e1", 10, 0.1, 10], [true, true, "e1", 20, 0.1, 20 - 10 * Math.exp(-1.2)]]],
    [
      "invalid localization stays put, a new epoch snaps",
      [
        [true, true, "e1", 5, 0.1, 5],
        [true, false, "e1", 50, 0.1, 5],
        [true, false, "e2", 80, 0.1, 5],
        [true, true, "e2", 90, 0.1, 90],
      ],
    ],
    ["valid again in the same epoch glides from where it stood", [[true, true, "e1", 0, 0.1, 0], [true, false, "e1", 10, 0.1, 0], [true, true, "e1", 10, 0.1, 10 - 10 * Math.exp(-1.2)]]],
    ["losing the trusted pose draws nothing and snaps after", [[true, true, "e1", 1, 0.1, 1], [false, true, "e1", 2, 0.1, null], [true, true, "e1", 30, 0.1, 30]]],
    ["a zero frame time does not move", [[true, true, "e1", 1, 0.1, 1], [true, true, "e1", 9, 0, 1]]],
  ])("%s", (_name, steps) => {
    const follower = new PoseFollower();
    for (const [trusted, valid, epoch, x, dt, drawnX] of steps) {
      const drawn = follower.step({ hasTrustedPose: trusted, localizationValid: valid, localizationEpoch: epoch, target: pose(x) }, dt);
      if (drawnX === null) expect(drawn).toBeNull();
      else expect(drawn!.position.x).toBeCloseTo(drawnX, 9);
    }
  });
});

describe("prepared models from the shipped files", { timeout: 60_000 }, () => {
  it.each([
    ["vantor-quad-s.glb", "vantor-quad-s", 0.01],
    ["vantor-quad-l.glb", "vantor-quad-l", 0],
    ["vantor-rover.glb", "vantor-rover", -0.08],
  ] as const)("%s stands on the ground in the scene frame", async (file, model, lift) => {
    const source = await loadModelFile(file);
    expect(source.children[0].name).toBe(model);
    // Nose forward along +x in the scene frame: the model is longer along x than y for the rover.
    if (model === "vantor-rover") {
      const p = prepareModel(source, { model, appearance: "standard" });
      const b = new Box3().setFromObject(p.root, true);
      expect(b.max.x - b.min.x).toBeGreaterThan(b.max.y - b.min.y);
    }
    const prepared = prepareModel(source, { model, appearance: "standard", color: "#0f62fe" });
    const box = new Box3();
    prepared.root.traverse((o) => {
      if ((o as Mesh).isMesh && o.name !== PICK_PROXY_NAME) box.expandByObject(o, true);
    });
    const size = box.getSize(new Vector3());
    // z up: the models are taller than nothing and flatter than wide.
    expect(size.z).toBeLessThan(Math.max(size.x, size.y));
    // The placement's lift or lowering puts feet and wheels on the ground plane.
    expect(box.min.z).toBeCloseTo(0, 3);
    expect(lift).toBeDefined();
    const proxy = prepared.root.getObjectByName(PICK_PROXY_NAME);
    expect(proxy).toBeDefined();
    let surfaces = 0;
    prepared.root.traverse((o) => {
      if (o.userData[NAVIGATION_SURFACE] === true) surfaces++;
    });
    expect(surfaces).toBeGreaterThan(2);
    expect(prepared.ownedMaterials.length).toBeGreaterThan(0);
    for (const m of prepared.ownedMaterials) expect((m as unknown as { color: { getHexString(): string } }).color.getHexString()).toBe("0f62fe");
  });

  it("a standard model without a colour shares the source's materials; a phantom owns translucent ones and has no proxy", async () => {
    const source = await loadModelFile("vantor-rover.glb");
    const shared = prepareModel(source, { model: "vantor-rover", appearance: "standard" });
    expect(shared.ownedMaterials).toHaveLength(0);
    const phantom = prepareModel(source, { model: "vantor-rover", appearance: "phantom" });
    expect(phantom.root.getObjectByName(PICK_PROXY_NAME)).toBeUndefined();
    expect(phantom.ownedMaterials.every((m) => m.transparent && m.opacity === 0.505 && !m.depthWrite)).toBe(true);
    let indexed = 0;
    phantom.root.traverse((o) => {
      if (o.userData[NAVIGATION_SURFACE] === true) indexed++;
    });
    expect(indexed).toBe(0);
    expect(phantomOpacity(Math.PI / 20)).toBeCloseTo(1, 12);
  });

  it("a prepared model's parts keep their matrices and follow their node wherever it is placed", async () => {
    const prepared = prepareModel(await loadModelFile("vantor-quad-l.glb"), { model: "vantor-quad-l", appearance: "standard" });
    const before = new Box3().setFromObject(prepared.root, true);
    const parts: Object3D[] = [];
    prepared.root.traverse((o) => void parts.push(o));
    expect(parts.length).toBeGreaterThan(3);
    expect(parts.every((o) => !o.matrixAutoUpdate)).toBe(true);
    const node = new Group();
    node.matrixAutoUpdate = false;
    node.add(prepared.root);
    const scene = new Scene();
    scene.add(node);
    for (const [x, y, z] of [[5, 0, 0], [-2, 3, 1.5], [0, 0, 0]]) {
      node.position.set(x, y, z);
      node.updateMatrix();
      scene.updateMatrixWorld();
      const after = new Box3().setFromObject(prepared.root, true);
      for (const axis of ["x", "y", "z"] as const) {
        const shift = { x, y, z }[axis];
        expect(after.min[axis]).toBeCloseTo(before.min[axis] + shift, 9);
        expect(after.max[axis]).toBeCloseTo(before.max[axis] + shift, 9);
      }
    }
  });

  it("a vehicle node passes new world matrices to its parts only when it moved and is shown", () => {
    const scene = new Scene();
    const node = new Group();
    node.matrixAutoUpdate = false;
    updatePartsOnlyWhenMoved(node);
    scene.add(node);
    const part = new Group();
    part.position.set(0, 0, 1);
    freezeParts(part);
    node.add(part);
    const forced: boolean[] = [];
    const own = part.updateMatrixWorld.bind(part);
    part.updateMatrixWorld = (force?: boolean) => {
      forced.push(force === true);
      own(force);
    };
    const partAt = () => new Vector3().setFromMatrixPosition(part.matrixWorld).toArray();
    const move = (x: number) => {
      node.position.set(x, 0, 0);
      node.updateMatrix();
    };
    scene.updateMatrixWorld();
    expect(partAt()).toEqual([0, 0, 1]);
    forced.length = 0;
    scene.updateMatrixWorld();
    scene.updateMatrixWorld();
    expect(forced).toEqual([false, false]);
    move(2);
    scene.updateMatrixWorld();
    expect(partAt()).toEqual([2, 0, 1]);
    // Hidden, the part waits; the node's own place is still kept.
    node.visible = false;
    forced.length = 0;
    move(5);
    scene.updateMatrixWorld();
    expect(forced).toEqual([]);
    expect(new Vector3().setFromMatrixPosition(node.matrixWorld).x).toBe(5);
    expect(partAt()).toEqual([2, 0, 1]);
    node.visible = true;
    scene.updateMatrixWorld();
    expect(partAt()).toEqual([5, 0, 1]);
    // A part attached later is placed although the node did not move.
    const late = new Group();
    late.position.set(0, 1, 0);
    freezeParts(late);
    node.add(late);
    scene.updateMatrixWorld();
    expect(new Vector3().setFromMatrixPosition(late.matrixWorld).toArray()).toEqual([5, 1, 0]);
    // Moving an ancestor moves the parts too.
    scene.position.set(0, 0, 10);
    scene.updateMatrixWorld();
    expect(partAt()).toEqual([5, 0, 11]);
  });

  it.each<[string, boolean, [number, number, number], number]>([
    ["at the point looked at", true, [0, 0, 0], 0],
    ["behind the camera", false, [0, -40, 10], 3],
    ["far to the side", false, [200, 0, 0], 3],
    ["beyond the far plane", false, [0, 6000, 0], 3],
    ["just past the edge, within its radius", true, [14, 0, 0], 3],
    ["just past the edge, by more than its radius", false, [14, 0, 0], 0.01],
  ])("a vehicle %s: in view %s", (_name, seen, [x, y, z], radius) => {
    const camera = new PerspectiveCamera(40, 1, 0.1, 5000);
    camera.position.set(0, -30, 10);
    camera.up.set(0, 0, 1);
    camera.lookAt(0, 0, 0);
    expect(inView(camera, { x, y, z }, radius)).toBe(seen);
  });

  it("the view volume is worked out once per frame and anew when the frame or the camera changes", () => {
    const camera = new PerspectiveCamera(40, 1, 0.1, 5000);
    camera.position.set(0, -30, 10);
    camera.up.set(0, 0, 1);
    camera.lookAt(0, 0, 0);
    expect(inView(camera, { x: 0, y: 0, z: 0 }, 1, 1)).toBe(true);
    camera.position.set(0, 30, 10);
    camera.lookAt(0, 60, 10);
    // The same frame keeps its volume; the next one sees the turned camera.
    expect(inView(camera, { x: 0, y: 0, z: 0 }, 1, 1)).toBe(true);
    expect(inView(camera, { x: 0, y: 0, z: 0 }, 1, 2)).toBe(false);
    const other = camera.clone();
    other.position.set(0, -30, 10);
    other.lookAt(0, 0, 0);
    expect(inView(other, { x: 0, y: 0, z: 0 }, 1, 2)).toBe(true);
    expect(inView(camera, { x: 0, y: 0, z: 0 }, 1)).toBe(false);
  });

  it("a pose is the same only when every number is", () => {
    const pose = { position: { x: 1, y: 2, z: 3 }, orientation: { x: 0, y: 0, z: 0.6, w: 0.8 } };
    expect(samePose(pose, structuredClone(pose))).toBe(true);
    for (const [block, member] of [["position", "x"], ["position", "y"], ["position", "z"], ["orientation", "x"], ["orientation", "y"], ["orientation", "z"], ["orientation", "w"]] as const) {
      const other = structuredClone(pose);
      (other[block] as Record<string, number>)[member] += 1e-9;
      expect(samePose(pose, other)).toBe(false);
    }
  });

  it("with only level 2 loaded a near camera shows level 2; level 0 takes over when it arrives", async () => {
    const lod = new QuadLodSwitch();
    applyPlacement(lod.group, "vantor-quad-s");
    const low = prepareModel(await loadModelFile("vantor-quad-s-low.glb"), { model: "vantor-quad-s", appearance: "standard", placement: false });
    lod.addLevel(2, low.root);
    const camera = new PerspectiveCamera(40, 1, 0.1, 5000);
    camera.position.set(0.6, -0.6, 0.6);
    camera.up.set(0, 0, 1);
    camera.lookAt(0, 0, 0);
    camera.updateMatrixWorld();
    expect(lod.measure(camera, 800)).toBeGreaterThan(575);
    expect(lod.update(camera, 800)).toBe(2);
    expect(lod.group.getObjectByName("vantor-quad-s-lod-2")!.visible).toBe(true);
    const full = prepareModel(await loadModelFile("vantor-quad-s.glb"), { model: "vantor-quad-s", appearance: "standard", placement: false });
    lod.addLevel(0, full.root);
    expect(lod.update(camera, 800)).toBe(0);
    expect(lod.group.getObjectByName("vantor-quad-s-lod-0")!.visible).toBe(true);
    expect(lod.group.getObjectByName("vantor-quad-s-lod-2")!.visible).toBe(false);
    // Far away the coarse level is back.
    const ortho = new OrthographicCamera(-100, 100, 100, -100, 0.1, 5000);
    ortho.position.set(0, 0, 50);
    ortho.updateMatrixWorld();
    ortho.updateProjectionMatrix();
    expect(lod.update(ortho, 800)).toBe(2);
  });

  it("a hidden level's parts wait for new world matrices; the level shown stands where its vehicle is", async () => {
    const lod = new QuadLodSwitch();
    applyPlacement(lod.group, "vantor-quad-s");
    freezeParts(lod.group);
    const levels = ["vantor-quad-s-low.glb", "vantor-quad-s.glb"].map(async (file) =>
      prepareModel(await loadModelFile(file), { model: "vantor-quad-s", appearance: "standard", placement: false }).root,
    );
    const [low, full] = await Promise.all(levels);
    lod.addLevel(2, low);
    lod.addLevel(0, full);
    const { node, scene } = vehicleNodeIn(lod.group);
    // Counts the world matrices made below each level.
    const made = new Map<Object3D, number>();
    for (const level of [low, full]) {
      level.traverse((o) => {
        if (o === level) return;
        const own = o.updateMatrixWorld.bind(o);
        o.updateMatrixWorld = (force?: boolean) => {
          if (force || o.matrixWorldNeedsUpdate) made.set(level, (made.get(level) ?? 0) + 1);
          own(force);
        };
      });
    }
    const near = new PerspectiveCamera(40, 1, 0.1, 5000);
    const look = (x: number) => {
      near.position.set(x + 0.6, -0.6, 0.6);
      near.up.set(0, 0, 1);
      near.lookAt(x, 0, 0);
      near.updateMatrixWorld();
    };
    const move = (x: number) => {
      node.position.set(x, 0, 0);
      node.updateMatrix();
    };
    // Each level in turn is shown as the vehicle moves; the hidden one's parts are left alone.
    const placed = (level: Object3D) => new Box3().setFromObject(level, true).getCenter(new Vector3());
    const lowAt0 = (scene.updateMatrixWorld(), placed(low));
    for (const [x, shown, hidden] of [[3, full, low], [7, full, low], [11, low, full]] as const) {
      move(x);
      look(x);
      if (shown === low) {
        const far = new OrthographicCamera(-100, 100, 100, -100, 0.1, 5000);
        far.position.set(x, 0, 50);
        far.updateMatrixWorld();
        expect(lod.update(far, 800)).toBe(2);
      } else expect(lod.update(near, 800)).toBe(0);
      made.clear();
      scene.updateMatrixWorld();
      expect(made.get(hidden) ?? 0).toBe(0);
      expect(made.get(shown) ?? 0).toBeGreaterThan(0);
    }
    // The low level, shown again after two moves in hiding, stands where the vehicle is now.
    const lowNow = placed(low);
    expect(lowNow.x - lowAt0.x).toBeCloseTo(11, 9);
    expect(lowNow.y).toBeCloseTo(lowAt0.y, 9);
  });

  it.each([
    ["its matrix made each frame", false],
    ["its matrix made only on a move, the model's matrices kept", true],
  ])("the measured size follows the vehicle as it moves and stays the same as it turns (%s)", async (_name, kept) => {
    const lod = new QuadLodSwitch();
    applyPlacement(lod.group, "vantor-quad-s");
    if (kept) freezeParts(lod.group);
    lod.addLevel(2, prepareModel(await loadModelFile("vantor-quad-s-low.glb"), { model: "vantor-quad-s", appearance: "standard", placement: false }).root);
    const holder = new Group();
    holder.matrixAutoUpdate = !kept;
    holder.add(lod.group);
    new Scene().add(holder).updateMatrixWorld();
    const place = (x: number, y: number, turn: number) => {
      holder.position.set(x, y, 0);
      holder.rotation.set(0, 0, turn);
      if (kept) holder.updateMatrix();
    };
    const camera = new PerspectiveCamera(40, 1, 0.1, 5000);
    camera.position.set(0, -6, 0);
    camera.up.set(0, 0, 1);
    camera.lookAt(0, 0, 0);
    camera.updateMatrixWorld();
    const near = lod.measure(camera, 800)!;
    place(0, 0, 0.7);
    expect(lod.measure(camera, 800)).toBeCloseTo(near, 6);
    place(0, 6, 0.7);
    const far = lod.measure(camera, 800)!;
    expect(far).toBeLessThan(near * 0.6);
    place(0, 0, 0);
    expect(lod.measure(camera, 800)).toBeCloseTo(near, 6);
  });
});

describe("the view's budget of full-detail models", () => {
  const offer = (id: string, sizePx: number, focused = false): DetailOffer => ({ id, sizePx, focused });
  it.each<[string, DetailOffer[], string[], number, string[]]>([
    ["the largest on screen, within the budget", [offer("a", 600), offer("b", 900), offer("c", 700), offer("d", 800)], [], 2, ["b", "d"]],
    ["the focused vehicle first, however small", [offer("a", 900), offer("b", 800), offer("far", 10, true)], [], 2, ["far", "a"]],
    ["fewer vehicles than the budget: all of them", [offer("a", 600), offer("b", 700)], [], 4, ["a", "b"]],
    ["a holder keeps it against one a little larger", [offer("a", 700), offer("b", 650)], ["b"], 1, ["b"]],
    ["a holder gives it up to one much larger", [offer("a", 900), offer("b", 650)], ["b"], 1, ["a"]],
    ["equal sizes go by id", [offer("c", 700), offer("a", 700), offer("b", 700)], [], 2, ["a", "b"]],
    ["no budget, none", [offer("a", 700, true)], [], 0, []],
  ])("%s", (_name, offers, holding, budget, want) => {
    expect([...pickFullDetail(offers, new Set(holding), budget)].sort()).toEqual([...want].sort());
  });

  it("a lone vehicle, or one coming into view beside a full budget's worth, is answered in its own frame", () => {
    const budget = new DetailBudget(2);
    expect(budget.offer(1, offer("a", 900))).toBe(true);
    expect(budget.offer(2, offer("a", 900))).toBe(true);
    expect(budget.offer(2, offer("b", 800))).toBe(true);
    // The budget is full: a third waits for the next frame's ranking, and wins it.
    expect(budget.offer(2, offer("c", 2000))).toBe(false);
    expect([budget.offer(3, offer("a", 900)), budget.offer(3, offer("b", 800)), budget.offer(3, offer("c", 2000))]).toEqual([true, false, true]);
  });

  // A stand-in model of two levels: a 0.8 m box each (the levels' bounds are what is measured).
  function vehicleAt(scene: Scene, x: number) {
    const lod = new QuadLodSwitch();
    for (const level of [0, 1] as const) {
      const root = new Group();
      root.add(new Mesh(new BoxGeometry(0.8, 0.8, 0.1)));
      lod.addLevel(level, root);
    }
    const holder = new Group();
    holder.position.set(x, 0, 0);
    holder.add(lod.group);
    scene.add(holder);
    return { lod, holder };
  }

  it("a stacked fleet draws the full model only for the focused vehicle and the nearest others, and hands it over as one comes near", () => {
    const scene = new Scene();
    // Twelve vehicles in a row in front of the camera, 5 cm apart from 1 m away on: each near
    // enough for the full level by its own size.
    const fleet = Array.from({ length: 12 }, (_, i) => ({ id: `v${String(i).padStart(2, "0")}`, ...vehicleAt(scene, 0) }));
    fleet.forEach((v, i) => v.holder.position.set(0, 1 + i * 0.05, 0));
    scene.updateMatrixWorld();
    const camera = new PerspectiveCamera(60, 1, 0.05, 100);
    camera.position.set(0, 0, 0);
    camera.up.set(0, 0, 1);
    camera.lookAt(0, 1, 0);
    camera.updateMatrixWorld();
    const budget = new DetailBudget();
    const focused = "v11";
    let frame = 0;
    const drawFrame = () => {
      frame += 1;
      scene.updateMatrixWorld();
      return fleet.map((v) => v.lod.update(camera, 1080, (sizePx) => budget.offer(frame, { id: v.id, sizePx, focused: v.id === focused })));
    };
    drawFrame();
    expect(Math.min(...fleet.map((v) => v.lod.measure(camera, 1080)!))).toBeGreaterThan(575);
    const levels = drawFrame();
    const full = fleet.filter((_, i) => levels[i] === 0).map((v) => v.id);
    // The focused one (the farthest) and the three nearest; the rest the medium level.
    expect(full).toEqual(["v00", "v01", "v02", "v11"].slice(0, FULL_DETAIL_BUDGET));
    expect(levels.filter((l) => l === 1)).toHaveLength(fleet.length - FULL_DETAIL_BUDGET);
    expect(fleet.every((v) => [...v.lod.group.children].filter((c) => c.visible).length === 1)).toBe(true);

    // v07 comes right up to the camera: it takes over from the farthest of the three.
    fleet[7].holder.position.set(0, 0.7, 0);
    drawFrame();
    const after = drawFrame();
    expect(fleet.filter((_, i) => after[i] === 0).map((v) => v.id)).toEqual(["v00", "v01", "v07", "v11"]);
  });
});

describe("a vehicle node drawn again", () => {
  const palette = { vehicle: "#1", vehicleMuted: "#2", path: "#3", target: "#4" };
  const card = (change: Partial<VehicleCard> = {}, spatial: Partial<VehicleCard["spatial"]> = {}) =>
    ({
      id: "v1",
      kind: "UAV",
      hardwareId: "SIM-UAV-1",
      linkState: "connected",
      ...change,
      spatial: { hasTrustedPose: true, localizationValid: true, localizationEpoch: 1, position: { x: 0, y: 0, z: 1 }, orientation: { x: 0, y: 0, z: 0, w: 1 }, ...spatial },
    }) as unknown as VehicleCard;
  const latest = new Map<string, VehicleCard>();
  const props = (c: VehicleCard, more: Partial<VehicleModelNodeProps> = {}): VehicleModelNodeProps => ({ card: c, palette, groundProjection: true, latest, ...more });
  it.each<[string, VehicleModelNodeProps, VehicleModelNodeProps, boolean]>([
    ["a new pose, with the view's latest cards: not drawn again", props(card()), props(card({}, { position: { x: 5, y: 0, z: 1 } })), false],
    ["a new pose without them: drawn again", props(card(), { latest: undefined }), props(card({}, { position: { x: 5, y: 0, z: 1 } }), { latest: undefined }), true],
    ["the link lost (its colour)", props(card()), props(card({ linkState: "lost" })), true],
    ["the localization invalid (its colour)", props(card()), props(card({}, { localizationValid: false })), true],
    ["the pose no longer trusted (not drawn at all)", props(card()), props(card({}, { hasTrustedPose: false })), true],
    ["another model", props(card()), props(card({ hardwareId: "SIM-UGV-1" })), true],
    ["the view's focus", props(card()), props(card(), { focused: true }), true],
  ])("%s", (_name, before, after, drawn) => {
    expect(!sameVehicleNodeProps(before, after)).toBe(drawn);
  });
});

describe("the fleet's layers drawn again", () => {
  const palette = { vehicle: "#1", vehicleMuted: "#2", path: "#3", target: "#4" };
  const card = (id: string, x: number, change: Partial<VehicleCard> = {}, spatial: Partial<VehicleCard["spatial"]> = {}) =>
    ({
      id,
      kind: "UAV",
      hardwareId: "SIM-UAV-1",
      linkState: "connected",
      title: id,
      ...change,
      spatial: { hasTrustedPose: true, localizationValid: true, localizationEpoch: "e", position: { x, y: 0, z: 1 }, orientation: { x: 0, y: 0, z: 0, w: 1 }, ...spatial },
    }) as unknown as VehicleCard;
  const fleet = (x: number, change: (i: number) => [Partial<VehicleCard>, Partial<VehicleCard["spatial"]>] = () => [{}, {}]) =>
    Array.from({ length: 100 }, (_, i) => card(`v${i}`, x + i, ...change(i)));
  const latest = new Map<string, VehicleCard>();
  const ground = new GroundMarks("#3", "#4");
  const pick = () => {};
  const diagnostics = { connectionId: "c", sessionId: 1, vehicleKey: "v0", projection: "perspective" };
  const props = (cards: VehicleCard[], more: Partial<FleetNodesProps> = {}): FleetNodesProps => ({ cards, palette, groundProjection: true, focusId: "v0", latest, ground, onPick: pick, resetKey: "r", diagnostics, ...more });
  it.each<[string, FleetNodesProps, FleetNodesProps, boolean]>([
    ["a batch that moved all hundred: none drawn again", props(fleet(0)), props(fleet(0.5)), false],
    ["the same facts in new objects", props(fleet(0)), props(fleet(0), { diagnostics: { ...diagnostics } }), false],
    ["one vehicle's link lost", props(fleet(0)), props(fleet(0.5, (i) => [i === 42 ? { linkState: "lost" } : {}, {}])), true],
    ["one vehicle's pose no longer trusted", props(fleet(0)), props(fleet(0.5, (i) => [{}, i === 99 ? { hasTrustedPose: false } : {}])), true],
    ["a vehicle gone", props(fleet(0)), props(fleet(0).slice(1)), true],
    ["two vehicles swapped", props(fleet(0)), props([fleet(0)[1], fleet(0)[0], ...fleet(0).slice(2)]), true],
    ["another focus", props(fleet(0)), props(fleet(0), { focusId: "v1" }), true],
    ["the ground projection off", props(fleet(0)), props(fleet(0), { groundProjection: false }), true],
    ["another theme", props(fleet(0)), props(fleet(0), { palette: { ...palette } }), true],
    ["a scene reset", props(fleet(0)), props(fleet(0), { resetKey: "r2" }), true],
    ["another session in the diagnostics", props(fleet(0)), props(fleet(0), { diagnostics: { ...diagnostics, sessionId: 2 } }), true],
  ])("%s", (_name, before, after, drawn) => {
    expect(!sameFleetNodesProps(before, after)).toBe(drawn);
  });
});
