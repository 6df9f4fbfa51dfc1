// Lighting: a studio room pre-filtered for reflections (its lights and surfaces at 40 %, turned
// upright for the z-up world), a faint ambient and hemisphere light, three directional lights.

import { useEffect } from "react";
import { useThree } from "@react-three/fiber";
import * as THREE from "three";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";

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

// The room is captured into a cube map in one task and prefiltered in a later one. Where the
// page's WebGL is a software rasteriser (a desktop window without GPU rendering), each step
// compiles its shaders and draws on the page's main thread for hundreds of milliseconds: done
// as one, the two held it for well over a second right as the scene came up, and nothing else
// on the page ran meanwhile, not a control's renewals nor the operator's stop.
export function Lighting() {
  const gl = useThree((s) => s.gl);
  const scene = useThree((s) => s.scene);
  useEffect(() => {
    const room = dimmedRoom();
    room.background = gl.getClearColor(new THREE.Color());
    const capture = new THREE.WebGLCubeRenderTarget(ENVIRONMENT_SIZE, { type: THREE.HalfFloatType, generateMipmaps: false });
    new THREE.CubeCamera(0.1, 100, capture).update(gl, room);
    let pmrem: THREE.PMREMGenerator | null = null;
    let target: THREE.WebGLRenderTarget | null = null;
    const prefilter = setTimeout(() => {
      pmrem = new THREE.PMREMGenerator(gl);
      target = pmrem.fromCubemap(capture.texture);
      scene.environment = target.texture;
      capture.dispose();
    }, 0);
    return () => {
      clearTimeout(prefilter);
      if (target && scene.environment === target.texture) scene.environment = null;
      target?.dispose();
      pmrem?.dispose();
      capture.dispose();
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
