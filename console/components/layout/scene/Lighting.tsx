// Lighting: a studio room pre-filtered for reflections (its lights and surfaces at 40 %, turned
// upright for the z-up world), a faint ambient and hemisphere light, three directional lights.

import { useEffect } from "react";
import { useThree } from "@react-three/fiber";
import * as THREE from "three";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";
import { shaderGateFor } from "./shaderGate";

export const ENVIRONMENT_DIM = 0.4;
// The cube face size of the captured room (the prefilter's own size).
const ENVIRONMENT_SIZE = 256;

function dimmedRoom(): THREE.Scene {
  const room = new RoomEnvironment();
  room.rotation.x = Math.PI / 2;
  room.traverse((object) => {
    if (object instanceof THREE.Light) object.intensity *= ENVIRONMENT_DIM;
    if (object instanceof THREE.Mesh) {
      const materials = Array.isArray(object.material) ? object.material : [object.material];
      for (const material of materials) {
        const m = material as THREE.MeshStandardMaterial | THREE.MeshBasicMaterial;
        m.color?.multiplyScalar(ENVIRONMENT_DIM);
        if ("emissive" in m && m.emissive) m.emissive.multiplyScalar(ENVIRONMENT_DIM);
      }
    }
  });
  room.updateMatrixWorld(true);
  return room;
}

// The private steps of three's prefilter (three is pinned by the lock), taken one task at a
// time: `fromCubemap` is `_setSize`, `_textureToCubemap` and `_applyPMREM` in one go.
interface PrefilterSteps {
  _setSize(size: number): void;
  _allocateTarget(): THREE.WebGLRenderTarget;
  _getSourceTarget(): THREE.WebGLRenderTarget;
  _textureToCubemap(texture: THREE.Texture): void;
  _applyPMREM(target: THREE.WebGLRenderTarget): void;
}

const captureOptions = { type: THREE.HalfFloatType, generateMipmaps: false } as const;

// The environment is made in steps, each a task of its own. Where the page's WebGL is a
// software rasteriser (a desktop window without GPU rendering), each new shader program
// compiles on the page's main thread for 50-800 ms at its first draw: done as one, the room's
// capture and its prefilter held that thread for well over a second right as the scene came
// up, and nothing else on the page ran meanwhile, not a control's renewals nor the operator's
// stop. So the room is first drawn small (one new program per task, through the shader gate),
// then captured; the prefilter's mipmap shader is made on a small target, its source's levels
// are made, then the prefilter copies the room into its source, convolves it into a small
// stand-in (again one new program per task) and then into its target.
export function Lighting() {
  const gl = useThree((s) => s.gl);
  const scene = useThree((s) => s.scene);
  useEffect(() => {
    const gate = shaderGateFor(gl.getContext());
    const room = dimmedRoom();
    room.background = gl.getClearColor(new THREE.Color());
    const capture = new THREE.WebGLCubeRenderTarget(ENVIRONMENT_SIZE, captureOptions);
    const pmrem = new THREE.PMREMGenerator(gl);
    const steps = pmrem as unknown as PrefilterSteps;
    let target: THREE.WebGLRenderTarget | null = null;
    let cancelled = false;
    let running: { cancel(): void } | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    // The small targets of the warm-ups, gone with the effect however far it got.
    const small = new THREE.WebGLCubeRenderTarget(16, captureOptions);
    const stand = new THREE.WebGLCubeRenderTarget(16, { type: THREE.HalfFloatType, minFilter: THREE.LinearMipmapLinearFilter, generateMipmaps: false, colorSpace: THREE.LinearSRGBColorSpace, depthBuffer: false });
    for (let lod = 0; lod < 4; lod += 1) (stand.texture.mipmaps as unknown[]).push({ width: 16 >> lod, height: 16 >> lod });
    const later = (step: () => void) =>
      new Promise<void>((resolve) => {
        timer = setTimeout(() => {
          timer = null;
          if (cancelled) return;
          step();
          gate.rest();
          resolve();
        }, 0);
      });
    const gated = (job: () => void) => {
      const run = gate.warm(job);
      running = run;
      return run.done;
    };
    void (async () => {
      const smallCamera = new THREE.CubeCamera(0.1, 100, small);
      await gated(() => smallCamera.update(gl, room));
      small.dispose();
      await later(() => new THREE.CubeCamera(0.1, 100, capture).update(gl, room));
      await later(() => {
        const mipmapped = new THREE.WebGLCubeRenderTarget(16, { type: THREE.HalfFloatType, minFilter: THREE.LinearMipmapLinearFilter, generateMipmaps: true, colorSpace: THREE.LinearSRGBColorSpace, depthBuffer: false });
        gl.initRenderTarget(mipmapped);
        mipmapped.dispose();
      });
      await later(() => {
        steps._setSize(ENVIRONMENT_SIZE);
        gl.initRenderTarget(steps._getSourceTarget());
      });
      await later(() => {
        target = steps._allocateTarget();
        steps._textureToCubemap(capture.texture);
      });
      // The convolution's programs are first drawn into a small stand-in for the target (its
      // four smallest levels, both kinds of pass), one new program per task; then the target.
      await gated(() => steps._applyPMREM(stand));
      stand.dispose();
      await later(() => steps._applyPMREM(target!));
      const made = target as THREE.WebGLRenderTarget | null;
      if (cancelled || !made) return;
      scene.environment = made.texture;
      capture.dispose();
    })();
    return () => {
      cancelled = true;
      running?.cancel();
      if (timer !== null) clearTimeout(timer);
      if (target && scene.environment === target.texture) scene.environment = null;
      target?.dispose();
      pmrem.dispose();
      capture.dispose();
      small.dispose();
      stand.dispose();
      room.traverse((object) => {
        if (object instanceof THREE.Mesh) {
          object.geometry.dispose();
          (Array.isArray(object.material) ? object.material : [object.material]).forEach((m) => m.dispose());
        }
      });
    };
  }, [gl, scene]);
  return (
    <group name="lighting">
      <ambientLight color="#ffffff" intensity={0.05} />
      <hemisphereLight args={["#ffffff", "#737373", 0.12]} position={[0, 0, 1]} />
      <directionalLight color="#ffffff" intensity={0.45} position={[8, -6, 12]} />
      <directionalLight color="#ffffff" intensity={0.08} position={[-8, -2, 6]} />
      <directionalLight color="#ffffff" intensity={0.12} position={[2, 10, 8]} />
    </group>
  );
}
