// What a scene canvas tells diagnosis in the field and the rendering tests: where a world point
// lands on the canvas, what colour is drawn there (drawn and read in the same task, so no
// buffer is kept), the camera and orbit target, and the named objects.

import * as THREE from "three";
import type { SceneRuntime } from "./sceneRuntime";

export interface SceneProbe {
  project(x: number, y: number, z: number): { x: number; y: number; depth: number };
  pixel(cssX: number, cssY: number): number[];
  camera(): { position: number[]; target: number[]; orthographic: boolean; zoom: number; far: number };
  names(): string[];
  object(name: string): { position: number[]; visible: boolean } | null;
  drawn(name: string): { count: number; last: number[] | null } | null;
}

export function sceneProbe(gl: THREE.WebGLRenderer, scene: THREE.Scene, camera: THREE.PerspectiveCamera | THREE.OrthographicCamera, runtime: SceneRuntime): SceneProbe {
  return {
    project(x, y, z) {
      camera.updateMatrixWorld();
      const p = new THREE.Vector3(x, y, z).project(camera);
      const rect = gl.domElement.getBoundingClientRect();
      return { x: ((p.x + 1) / 2) * rect.width, y: ((1 - p.y) / 2) * rect.height, depth: p.z };
    },
    pixel(cssX, cssY) {
      gl.render(scene, camera);
      const ratio = gl.getPixelRatio();
      const context = gl.getContext();
      const out = new Uint8Array(4);
      const h = context.drawingBufferHeight;
      context.readPixels(Math.round(cssX * ratio), Math.round(h - 1 - cssY * ratio), 1, 1, context.RGBA, context.UNSIGNED_BYTE, out);
      return [...out];
    },
    camera() {
      const controls = runtime.controls.current;
      const t = controls?.target ?? new THREE.Vector3();
      return { position: camera.position.toArray(), target: t.toArray(), orthographic: camera instanceof THREE.OrthographicCamera, zoom: camera.zoom, far: (camera as THREE.PerspectiveCamera).far };
    },
    names() {
      const names: string[] = [];
      scene.traverse((o) => {
        if (o.name) names.push(o.name);
      });
      return names;
    },
    object(name) {
      const o = scene.getObjectByName(name);
      if (!o) return null;
      o.updateMatrixWorld();
      const p = new THREE.Vector3().setFromMatrixPosition(o.matrixWorld);
      return { position: p.toArray(), visible: o.visible };
    },
    // What a line or points object draws: how many points, and the last one in the world.
    drawn(name) {
      const o = scene.getObjectByName(name) as THREE.Line | THREE.Points | undefined;
      const position = o?.geometry?.getAttribute("position");
      if (!o || !position) return null;
      const count = Math.max(0, Math.min(o.geometry.drawRange.count, position.count));
      o.updateMatrixWorld();
      const last = count ? new THREE.Vector3().fromBufferAttribute(position, count - 1).applyMatrix4(o.matrixWorld).toArray() : null;
      return { count, last };
    },
  };
}
