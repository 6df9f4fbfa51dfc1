// The largest vehicle model, loaded as the console loads it; its meshes indexed in the
// navigation worker, or on the page thread as the baseline.
import type { BufferGeometry, Mesh } from "three";
import { MeshBVH } from "three-mesh-bvh";
import { loadModelScene } from "../../components/layout/scene/vehicles/modelCache";
import { MODEL_URLS } from "../../components/layout/scene/vehicles/modelUrls";
import { NavigationIndexer } from "../../components/layout/scene/navigation/navigationIndex";

let geometries: BufferGeometry[] = [];
const indexer = new NavigationIndexer();

const bench = {
  async load(): Promise<number> {
    const scene = await loadModelScene(MODEL_URLS["vantor-quad-l"]);
    geometries = [];
    scene.traverse((o) => {
      if ((o as Mesh).isMesh) geometries.push((o as Mesh).geometry);
    });
    return geometries.reduce((n, g) => n + (g.index?.count ?? g.getAttribute("position").count) / 3, 0);
  },
  // Fresh copies each time: an index is built once per geometry.
  async inWorker(): Promise<boolean> {
    const copies = geometries.map((g) => g.clone());
    for (const g of copies) indexer.schedule(g);
    await indexer.whenIdle();
    return copies.every((g) => indexer.status(g) === "ready");
  },
  onPage(): boolean {
    const copies = geometries.map((g) => g.clone());
    return copies.every((g) => new MeshBVH(g, { indirect: true }) !== null);
  },
};
(window as unknown as { __bench: typeof bench }).__bench = bench;
