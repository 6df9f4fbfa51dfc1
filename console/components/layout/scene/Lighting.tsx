// Lighting: a studio room pre-filtered for reflections (its lights and surfaces at 40 %, turned
// upright for the z-up world), a faint ambient and hemisphere light, three directional lights.

import { useEffect } from "react";
import { useThree } from "@react-three/fiber";
import * as THREE from "three";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";

export const ENVIRONMENT_DIM = 0.4;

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

export function Lighting() {
  const gl = useThree((s) => s.gl);
  const scene = useThree((s) => s.scene);
  useEffect(() => {
    const pmrem = new THREE.PMREMGenerator(gl);
    const room = dimmedRoom();
    const target = pmrem.fromScene(room, 0.04);
    scene.environment = target.texture;
    return () => {
      if (scene.environment === target.texture) scene.environment = null;
      target.dispose();
      pmrem.dispose();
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
