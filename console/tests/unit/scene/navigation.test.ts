import { describe, expect, it, vi } from "vitest";
import { BoxGeometry, BufferAttribute, BufferGeometry, Group, Mesh, MeshBasicMaterial, PerspectiveCamera, Points, PointsMaterial, Scene, Vector3 } from "three";
import { NAVIGATION_INDEX_UNAVAILABLE, NavigationIndexer, navigationIndexer, type NavigationWorkerLike } from "../../../components/layout/scene/navigation/navigationIndex";
import { buildSerializedIndex, replyTransfers } from "../../../components/layout/scene/navigation/navigationIndexWorker";
import type { NavigationIndexJob } from "../../../components/layout/scene/navigation/navigationIndexMessages";
import { pickAnchor } from "../../../components/layout/scene/navigation/anchorPicking";
import { buildNextBlock, markNavigationPoints, pointIndexBlocks } from "../../../components/layout/scene/navigation/pointCloudIndex";
import { NAVIGATION_SURFACE, freezeParts, prepareModel } from "../../../components/layout/scene/vehicles/modelPreparation";
import { QuadLodSwitch } from "../../../components/layout/scene/vehicles/lodSwitch";
import { loadModelFile, vehicleNodeIn } from "./modelFiles";

// The worker's own handler run beside the page: the job and its answer cross a structured
// clone with their buffers transferred, as between the page and a real worker.
function inPageWorker(made: { jobs: number }): NavigationWorkerLike {
  const worker: NavigationWorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage(message: NavigationIndexJob, transfer: Transferable[]) {
      made.jobs++;
      const job = structuredClone(message, { transfer });
      setTimeout(() => {
        const reply = buildSerializedIndex(job);
        worker.onmessage?.({ data: structuredClone(reply, { transfer: replyTransfers(reply) }) } as MessageEvent);
      }, 0);
    },
    terminate() {},
  };
  return worker;
}

function failingWorker(kind: "error-event" | "error-reply" | "empty-reply", terminated: { count: number }): NavigationWorkerLike {
  const worker: NavigationWorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage(message: NavigationIndexJob) {
      setTimeout(() => {
        if (kind === "error-event") worker.onerror?.({ message: "worker script failed" } as ErrorEvent);
        else if (kind === "error-reply") worker.onmessage?.({ data: { id: message.id, error: "no triangles" } } as MessageEvent);
        else worker.onmessage?.({ data: { id: message.id } } as MessageEvent);
      }, 0);
    },
    terminate() {
      terminated.count++;
    },
  };
  return worker;
}

function quad(size: number, z = 0, indexed = true): BufferGeometry {
  const g = new BufferGeometry();
  const h = size / 2;
  if (indexed) {
    g.setAttribute("position", new BufferAttribute(new Float32Array([-h, -h, z, h, -h, z, h, h, z, -h, h, z]), 3));
    g.setIndex([0, 1, 2, 0, 2, 3]);
  } else {
    g.setAttribute("position", new BufferAttribute(new Float32Array([-h, -h, z, h, -h, z, h, h, z, -h, -h, z, h, h, z, -h, h, z]), 3));
  }
  return g;
}

function topCamera(): PerspectiveCamera {
  const camera = new PerspectiveCamera(40, 1, 0.1, 5000);
  camera.position.set(0, 0, 10);
  camera.up.set(0, 1, 0);
  camera.lookAt(0, 0, 0);
  camera.updateMatrixWorld();
  camera.updateProjectionMatrix();
  return camera;
}

const rect = { left: 0, top: 0, width: 400, height: 400 };

