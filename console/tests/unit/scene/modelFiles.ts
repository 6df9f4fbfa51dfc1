// Loads the committed model files the way the page does (glTF loader and meshopt decoder),
// from disk instead of over the page's origin.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Group, type Object3D, Scene } from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { MeshoptDecoder } from "meshoptimizer/decoder";
import { updatePartsOnlyWhenMoved } from "../../../components/layout/scene/vehicles/partsUpdate";

const modelsDir = join(__dirname, "..", "..", "..", "assets", "models");

export async function loadModelFile(file: string): Promise<Group> {
  await MeshoptDecoder.ready;
  const bytes = readFileSync(join(modelsDir, file));
  // A buffer of the test page's own realm, as a fetch would give.
  const buffer = new ArrayBuffer(bytes.byteLength);
  new Uint8Array(buffer).set(bytes);
  const loader = new GLTFLoader();
  loader.setMeshoptDecoder(MeshoptDecoder);
  const gltf = await loader.parseAsync(buffer, "");
  return gltf.scene;
}

// A model in a scene under a vehicle node as the page places one: the node's matrix made only
// when it moves, its parts' world matrices passed on only then.
export function vehicleNodeIn(model: Object3D): { node: Group; scene: Scene } {
  const node = new Group();
  node.matrixAutoUpdate = false;
  updatePartsOnlyWhenMoved(node);
  node.add(model);
  const scene = new Scene();
  scene.add(node);
  return { node, scene };
}
