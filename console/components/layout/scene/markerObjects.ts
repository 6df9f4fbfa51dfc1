// Three.js objects for scene markers: one builder per marker type, matte and untoned, lines as
// wide lines in pixels. Unknown types and zero-length arrows build nothing.

import * as THREE from "three";
import { Line2 } from "three/examples/jsm/lines/Line2.js";
import { LineGeometry } from "three/examples/jsm/lines/LineGeometry.js";
import { LineMaterial } from "three/examples/jsm/lines/LineMaterial.js";
import { LineSegments2 } from "three/examples/jsm/lines/LineSegments2.js";
import { LineSegmentsGeometry } from "three/examples/jsm/lines/LineSegmentsGeometry.js";
import type { Colour, SceneMarker } from "../../../platform/visual/visualFrames";

const colourOf = (c: Colour) => new THREE.Color(c.r, c.g, c.b);

function matte(c: Colour, lit = true): THREE.Material {
  const params = { color: colourOf(c), transparent: c.a < 1, opacity: c.a, toneMapped: false };
  return lit ? new THREE.MeshLambertMaterial(params) : new THREE.MeshBasicMaterial({ ...params, side: THREE.DoubleSide });
}

export function lineWidthPx(scaleX: number): number {
  return Math.min(4, Math.max(0.75, 100 * Math.abs(Number.isFinite(scaleX) ? scaleX : 0)));
}

// The shortest arrow drawn: realtime localization arrows below 3 cm are noise.
export function minimumArrowLength(marker: Pick<SceneMarker, "ns" | "id" | "points">): number {
  return marker.points.length === 2 && marker.id === 0 && /^localization\/.+\/realtime$/.test(marker.ns) ? 0.03 : 0;
}

export interface ArrowShape {
  length: number;
  headLength: number;
  headWidth: number;
}

export function arrowShape(marker: Pick<SceneMarker, "ns" | "id" | "points" | "scale">): ArrowShape | null {
  const [a, b] = marker.points;
  const length = Math.hypot(b.x - a.x, b.y - a.y, b.z - a.z);
  if (!(length > minimumArrowLength(marker))) return null;
  return { length, headLength: Math.min(0.65 * marker.scale.z, 0.3 * length), headWidth: Math.min(0.65 * marker.scale.y, 0.2 * length) };
}

function arrowMesh(length: number, headLength: number, shaftRadius: number, headRadius: number, material: THREE.Material): THREE.Group {
  const group = new THREE.Group();
  const shaftLength = Math.max(0, length - headLength);
  if (shaftLength > 0) {
    const shaft = new THREE.Mesh(new THREE.CylinderGeometry(shaftRadius, shaftRadius, shaftLength, 12), material);
    shaft.position.y = shaftLength / 2;
    group.add(shaft);
  }
  if (headLength > 0) {
    const head = new THREE.Mesh(new THREE.ConeGeometry(headRadius, headLength, 12), material);
    head.position.y = shaftLength + headLength / 2;
    group.add(head);
  }
  // Built along +y; the caller turns it.
  return group;
}

function perPoint(marker: SceneMarker, geometry: THREE.BufferGeometry, scaleFactor: number): THREE.Group {
  const group = new THREE.Group();
  marker.points.forEach((p, i) => {
    const mesh = new THREE.Mesh(geometry, matte(marker.colors[i] ?? marker.color));
    mesh.position.set(p.x, p.y, p.z);
    mesh.scale.set(marker.scale.x * scaleFactor, marker.scale.y * scaleFactor, marker.scale.z * scaleFactor);
    group.add(mesh);
  });
  return group;
}

export interface MarkerObject {
  object: THREE.Object3D;
  lineMaterials: LineMaterial[];
}

export function buildMarkerObject(marker: SceneMarker): MarkerObject | null {
  const lineMaterials: LineMaterial[] = [];
  const c = marker.color;
  const s = marker.scale;
  let object: THREE.Object3D | null = null;
  switch (marker.type) {
    case "CUBE": {
      object = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), matte(c));
      object.scale.set(s.x, s.y, s.z);
      break;
    }
    case "SPHERE": {
      object = new THREE.Mesh(new THREE.SphereGeometry(0.5, 18, 12), matte(c));
      object.scale.set(s.x, s.y, s.z);
      break;
    }
    case "CYLINDER": {
      const mesh = new THREE.Mesh(new THREE.CylinderGeometry(0.5, 0.5, 1, 18), matte(c));
      mesh.rotation.x = Math.PI / 2;
      object = new THREE.Group();
      object.add(mesh);
      object.scale.set(s.x, s.y, s.z);
      break;
    }
    case "ARROW": {
      const material = matte(c);
      if (marker.points.length >= 2) {
        const shape = arrowShape(marker);
        if (!shape) return null;
        const [a, b] = marker.points;
        const arrow = arrowMesh(shape.length, shape.headLength, Math.max(0.001, shape.headWidth * 0.25), shape.headWidth / 2, material);
        arrow.position.set(a.x, a.y, a.z);
        arrow.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), new THREE.Vector3(b.x - a.x, b.y - a.y, b.z - a.z).normalize());
        object = arrow;
      } else {
        const length = Math.max(0, s.x);
        if (!(length > 0)) return null;
        const arrow = arrowMesh(length, 0.3 * length, 0.325 * s.y, 0.325 * s.z, material);
        arrow.rotation.z = -Math.PI / 2;
        object = new THREE.Group();
        object.add(arrow);
      }
      break;
    }
    case "LINE_STRIP":
    case "LINE_LIST": {
      if (marker.points.length < 2) return null;
      const flat = marker.points.flatMap((p) => [p.x, p.y, p.z]);
      const material = new LineMaterial({ color: colourOf(c).getHex(), linewidth: lineWidthPx(s.x), transparent: c.a < 1, opacity: c.a, worldUnits: false, toneMapped: false });
      lineMaterials.push(material);
      if (marker.type === "LINE_STRIP") {
        const geometry = new LineGeometry();
        geometry.setPositions(flat);
        object = new Line2(geometry, material);
      } else {
        const pairs = flat.slice(0, Math.floor(marker.points.length / 2) * 6);
        const geometry = new LineSegmentsGeometry();
        geometry.setPositions(pairs);
        object = new LineSegments2(geometry, material);
      }
      break;
    }
    case "CUBE_LIST":
      object = perPoint(marker, new THREE.BoxGeometry(1, 1, 1), 1);
      break;
    case "SPHERE_LIST":
      object = perPoint(marker, new THREE.SphereGeometry(0.5, 12, 8), 1);
      break;
    case "POINTS":
      object = perPoint(marker, new THREE.SphereGeometry(0.5, 12, 8), 0.65);
      break;
    case "TRIANGLE_LIST": {
      if (marker.points.length < 3) return null;
      const count = Math.floor(marker.points.length / 3) * 3;
      const positions = new Float32Array(count * 3);
      marker.points.slice(0, count).forEach((p, i) => positions.set([p.x, p.y, p.z], i * 3));
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute("position", new THREE.BufferAttribute(positions, 3));
      object = new THREE.Mesh(geometry, matte(c, false));
      break;
    }
    default:
      return null;
  }
  object.name = `marker:${marker.ns}:${marker.id}`;
  return { object, lineMaterials };
}

export function disposeObject(object: THREE.Object3D): void {
  object.traverse((child) => {
    const mesh = child as THREE.Mesh;
    mesh.geometry?.dispose();
    const material = mesh.material as THREE.Material | THREE.Material[] | undefined;
    if (Array.isArray(material)) material.forEach((m) => m.dispose());
    else material?.dispose();
  });
}
