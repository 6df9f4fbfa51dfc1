// The "visuals" layer: the focused vehicle's live point clouds and marker arrays, each placed
// with its sample's reference transform, and the text markers as screen labels over the canvas.

import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { useFrame, useThree } from "@react-three/fiber";
import * as THREE from "three";
import { liveVisualSampleRegistry } from "../../../platform/runtime/store/visualRegistry";
import type { VisualSampleView } from "../../../platform/runtime/store/snapshotTypes";
import type { TessnetVisualSampleSnapshot } from "../../../platform/bridge/records";
import { LatestSampleDecoder, type StreamSample } from "../../../platform/visual/latestSampleDecoder";
import { decodeVisualSample } from "../../../platform/visual/visualFrameDecoder";
import type { MarkerArrayFrame, PointCloudFrame } from "../../../platform/visual/visualFrames";
import {
  MarkerRegistry,
  SOLID_POINT_COLOUR,
  TURBO_GLSL,
  growRange,
  groupTextLabels,
  heightRangeOf,
  isDrawnPointCloud,
  labelSelected,
  markerReference,
  parseReference,
  placeLabel,
  pointStyleFor,
  thinPoints,
  transformPoint,
  type Box,
  type HeightRange,
  type LabelGroup,
  type PointStyle,
  type TextLabelInput,
} from "./visualRules";
import { buildMarkerObject, disposeObject } from "./markerObjects";
import { smoothingFactor } from "./sceneRules";
import { useSceneRuntime } from "./sceneRuntime";
import { markNavigationPoints } from "./vehicles";
import type { SceneSelection, Vector3, Quaternion } from "../../../platform/runtime/store/types";

export interface VehiclePose {
  position: Vector3;
  orientation: Quaternion;
}

export interface VisualLayerProps {
  vehicleKey: string;
  pose: () => VehiclePose | null;
  maxPoints: number;
  selection: SceneSelection;
  showMarkers: boolean;
  showPointCloud: boolean;
  textScalePercent: number;
  textOffsetCm: number;
  backgroundColour: string;
}

const EMPTY: VisualSampleView[] = [];

export function useVehicleSamples(vehicleKey: string): VisualSampleView[] {
  return useSyncExternalStore(
    (listener) => liveVisualSampleRegistry.subscribe(vehicleKey, listener),
    () => liveVisualSampleRegistry.sampleList(vehicleKey) ?? EMPTY,
  );
}

export function VisualLayer(props: VisualLayerProps) {
  const samples = useVehicleSamples(props.vehicleKey);
  const clouds = samples.filter((s) => isDrawnPointCloud(s));
  const markers = samples.filter((s) => s.visualKind === "marker_array");
  return (
    <group name="visuals">
      {props.showPointCloud && clouds.map((s) => <LivePointCloudStream key={s.streamUid} sample={s as unknown as StreamSample} maxPoints={props.maxPoints} style={pointStyleFor(s.visualRole ?? "")} />)}
      {props.showMarkers && <MarkerSet {...props} samples={markers} />}
    </group>
  );
}

// ——— Live point clouds ———

const turboVertex = `
uniform float pointSize;
uniform float zMin;
uniform float zSpan;
varying vec3 vColour;
${TURBO_GLSL}
void main() {
  vColour = turboColour((position.z - zMin) / zSpan);
  gl_PointSize = pointSize;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const turboFragment = `
