// One load per model file and page: the promise is cached, so concurrent users share it.
import type { Group } from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { MeshoptDecoder } from "meshoptimizer/decoder";
import { MODEL_URLS } from "./modelUrls";

const cache = new Map<string, Promise<Group>>();
let loader: GLTFLoader | null = null;

function gltfLoader(): GLTFLoader {
  if (loader === null) {
    loader = new GLTFLoader();
    loader.setMeshoptDecoder(MeshoptDecoder);
  }
  return loader;
}

export function loadModelScene(url: string): Promise<Group> {
  let pending = cache.get(url);
  if (pending === undefined) {
    pending = gltfLoader().loadAsync(url).then((gltf) => gltf.scene);
    cache.set(url, pending);
  }
  return pending;
}

// The large UAV and the rover are asked for as soon as the vehicle module loads.
export function preloadVehicleModels(): void {
  for (const url of Object.values(MODEL_URLS)) {
    loadModelScene(url).catch(() => {
      // The node that uses the model reports the failure; nothing to do ahead of it.
    });
  }
}