describe("navigation index", { timeout: 60_000 }, () => {
  it.each([true, false])("a geometry (indexed %s) is indexed once, by job, and ray casts through the index", async (indexed) => {
    const made = { jobs: 0 };
    const indexer = new NavigationIndexer(() => inPageWorker(made));
    const g = quad(2, 1, indexed);
    indexer.schedule(g);
    indexer.schedule(g);
    expect(indexer.status(g)).toBe("in-progress");
    await indexer.whenIdle();
    expect(made.jobs).toBe(1);
    expect(indexer.status(g)).toBe("ready");
    const bvh = indexer.lookup(g)!;
    const hit = bvh.raycastFirst(new (await import("three")).Ray(new Vector3(0.2, 0.3, 5), new Vector3(0, 0, -1)), 2);
    expect(hit!.point.z).toBeCloseTo(1, 6);
    expect(g.index === null).toBe(!indexed);
  });

  it.each(["error-event", "error-reply", "empty-reply"] as const)("a failing worker (%s) makes the geometry unavailable and logs it", async (kind) => {
    const log = vi.fn();
    const terminated = { count: 0 };
    const indexer = new NavigationIndexer(() => failingWorker(kind, terminated), log);
    const first = quad(1);
    const second = quad(1);
    indexer.schedule(first);
    indexer.schedule(second);
    await indexer.whenIdle();
    expect(indexer.status(first)).toBe("unavailable");
    expect(indexer.status(second)).toBe("unavailable");
    expect(log).toHaveBeenCalledWith(NAVIGATION_INDEX_UNAVAILABLE, expect.anything());
    expect(terminated.count).toBe(kind === "error-event" ? 2 : 0);
    // Unavailable is final: scheduling again does nothing.
    indexer.schedule(first);
    expect(indexer.status(first)).toBe("unavailable");
  });

  it("without worker support the geometry is unavailable", async () => {
    const indexer = new NavigationIndexer(null);
    const g = quad(1);
    indexer.schedule(g);
    await indexer.whenIdle();
    expect(indexer.status(g)).toBe("unavailable");
  });
});

function surface(geometry: BufferGeometry): Mesh {
  const mesh = new Mesh(geometry, new MeshBasicMaterial());
  mesh.userData[NAVIGATION_SURFACE] = true;
  mesh.raycast = () => {};
  return mesh;
}

describe("anchor picking", { timeout: 60_000 }, () => {
  it("hits an indexed vehicle surface, else the ground, else the fallback", async () => {
    navigationIndexer.setWorkerFactory(() => inPageWorker({ jobs: 0 }));
    const scene = new Scene();
    const mesh = surface(quad(2, 1));
    mesh.position.set(1, 0, 0);
    scene.add(mesh);
    scene.updateMatrixWorld(true);
    const camera = topCamera();
    const fallback = new Vector3(7, 7, 7);
    // Not indexed yet: the ground answers, and the index gets scheduled.
    const early = pickAnchor({ scene, camera, rect, clientX: 220, clientY: 200, fallback });
    expect(early.z).toBeCloseTo(0, 6);
    await navigationIndexer.whenIdle();
    const onSurface = pickAnchor({ scene, camera, rect, clientX: 220, clientY: 200, fallback });
    expect(onSurface.z).toBeCloseTo(1, 5);
    // Off the surface the ground plane answers; outside the canvas the fallback.
    expect(pickAnchor({ scene, camera, rect, clientX: 5, clientY: 5, fallback }).z).toBeCloseTo(0, 6);
    expect(pickAnchor({ scene, camera, rect, clientX: 405, clientY: 5, fallback })).toEqual(fallback);
    expect(pickAnchor({ scene, camera, rect: { left: 0, top: 0, width: 0, height: 0 }, clientX: 0, clientY: 0, fallback })).toEqual(fallback);
  });

  it("a ray parallel to the ground gives the fallback", () => {
    const scene = new Scene();
    const camera = new PerspectiveCamera(40, 1, 0.1, 5000);
    camera.position.set(0, -10, 1);
    camera.up.set(0, 0, 1);
    camera.lookAt(0, 0, 1);
    camera.updateMatrixWorld();
    const fallback = new Vector3(1, 2, 3);
    expect(pickAnchor({ scene, camera, rect, clientX: 200, clientY: 200, fallback })).toEqual(fallback);
  });

  it("a real model's surface answers once its meshes are indexed", async () => {
    navigationIndexer.setWorkerFactory(() => inPageWorker({ jobs: 0 }));
    const scene = new Scene();
    const low = prepareModel(await loadModelFile("vantor-quad-s-low.glb"), { model: "vantor-quad-s", appearance: "standard", placement: true });
    low.root.name = "vantor-quad-s-lod-2";
    const holder = new Mesh();
    holder.add(low.root);
    scene.add(holder);
    scene.updateMatrixWorld(true);
    await navigationIndexer.whenIdle();
    const camera = topCamera();
    camera.position.set(0, 0, 2);
    camera.updateMatrixWorld();
    const hit = pickAnchor({ scene, camera, rect, clientX: 200, clientY: 200, fallback: new Vector3() });
    // The body's top is well above the ground.
    expect(hit.z).toBeGreaterThan(0.05);
  });
  it("a shown level not yet indexed is answered by a coarser one where the vehicle stands now, though it moved while that level was hidden", async () => {
    navigationIndexer.setWorkerFactory(() => inPageWorker({ jobs: 0 }));
    const lod = new QuadLodSwitch();
    const low = prepareModel(await loadModelFile("vantor-quad-s-low.glb"), { model: "vantor-quad-s", appearance: "standard", placement: true });
    lod.addLevel(2, low.root);
    await navigationIndexer.whenIdle();
    // The full level: a surface whose index is still to be made.
    const full = new Group();
    const body = new Mesh(new BoxGeometry(0.3, 0.3, 0.02), new MeshBasicMaterial());
    body.userData[NAVIGATION_SURFACE] = true;
    full.add(body);
    freezeParts(full);
    lod.addLevel(0, full);
    const { node, scene } = vehicleNodeIn(lod.group);
    low.root.visible = true;
    scene.updateMatrixWorld();
    // The full level takes over, and the vehicle moves 3 m.
    low.root.visible = false;
    full.visible = true;
    node.position.set(3, 0, 0);
    node.updateMatrix();
    scene.updateMatrixWorld();
    const camera = topCamera();
    camera.position.set(3, 0, 2);
    camera.updateMatrixWorld();
    const hit = pickAnchor({ scene, camera, rect, clientX: 200, clientY: 200, fallback: new Vector3() });
    expect(hit.x).toBeCloseTo(3, 6);
    expect(hit.z).toBeGreaterThan(0.05);
  });
});