varying vec3 vColour;
void main() {
  gl_FragColor = vec4(vColour, 1.0);
}`;

export function turboMaterial(pointSizePx: number): THREE.ShaderMaterial {
  return new THREE.ShaderMaterial({
    vertexShader: turboVertex,
    fragmentShader: turboFragment,
    depthWrite: true,
    transparent: false,
    uniforms: { pointSize: { value: pointSizePx }, zMin: { value: 0 }, zSpan: { value: 1 } },
  });
}

export function applyRange(material: THREE.ShaderMaterial, range: HeightRange): void {
  material.uniforms.zMin.value = range.min;
  material.uniforms.zSpan.value = Math.max(0.001, range.max - range.min);
}

export function LivePointCloudStream({ sample, maxPoints, style }: { sample: StreamSample; maxPoints: number; style: PointStyle }) {
  const gl = useThree((s) => s.gl);
  const invalidate = useThree((s) => s.invalidate);
  const points = useMemo(() => {
    const geometry = new THREE.BufferGeometry();
    let material: THREE.Material;
    if (style === "height-turbo") {
      const range = gl.getContext().getParameter(gl.getContext().ALIASED_POINT_SIZE_RANGE) as Float32Array | null;
      const wanted = 12 * Math.max(1, window.devicePixelRatio || 1);
      const size = range ? Math.min(range[1], Math.max(range[0], wanted)) : wanted;
      material = turboMaterial(size);
    } else material = new THREE.PointsMaterial({ size: 0.06, sizeAttenuation: true, color: SOLID_POINT_COLOUR, opacity: 0.74, transparent: true, depthWrite: false });
    const object = new THREE.Points(geometry, material);
    object.matrixAutoUpdate = false;
    object.raycast = () => {};
    markNavigationPoints(object);
    object.name = `live-point-cloud:${sample.streamUid}`;
    object.visible = false;
    return object;
    // One object per stream and style.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [style, sample.streamUid, gl]);
  const range = useRef<HeightRange | null>(null);
  const decoder = useRef<LatestSampleDecoder | null>(null);
  const latest = useRef<{ frame: PointCloudFrame; sample: StreamSample } | null>(null);
  const applied = useRef<unknown>(null);
  useEffect(() => {
    const d = new LatestSampleDecoder((result) => {
      if (result.frame && result.frame.kind === "point_cloud" && result.sample) {
        latest.current = { frame: result.frame, sample: result.sample };
        invalidate();
      }
    });
    decoder.current = d;
    return () => {
      d.dispose();
      decoder.current = null;
      points.geometry.dispose();
      (points.material as THREE.Material).dispose();
    };
  }, [points, invalidate]);
  useEffect(() => {
    decoder.current?.offer(sample);
  }, [sample]);
  useFrame(() => {
    const next = latest.current;
    if (!next || applied.current === next) return;
    applied.current = next;
    const { frame } = next;
    const reference = parseReference((next.sample as unknown as TessnetVisualSampleSnapshot).referenceFromSource);
    if (!reference) {
      points.visible = false;
      return;
    }
    const thinned = thinPoints(frame.positions, frame.intensity, frame.pointCount, maxPoints);
    const geometry = points.geometry;
    // three.js frees an attribute's buffer only when its geometry is disposed: a replaced one
    // would wait for the page's collector, which the small objects holding them seldom call,
    // and the window's engine kept every cloud's. The next draw uploads the new ones.
    geometry.dispose();
    geometry.setAttribute("position", new THREE.BufferAttribute(thinned.positions.slice(), 3));
    if (thinned.intensity) geometry.setAttribute("intensity", new THREE.BufferAttribute(thinned.intensity.slice(), 1));
    geometry.setDrawRange(0, thinned.count);
    geometry.computeBoundingSphere();
    points.matrix.fromArray(reference);
    points.matrixWorldNeedsUpdate = true;
    if (style === "height-turbo") {
      range.current = growRange(range.current, heightRangeOf(thinned.positions, thinned.count));
      applyRange(points.material as THREE.ShaderMaterial, range.current);
    }
    points.visible = true;
  });
  return <primitive object={points} />;
}

// ——— Markers ———

interface DrawnMarker {
  reference: string;
  marker: unknown;
  outer: THREE.Group;
  pose: THREE.Group;
  placed: boolean;
}

const JUMP_M = 20;

function MarkerSet(props: VisualLayerProps & { samples: VisualSampleView[] }) {
  const runtime = useSceneRuntime();
  const size = useThree((s) => s.size);
  const root = useMemo(() => {
    const g = new THREE.Group();
    g.name = "markers";
    return g;
  }, []);
  const registry = useRef(new MarkerRegistry());
  const drawn = useRef(new Map<string, DrawnMarker>());
  const drawnRevision = useRef(-1);
  const labels = useRef(new Map<string, { element: HTMLDivElement; connector: HTMLDivElement; anchor: THREE.Vector3 | null; width: number; height: number }>());
  const groups = useRef<(LabelGroup & { world: THREE.Vector3 })[]>([]);
  const lineMaterials = useRef(new Set<import("three/examples/jsm/lines/LineMaterial.js").LineMaterial>());

  // The registry follows the sample list.
  if (registry.current.vehicleKey !== props.vehicleKey) registry.current.reset(props.vehicleKey);
  const pose = props.pose();
  for (const sample of props.samples) {
    const s = sample as unknown as TessnetVisualSampleSnapshot;
    registry.current.apply(
      { streamUid: s.streamUid, sequence: typeof s.sequence === "number" ? s.sequence : -1, sourceTimestampNs: s.sourceTimestampNs, referenceFromSource: markerReference(s, pose) },
      () => decodeVisualSample(s) as MarkerArrayFrame | null,
    );
  }

  useEffect(() => {
    const drawnMap = drawn.current;
    const labelMap = labels.current;
    return () => {
      for (const d of drawnMap.values()) disposeObject(d.outer);
      drawnMap.clear();
      for (const l of labelMap.values()) {
        l.element.remove();
        l.connector.remove();
      }
      labelMap.clear();
    };
  }, []);

  useFrame(({ camera }, delta) => {
    const reg = registry.current;
    if (drawnRevision.current !== reg.revision) {
      drawnRevision.current = reg.revision;
      const seen = new Set<string>();
      const texts: TextLabelInput[] = [];
      for (const [key, entry] of reg.entries()) {
        const m = entry.marker;
        if (m.type === "TEXT_VIEW_FACING") {
          if (m.text.trim()) {
            const c = m.color;
            texts.push({
              stableKey: key,
              streamUid: entry.streamUid,
              referenceFrame: entry.referenceFromSource,
              namespace: m.ns,
              text: m.text,
              position: m.pose.position,
              scaleZ: m.scale.z,
              color: `rgb(${Math.round(c.r * 255)}, ${Math.round(c.g * 255)}, ${Math.round(c.b * 255)})`,
            });
          }
          continue;
        }
        const matrix = parseReference(entry.referenceFromSource);
        if (!matrix) continue;
        seen.add(key);
        const existing = drawn.current.get(key);
        if (existing && existing.marker === m && existing.reference === entry.referenceFromSource) continue;
        const built = buildMarkerObject(m);
        if (existing) {
          existing.pose.clear();
          disposeObject(existing.outer);
        }
        const record = existing ?? { reference: "", marker: null, outer: new THREE.Group(), pose: new THREE.Group(), placed: false };
        if (!existing) {
          record.outer.matrixAutoUpdate = false;
          record.outer.add(record.pose);
          root.add(record.outer);
          drawn.current.set(key, record);
        }
        if (record.reference !== entry.referenceFromSource) record.placed = false;
        record.reference = entry.referenceFromSource;
        record.marker = m;
        record.outer.matrix.fromArray(matrix);
        record.outer.matrixWorldNeedsUpdate = true;
        if (built) {
          record.pose.add(built.object);
          built.lineMaterials.forEach((lm) => lineMaterials.current.add(lm));
        }
        record.pose.userData.target = m.pose;
      }
      for (const [key, record] of drawn.current) {
        if (seen.has(key)) continue;
        root.remove(record.outer);
        disposeObject(record.outer);
        drawn.current.delete(key);
      }
      const grouped = groupTextLabels(texts, props.textScalePercent);
      groups.current = [];
      for (const g of grouped) {
        const matrix = parseReference(g.referenceFrame);
        if (!matrix) continue;
        const w = transformPoint(matrix, g.anchor);
        groups.current.push({ ...g, world: new THREE.Vector3(w.x, w.y, w.z + props.textOffsetCm / 100) });
      }
    }
    // Marker poses follow their targets.
    const fp = smoothingFactor(delta);
    const fq = smoothingFactor(delta, 15);
    for (const record of drawn.current.values()) {
      const target = record.pose.userData.target as { position: Vector3; orientation: Quaternion } | undefined;
      if (!target) continue;
      const tp = new THREE.Vector3(target.position.x, target.position.y, target.position.z);
      const tq = new THREE.Quaternion(target.orientation.x, target.orientation.y, target.orientation.z, target.orientation.w);
      if (!record.placed || record.pose.position.distanceTo(tp) > JUMP_M) {
        record.pose.position.copy(tp);
        record.pose.quaternion.copy(tq);
        record.placed = true;
      } else {
        record.pose.position.lerp(tp, fp);
        record.pose.quaternion.slerp(tq, fq);
      }
    }
    for (const lm of lineMaterials.current) lm.resolution.set(size.width, size.height);
    layoutLabels(camera, delta);
  });

  const layoutLabels = (camera: THREE.Camera, delta: number) => {
    const container = runtime.labelsRoot.current;
    if (!container) return;
    const wanted = new Set(groups.current.map((g) => g.key));
    for (const [key, l] of labels.current) {
      if (wanted.has(key)) continue;
      l.element.remove();
      l.connector.remove();
      labels.current.delete(key);
    }
    const f = smoothingFactor(delta);
    const dpr = window.devicePixelRatio || 1;
    const entries: { group: (typeof groups.current)[number]; label: NonNullable<ReturnType<typeof labels.current.get>>; screen: THREE.Vector3; depth: number; selected: boolean; scaleFactor: number }[] = [];
    for (const group of groups.current) {
      let label = labels.current.get(group.key);
      if (!label) {
        const element = document.createElement("div");
        element.className = "scene-label";
        element.dataset.labelKey = group.key;
        const connector = document.createElement("div");
        connector.className = "scene-label__connector";
        container.append(connector, element);
        label = { element, connector, anchor: null, width: 0, height: 0 };
        labels.current.set(group.key, label);
      }
      const rowsKey = JSON.stringify(group.rows.map((r) => [r.text, r.fontSize, r.color]));
      if (label.element.dataset.rows !== rowsKey) {
        label.element.dataset.rows = rowsKey;
        label.element.replaceChildren(
          ...group.rows.map((r) => {
            const row = document.createElement("div");
            row.className = "scene-label__row";
            row.textContent = r.text;
            row.style.color = r.color;
            row.style.fontSize = `${r.fontSize}px`;
            row.style.lineHeight = `${r.fontSize + 2}px`;
            row.style.textShadow = `0 0 1px ${props.backgroundColour}, 0 0 2px ${props.backgroundColour}`;
            return row;
          }),
        );
        label.element.style.maxWidth = `${Math.max(24, Math.min(360, size.width - 24))}px`;
        label.width = label.element.offsetWidth;
        label.height = label.element.offsetHeight;
        label.connector.style.background = group.rows[0]?.color ?? "currentColor";
      }
      if (!label.anchor || label.anchor.distanceTo(group.world) > JUMP_M) label.anchor = group.world.clone();
      else label.anchor.lerp(group.world, f);
      const screen = label.anchor.clone().project(camera);
      const inside = screen.x >= -1 && screen.x <= 1 && screen.y >= -1 && screen.y <= 1 && screen.z >= -1 && screen.z <= 1;
      label.element.hidden = !inside;
      label.connector.hidden = true;
      if (!inside) continue;
      const depth = camera.position.distanceTo(label.anchor);
      let scaleFactor: number;
      if (camera instanceof THREE.OrthographicCamera) scaleFactor = Math.min(1, size.height / ((camera.top - camera.bottom) / camera.zoom) / 120);
      else {
        const fov = THREE.MathUtils.degToRad((camera as THREE.PerspectiveCamera).fov);
        scaleFactor = Math.min(1, size.height / (2 * Math.max(1e-6, depth) * Math.tan(fov / 2)) / 120);
      }
      const sel = props.selection;
      entries.push({ group, label, screen, depth, selected: labelSelected(group, label.anchor, sel), scaleFactor });
    }
    entries.sort((a, b) => Number(b.selected) - Number(a.selected) || a.depth - b.depth || (a.group.key < b.group.key ? -1 : 1));
    const placed: Box[] = [];
    for (const e of entries) {
      const ax = ((e.screen.x + 1) / 2) * size.width;
      const ay = ((1 - e.screen.y) / 2) * size.height;
      const w = e.label.width * e.scaleFactor;
      const h = e.label.height * e.scaleFactor;
      const { box, moved } = placeLabel({ x: ax, y: ay }, w, h, e.scaleFactor, size.height, placed);
      placed.push(box);
      const round = (v: number) => Math.round(v * dpr) / dpr;
      e.label.element.style.transform = `translate(${round(box.x)}px, ${round(box.y)}px) scale(${e.scaleFactor})`;
      e.label.element.dataset.selected = String(e.selected);
      if (moved) {
        const nx = Math.min(box.x + box.w, Math.max(box.x, ax));
        const ny = Math.min(box.y + box.h, Math.max(box.y, ay));
        const len = Math.hypot(nx - ax, ny - ay);
        e.label.connector.hidden = false;
        e.label.connector.style.width = `${len}px`;
        e.label.connector.style.transform = `translate(${round(ax)}px, ${round(ay)}px) rotate(${Math.atan2(ny - ay, nx - ax)}rad)`;
      }
    }
  };

  return <primitive object={root} />;
}
