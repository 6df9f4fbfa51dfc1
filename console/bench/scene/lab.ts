// The scene's point drawing beside a bare draw of the same buffers with a minimal shader, in
// one WebGL context: the live height-turbo style and a loaded cloud in chunks.
import * as THREE from "three";
import { applyRange, turboMaterial } from "../../components/layout/scene/VisualLayer";
import { PointCloudLayer } from "../../components/workspaces/pointcloud/pointCloudLayer";
import { heightRangeOf, thinPoints } from "../../components/layout/scene/visualRules";
import type { PointCloudChunk } from "../../platform/visual/pointcloud/points";

const canvas = document.getElementById("c") as HTMLCanvasElement;
const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, powerPreference: "high-performance" });
renderer.setSize(1280, 720, false);
const camera = new THREE.PerspectiveCamera(40, 1280 / 720, 0.1, 5000);
camera.up.set(0, 0, 1);
camera.position.set(-60, -60, 80);
camera.lookAt(0, 0, 0);

function cloud(points: number): Float32Array {
  const p = new Float32Array(points * 3);
  for (let i = 0; i < points; i += 1) {
    p[i * 3] = ((i % 1000) / 1000) * 100 - 50;
    p[i * 3 + 1] = (Math.floor(i / 1000) % 1000) / 10 - 50;
    p[i * 3 + 2] = Math.sin(i * 0.001) * 3;
  }
  return p;
}

// The live style draws fixed-size points: its baseline draws them at the same size, so that
// the two differ only in their shader, not in the pixels they cover.
const bare = (pointSizePx = 2) =>
  new THREE.ShaderMaterial({
    vertexShader: `void main() { gl_PointSize = ${pointSizePx.toFixed(1)}; gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }`,
    fragmentShader: "void main() { gl_FragColor = vec4(1.0); }",
  });

// A one-pixel read waits for the frame to be drawn (finish alone returns early in Chromium).
const sink = new Uint8Array(4);
function drawn(scene: THREE.Scene): void {
  renderer.render(scene, camera);
  const gl = renderer.getContext();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, sink);
}

function time(scene: THREE.Scene, frames: number): number {
  drawn(scene);
  const start = performance.now();
  for (let i = 0; i < frames; i += 1) drawn(scene);
  return (performance.now() - start) / frames;
}

function points(positions: Float32Array, material: THREE.Material): THREE.Points {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.BufferAttribute(positions, 3));
  const object = new THREE.Points(geometry, material);
  object.frustumCulled = false;
  return object;
}

// Milliseconds per frame: [scene style, bare draw].
function live(count: number, frames: number): [number, number] {
  const thinned = thinPoints(cloud(count), null, count, 3_000_000);
  const turbo = turboMaterial(12);
  applyRange(turbo, heightRangeOf(thinned.positions, thinned.count) ?? { min: 0, max: 1 });
  const a = new THREE.Scene();
  a.add(points(thinned.positions, turbo));
  const b = new THREE.Scene();
  b.add(points(thinned.positions, bare(turbo.uniforms.pointSize.value as number)));
  return [time(a, frames), time(b, frames)];
}

function loaded(count: number, chunkPoints: number, frames: number): [number, number] {
  const all = cloud(count);
  const chunks: PointCloudChunk[] = [];
  for (let start = 0, id = 0; start < count; start += chunkPoints, id += 1) {
    const n = Math.min(chunkPoints, count - start);
    chunks.push({ id: String(id), count: n, positions: all.slice(start * 3, (start + n) * 3), colors: null, normals: null, intensity: null, bounds: { min: { x: -50, y: -50, z: -3 }, max: { x: 50, y: 50, z: 3 } } });
  }
  const layer = new PointCloudLayer(count, chunks.length);
  const asset = { fileName: "bench.pcd", fingerprint: "bench", loadState: "ready", metadata: { format: "pcd", pointCount: count, hasColor: false, hasIntensity: false, bounds: chunks[0].bounds, center: { x: 0, y: 0, z: 0 } }, chunks, chunkVersion: 1, error: null, transferDownloadedBytes: 0, transferTotalBytes: 0, colorMode: "height", pointSize: 0.12, opacity: 1 };
  layer.update(asset as never, true);
  const a = new THREE.Scene();
  a.add(layer.group);
  const b = new THREE.Scene();
  const material = bare();
  for (const c of chunks) b.add(points(c.positions, material));
  return [time(a, frames), time(b, frames)];
}

(window as unknown as { sceneBench: unknown }).sceneBench = { live, loaded };