describe("point-cloud picking", { timeout: 60_000 }, () => {
  it("blocks of 10,000 points cover the cloud; a new position attribute starts over", () => {
    const g = new BufferGeometry();
    g.setAttribute("position", new BufferAttribute(new Float32Array(25_000 * 3), 3));
    while (buildNextBlock(g)) {
      /* build all */
    }
    expect(pointIndexBlocks(g).map((b) => [b.start, b.count])).toEqual([[0, 10_000], [10_000, 10_000], [20_000, 5_000]]);
    g.setAttribute("position", new BufferAttribute(new Float32Array(3 * 3), 3));
    expect(pointIndexBlocks(g)).toHaveLength(0);
    buildNextBlock(g);
    expect(pointIndexBlocks(g).map((b) => b.count)).toEqual([3]);
  });

  it("the nearest indexed point under the cursor is picked", () => {
    const positions = new Float32Array(12_000 * 3);
    for (let i = 0; i < 12_000; i++) {
      positions[i * 3] = 50 + i;
      positions[i * 3 + 2] = 0;
    }
    // One point straight under the camera, 3 m up, in the second block.
    positions[11_000 * 3] = 0;
    positions[11_000 * 3 + 1] = 0;
    positions[11_000 * 3 + 2] = 3;
    const g = new BufferGeometry();
    g.setAttribute("position", new BufferAttribute(positions, 3));
    const points = new Points(g, new PointsMaterial());
    markNavigationPoints(points);
    const scene = new Scene();
    scene.add(points);
    scene.updateMatrixWorld(true);
    while (buildNextBlock(g)) {
      /* build all */
    }
    const hit = pickAnchor({ scene, camera: topCamera(), rect, clientX: 200, clientY: 200, fallback: new Vector3() });
    expect(hit.z).toBeCloseTo(3, 3);
    // Outside the draw range the point is not there.
    g.setDrawRange(0, 10_000);
    expect(pickAnchor({ scene, camera: topCamera(), rect, clientX: 200, clientY: 200, fallback: new Vector3() }).z).toBeCloseTo(0, 6);
  });
});
