// The vehicle model and the cursor-anchored controls mounted alone, for the window test that
// drags the real X pointer over them. `window.__nav` answers the test's questions.
import { createRoot } from "react-dom/client";
import { Canvas, useThree } from "@react-three/fiber";
import { Vector3, type Camera, type Object3D, type WebGLRenderer } from "three";
import type { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { CursorAnchoredControls, VehicleModelNode, pickAnchor, type VehicleScenePick } from "../../../components/layout/scene/vehicles";
import { navigationIndexer, NAVIGATION_INDEX_UNAVAILABLE } from "../../../components/layout/scene/navigation/navigationIndex";
import { NAVIGATION_SURFACE } from "../../../components/layout/scene/vehicles/modelPreparation";
import { TEMPLATE_CARDS } from "../../../platform/runtime/store/initialState";
import type { Mesh } from "three";
import type { VehicleCard } from "../../../platform/runtime/store/types";

// "?broken-worker": the navigation index worker cannot start, from the first model on.
if (location.search.includes("broken-worker")) {
  navigationIndexer.setWorkerFactory(() => new Worker(URL.createObjectURL(new Blob(["throw new Error('broken navigation worker')"], { type: "text/javascript" }))) as never);
}

const WIDTH = 800;
const HEIGHT = 600;

const card: VehicleCard = {
  ...TEMPLATE_CARDS[0],
  id: "UAV-LAB",
  title: "Lab UAV",
  hardwareId: "VQS1-0001",
  linkState: "connected",
  spatial: {
    ...TEMPLATE_CARDS[0].spatial,
    position: { x: 0, y: 0, z: 0.3 },
    orientation: { x: 0, y: 0, z: 0, w: 1 },
    hasTrustedPose: true,
    localizationValid: true,
    localizationEpoch: "lab",
  },
};

const palette = { vehicle: "#78a9ff", vehicleMuted: "#6f6f6f", path: "#8fa5ff", target: "#f1c21b" };
const picks: VehicleScenePick[] = [];
const warnings: string[] = [];
const counts = { down: 0, move: 0, up: 0, click: 0, ends: 0 };
let three: { camera: Camera; scene: Object3D; canvas: HTMLCanvasElement; gl: WebGLRenderer } | null = null;
let controls: OrbitControls | null = null;

const originalWarn = console.warn.bind(console);
console.warn = (...args: unknown[]) => {
  warnings.push(args.map(String).join(" "));
  originalWarn(...args);
};
for (const name of ["pointerdown", "pointermove", "pointerup", "click"] as const) {
  // Counted after every other listener, so the test knows the page has seen the event.
  window.addEventListener(name, () => {
    counts[name === "pointerdown" ? "down" : name === "pointermove" ? "move" : name === "pointerup" ? "up" : "click"]++;
  });
}

function Expose() {
  const camera = useThree((s) => s.camera);
  const scene = useThree((s) => s.scene);
  const gl = useThree((s) => s.gl);
  three = { camera, scene, canvas: gl.domElement, gl };
  return null;
}

function surfaces(): Mesh[] {
  const found: Mesh[] = [];
  three?.scene.traverseVisible((o) => {
    if (o.userData[NAVIGATION_SURFACE] === true) found.push(o as Mesh);
  });
  return found;
}

const nav = {
  size: { width: WIDTH, height: HEIGHT },
  // True once a level shows and none of its meshes waits for its navigation index.
  ready(): boolean {
    const list = surfaces();
    return list.length > 0 && list.every((m) => navigationIndexer.status(m.geometry) !== "in-progress");
  },
  indexStates(): string[] {
    return surfaces().map((m) => navigationIndexer.status(m.geometry));
  },
  // The world point under a page point, as the controls pick it (NaN when only the orbit target answers).
  pick(x: number, y: number): number[] {
    if (three === null) return [];
    const rect = three.canvas.getBoundingClientRect();
    const p = pickAnchor({ scene: three.scene, camera: three.camera, rect, clientX: x, clientY: y, fallback: new Vector3(NaN, NaN, NaN) });
    return [p.x, p.y, p.z];
  },
  // Page pixel of a world point with the camera as it is now.
  project(point: number[]): number[] {
    if (three === null) return [];
    three.camera.updateMatrixWorld();
    const n = new Vector3(point[0], point[1], point[2]).project(three.camera);
    const rect = three.canvas.getBoundingClientRect();
    return [rect.left + ((n.x + 1) / 2) * rect.width, rect.top + ((1 - n.y) / 2) * rect.height];
  },
  cameraPosition(): number[] {
    return three === null ? [] : three.camera.position.toArray();
  },
  target(): number[] {
    return controls === null ? [] : controls.target.toArray();
  },
  // Names of the small UAV's levels that are drawn.
  shownLevels(): string[] {
    const names: string[] = [];
    three?.scene.traverseVisible((o) => {
      if (o.name.startsWith("vantor-quad-s-lod-")) names.push(o.name);
    });
    return names;
  },
  // RGBA of the drawn frame at a page pixel: drawn and read in one go, so the buffer is there.
  pixelAt(x: number, y: number): number[] {
    if (three === null) return [];
    const { gl, scene, camera, canvas } = three;
    gl.render(scene as never, camera);
    const context = gl.getContext();
    const rect = canvas.getBoundingClientRect();
    const px = Math.round(((x - rect.left) / rect.width) * context.drawingBufferWidth);
    const py = Math.round(((rect.bottom - y) / rect.height) * context.drawingBufferHeight);
    const out = new Uint8Array(4);
    context.readPixels(px, py, 1, 1, context.RGBA, context.UNSIGNED_BYTE, out);
    return [...out];
  },
  counts: () => ({ ...counts }),
  picks: () => picks.length,
  warnings: () => [...warnings],
  cursor: () => three?.canvas.style.cursor ?? "",
  unavailableText: NAVIGATION_INDEX_UNAVAILABLE,
};
(window as unknown as { __nav: typeof nav }).__nav = nav;

function Lab() {
  return (
    <div style={{ position: "fixed", left: 0, top: 0, width: WIDTH, height: HEIGHT }}>
      <Canvas camera={{ fov: 40, near: 0.1, far: 5000, position: [-0.9, -0.9, 1.4], up: [0, 0, 1] }} dpr={1} gl={{ antialias: true }} onCreated={(s) => s.camera.lookAt(0, 0, 0.3)}>
        <color attach="background" args={["#161616"]} />
        <ambientLight intensity={0.6} />
        <directionalLight position={[8, -6, 12]} intensity={1.2} />
        <VehicleModelNode card={card} groundProjection palette={palette} onPick={(p) => picks.push(p)} />
        <CursorAnchoredControls
          following={false}
          enabled
          settings={{ enableDamping: true, rotateSpeed: 0.85, panSpeed: 0.85, zoomSpeed: 0.96, screenSpacePanning: false }}
          controlsRef={(c) => {
            controls = c;
            c?.target.set(0, 0, 0.3);
          }}
          onInteractionEnd={() => counts.ends++}
        />
        <Expose />
      </Canvas>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(<Lab />);
// The window harness waits for this call before the test drives the page.
void window.vantorHost?.invoke("test.ready");
