// The ground grid: two levels in the ground plane, following the camera, its cell size chosen
// every frame from the visible span; and the axes gizmo at the origin.

import { useMemo, useRef } from "react";
import { useFrame, useThree } from "@react-three/fiber";
import * as THREE from "three";
import { gridCellSize, gridFadeDistance } from "./sceneRules";

const vertexShader = `
varying vec3 vWorld;
void main() {
  vec4 world = modelMatrix * vec4(position, 1.0);
  vWorld = world.xyz;
  gl_Position = projectionMatrix * viewMatrix * world;
}`;

const fragmentShader = `
uniform float cellSize;
uniform float sectionSize;
uniform float cellThickness;
uniform float sectionThickness;
uniform vec3 cellColor;
uniform vec3 sectionColor;
uniform float fadeDistance;
uniform float fadeStrength;
uniform vec3 fadeCenter;
varying vec3 vWorld;
float gridLine(float size, float thickness) {
  vec2 r = vWorld.xy / size;
  vec2 g = abs(fract(r - 0.5) - 0.5) / fwidth(r);
  float line = min(g.x, g.y) + 1.0 - thickness;
  return 1.0 - min(line, 1.0);
}
void main() {
  float cell = gridLine(cellSize, cellThickness);
  float section = gridLine(sectionSize, sectionThickness);
  float d = distance(vWorld.xy, fadeCenter.xy);
  float fade = pow(clamp(1.0 - max(0.0, d - 1.0) / max(1.0, fadeDistance - 1.0), 0.0, 1.0), fadeStrength);
  vec3 color = mix(cellColor, sectionColor, min(1.0, section));
  float alpha = max(cell, section) * fade;
  if (alpha <= 0.01) discard;
  gl_FragColor = vec4(color, alpha);
}`;

const GROUND = new THREE.Plane(new THREE.Vector3(0, 0, 1), 0);

// The larger side of the orthographic camera's ground footprint and its radius, or null when a
// corner ray runs parallel to the ground or meets it behind the camera.
function orthographicFootprint(camera: THREE.OrthographicCamera): { span: number; radius: number } | null {
  const ray = new THREE.Raycaster();
  const hits: THREE.Vector3[] = [];
  for (const [x, y] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
    ray.setFromCamera(new THREE.Vector2(x, y), camera);
    const dz = ray.ray.direction.z;
    if (Math.abs(dz) < 1e-6) return null;
    const t = -ray.ray.origin.z / dz;
    if (!(t >= 0)) return null;
    hits.push(ray.ray.at(t, new THREE.Vector3()));
  }
  const box = new THREE.Box3().setFromPoints(hits);
  const size = box.getSize(new THREE.Vector3());
  const centre = box.getCenter(new THREE.Vector3());
  return { span: Math.max(size.x, size.y), radius: Math.max(...hits.map((h) => h.distanceTo(centre))) };
}

export interface ReferenceGridProps {
  fineColor: string;
  coarseColor: string;
  focus: () => THREE.Vector3;
  // A square of this side in metres around the origin instead of the endless grid (the
  // Fleet map's 40 × 40 m); the cells still adapt to the view.
  extent?: number;
}

export function ReferenceGrid({ fineColor, coarseColor, focus, extent }: ReferenceGridProps) {
  const size = useThree((s) => s.size);
  const mesh = useRef<THREE.Mesh>(null);
  const span = useRef(20);
  const material = useMemo(
    () =>
      new THREE.ShaderMaterial({
        vertexShader,
        fragmentShader,
        transparent: true,
        depthWrite: false,
        side: THREE.DoubleSide,
        uniforms: {
          cellSize: { value: 1 },
          sectionSize: { value: 10 },
          cellThickness: { value: 0.55 },
          sectionThickness: { value: 1.05 },
          cellColor: { value: new THREE.Color(fineColor) },
          sectionColor: { value: new THREE.Color(coarseColor) },
          fadeDistance: { value: 100 },
          fadeStrength: { value: 1.35 },
          fadeCenter: { value: new THREE.Vector3() },
        },
      }),
    [fineColor, coarseColor],
  );
  useFrame(({ camera }) => {
    const grid = mesh.current;
    if (!grid) return;
    let footprintRadius: number | null = null;
    if (camera instanceof THREE.OrthographicCamera) {
      camera.updateMatrixWorld();
      const footprint = orthographicFootprint(camera);
      if (footprint) {
        span.current = footprint.span;
        footprintRadius = footprint.radius;
      } else span.current = Math.max(camera.right - camera.left, camera.top - camera.bottom) / Math.max(1e-6, camera.zoom);
    } else if (camera instanceof THREE.PerspectiveCamera) {
      const depth = Math.max(0.1, camera.position.distanceTo(focus()));
      const height = 2 * depth * Math.tan(THREE.MathUtils.degToRad(camera.fov) / 2);
      span.current = Math.max(height, height * camera.aspect);
    }
    const cell = gridCellSize(span.current, Math.max(size.width, size.height));
    const fade = gridFadeDistance(span.current, footprintRadius);
    const u = material.uniforms;
    u.cellSize.value = cell;
    u.sectionSize.value = cell * 10;
    u.fadeDistance.value = fade;
    const centre = new THREE.Vector3();
    GROUND.projectPoint(camera.position, centre);
    u.fadeCenter.value.copy(centre);
    if (extent !== undefined && extent > 0) {
      grid.position.set(0, 0, -0.002);
      grid.scale.set(extent, extent, 1);
    } else {
      grid.position.set(centre.x, centre.y, -0.002);
      grid.scale.set(fade * 2, fade * 2, 1);
    }
  });
  return <mesh ref={mesh} material={material} renderOrder={-1000} frustumCulled={false} name="reference-grid-plane">
    <planeGeometry args={[1, 1]} />
  </mesh>;
}

const AXIS_LENGTH = 0.5;
const AXIS_RADIUS = 0.0028;

export function AxesGizmo() {
  return (
    <group name="axes-gizmo" position={[0, 0, 0.004]}>
      <mesh position={[AXIS_LENGTH / 2, 0, 0]} rotation={[0, 0, -Math.PI / 2]}>
        <cylinderGeometry args={[AXIS_RADIUS, AXIS_RADIUS, AXIS_LENGTH, 8]} />
        <meshBasicMaterial color="#fa4d56" toneMapped={false} />
      </mesh>
      <mesh position={[0, AXIS_LENGTH / 2, 0]}>
        <cylinderGeometry args={[AXIS_RADIUS, AXIS_RADIUS, AXIS_LENGTH, 8]} />
        <meshBasicMaterial color="#42be65" toneMapped={false} />
      </mesh>
      <mesh position={[0, 0, AXIS_LENGTH / 2]} rotation={[Math.PI / 2, 0, 0]}>
        <cylinderGeometry args={[AXIS_RADIUS, AXIS_RADIUS, AXIS_LENGTH, 8]} />
        <meshBasicMaterial color="#4589ff" toneMapped={false} />
      </mesh>
      <mesh>
        <sphereGeometry args={[AXIS_RADIUS * 3, 12, 8]} />
        <meshBasicMaterial color="#f4f4f4" toneMapped={false} />
      </mesh>
    </group>
  );
}
