// Draws a point-cloud slot in a three.js scene: one point object per chunk, created at most
// `chunkBatch` per frame, the render budget shared out over the chunks in order.

import * as THREE from "three";
import type { PointCloudChunk } from "../../../platform/visual/pointcloud/points";
import type { ColorMode, PointCloudAsset } from "./pointCloudSlots";

// Chunks in order get points until the maximum is used up; one may be cut.
export function renderCounts(chunks: readonly Pick<PointCloudChunk, "count">[], maxPoints: number): number[] {
  let left = Math.max(0, maxPoints);
  return chunks.map((c) => {
    const n = Math.min(c.count, left);
    left -= n;
    return n;
  });
}

const MODE_INDEX: Record<ColorMode, number> = { rgb: 0, height: 1, intensity: 2, mono: 3 };

// A mode whose data is missing falls back to the point colour, else mono.
export function effectiveMode(mode: ColorMode, hasColor: boolean, hasIntensity: boolean): ColorMode {
  if (mode === "rgb" && !hasColor) return "mono";
  if (mode === "intensity" && !hasIntensity) return hasColor ? "rgb" : "mono";
  return mode;
}

const vertexShader = `
attribute vec3 color;
attribute float intensity;
uniform float pointSizePx;
uniform int mode;
uniform float zMin;
uniform float zSpan;
varying vec3 vColor;
void main() {
  if (mode == 0) {
    vColor = color;
  } else if (mode == 1) {
    float t = clamp((position.z - zMin) / zSpan, 0.0, 1.0);
    vColor = mix(vec3(0.32, 0.40, 0.47), vec3(0.89, 0.71, 0.44), t);
  } else if (mode == 2) {
    vColor = vec3(mix(0.28, 0.96, clamp(intensity, 0.0, 1.0)));
  } else {
    vColor = vec3(0.353, 0.400, 0.431);
  }
  gl_PointSize = pointSizePx;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const fragmentShader = `
uniform float opacity;
varying vec3 vColor;
void main() {
  vec2 d = gl_PointCoord - vec2(0.5);
  if (dot(d, d) > 0.25) discard;
  gl_FragColor = vec4(vColor, opacity);
}`;

export interface MaterialSettings {
  mode: ColorMode;
  pointSize: number;
  opacity: number;
  zMin: number;
  zMax: number;
}

export function buildMaterial(settings: MaterialSettings): THREE.ShaderMaterial {
  const transparent = settings.opacity < 1;
  return new THREE.ShaderMaterial({
    vertexShader,
    fragmentShader,
    transparent,
    depthWrite: !transparent,
    uniforms: {
      pointSizePx: { value: Math.max(1.5, 24 * settings.pointSize) },
      mode: { value: MODE_INDEX[settings.mode] },
      zMin: { value: settings.zMin },
      zSpan: { value: Math.max(0.001, settings.zMax - settings.zMin) },
      opacity: { value: settings.opacity },
    },
  });
}

function chunkObject(chunk: PointCloudChunk, material: THREE.Material): THREE.Points {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.BufferAttribute(chunk.positions, 3));
  if (chunk.colors) geometry.setAttribute("color", new THREE.BufferAttribute(chunk.colors, 3));
  if (chunk.intensity) geometry.setAttribute("intensity", new THREE.BufferAttribute(chunk.intensity, 1));
  const { min, max } = chunk.bounds;
  const center = new THREE.Vector3((min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2);
  geometry.boundingSphere = new THREE.Sphere(center, center.distanceTo(new THREE.Vector3(max.x, max.y, max.z)));
  const points = new THREE.Points(geometry, material);
  points.frustumCulled = true;
  // Not hit by the scene's picking; the navigation index reads these points.
  points.raycast = () => {};
  points.userData.navigationPoints = true;
  points.userData.chunkId = chunk.id;
  points.name = `point-cloud:${chunk.id}`;
  return points;
}

export class PointCloudLayer {
  readonly group = new THREE.Group();
  private objects: THREE.Points[] = [];
  private material: THREE.ShaderMaterial | null = null;
  private materialKey = "";
  private chunkVersion = -1;

  constructor(
    private maxPoints: number,
    private readonly chunkBatch: number,
  ) {
    this.group.name = "point-cloud";
  }

  setMaxPoints(maxPoints: number): void {
    this.maxPoints = maxPoints;
  }

  get objectCount(): number {
    return this.objects.length;
  }

  drawRanges(): number[] {
    return this.objects.map((o) => o.geometry.drawRange.count);
  }

  // Once per animation frame.
  update(asset: PointCloudAsset, visible: boolean): void {
    const drawn = visible && (asset.loadState === "loading" || asset.loadState === "ready") && asset.metadata !== null;
    this.group.visible = drawn;
    if (asset.chunkVersion !== this.chunkVersion) {
      this.dropAll();
      this.chunkVersion = asset.chunkVersion;
    }
    if (!drawn || !asset.metadata) return;
    const hasColor = asset.chunks.length > 0 ? asset.chunks.every((c) => c.colors !== null) : asset.metadata.hasColor;
    const hasIntensity = asset.chunks.length > 0 ? asset.chunks.every((c) => c.intensity !== null) : asset.metadata.hasIntensity;
    const settings: MaterialSettings = {
      mode: effectiveMode(asset.colorMode, hasColor, hasIntensity),
      pointSize: asset.pointSize,
      opacity: asset.opacity,
      zMin: asset.metadata.bounds.min.z,
      zMax: asset.metadata.bounds.max.z,
    };
    const key = JSON.stringify([settings, hasColor, hasIntensity]);
    if (key !== this.materialKey) {
      this.dropAll();
      this.material = buildMaterial(settings);
      this.materialKey = key;
    }
    const counts = renderCounts(asset.chunks, this.maxPoints);
    let created = 0;
    for (let i = 0; i < asset.chunks.length; i += 1) {
      if (i >= this.objects.length) {
        if (created >= Math.max(1, this.chunkBatch)) break;
        const object = chunkObject(asset.chunks[i], this.material as THREE.Material);
        this.objects.push(object);
        this.group.add(object);
        created += 1;
      }
      this.objects[i].geometry.setDrawRange(0, counts[i]);
    }
  }

  dispose(): void {
    this.dropAll();
  }

  private dropAll(): void {
    for (const object of this.objects) {
      this.group.remove(object);
      object.geometry.dispose();
    }
    this.objects = [];
    this.material?.dispose();
    this.material = null;
    this.materialKey = "";
  }
}
