// Orbit, pan and zoom about the surface point under the cursor, on top of three's orbit
// controls (whose own cursor zoom stays off), with the click guard and the cursor restore.
import { type Camera, type Object3D, type OrthographicCamera, type PerspectiveCamera, Quaternion, Vector3 } from "three";
import type { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import type { CursorMover } from "../../../../platform/bridge/hostCursor";
import { pickAnchor } from "./anchorPicking";

export const CURSOR_RESTORE_FAILED = "Navigation cursor restore failed";
const SETTLE_MS = 120;
const WHEEL_HOLD_MS = 250;
const WHEEL_REUSE_MS = 180;
const DRAG_PX = 3;

export interface AnchorClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const systemClock: AnchorClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface CursorAnchorOptions {
  controls: OrbitControls;
  camera: Camera;
  scene: Object3D;
  canvas: HTMLElement;
  moveCursor: CursorMover | null;
  clock?: AnchorClock;
  onInteractionStart?: () => void;
  onInteractionEnd?: () => void;
  onChange?: () => void;
  log?: (message: string, detail: unknown) => void;
}

interface RotateAnchor {
  point: Vector3;
  ndc: Vector3;
  orientation: Quaternion;
  target: Vector3;
}

interface WheelAnchor {
  point: Vector3;
  ndc: Vector3;
  pointerX: number;
  pointerY: number;
  time: number;
}

const tmpQ = new Quaternion();
const tmpV = new Vector3();
const tmpW = new Vector3();

function viewHeight(camera: OrthographicCamera): number {
  return camera.top - camera.bottom;
}

export class CursorAnchors {
  rotate: RotateAnchor | null = null;
  wheel: WheelAnchor | null = null;
  panAnchor: Vector3 | null = null;
  // The anchor the pivot marker shows, while a gesture holds one.
  pivot: Vector3 | null = null;
  following = false;
  enabled = true;
  private readonly clock: AnchorClock;
  private settle: unknown = null;
  private settleRef: { position: Vector3; quaternion: Quaternion; zoom: number } | null = null;
  private interacting = false;
  private rotateFinished = false;
  private wheelUntil = 0;
  private pointers = new Map<number, { x: number; y: number; startX: number; startY: number }>();
  private moved = false;
  private guard = false;
  private claimed = false;
  private savedCursor: string | null = null;
  private lastPointer: { x: number; y: number } | null = null;
  private restoreGeneration = 0;
  private microtaskQueued = false;
  private readonly detachers: (() => void)[] = [];

  constructor(private readonly o: CursorAnchorOptions) {
    this.clock = o.clock ?? systemClock;
    const c = o.canvas;
    const on = <K extends keyof HTMLElementEventMap>(target: HTMLElement | Window, name: K, fn: (e: HTMLElementEventMap[K]) => void, capture = false) => {
      target.addEventListener(name, fn as EventListener, { capture, passive: name !== "wheel" && name !== "click" });
      this.detachers.push(() => target.removeEventListener(name, fn as EventListener, { capture }));
    };
    on(c, "pointerdown", (e) => this.pointerDown(e), true);
    on(window, "pointermove", (e) => this.pointerMove(e), true);
    on(window, "pointerup", (e) => this.pointerUp(e), true);
    on(window, "pointercancel", () => this.endEverything(), true);
    on(window, "blur", () => this.endEverything());
    on(c, "wheel", (e) => this.wheelEvent(e), true);
    // Swallowed before the scene's own click handling sees it.
    for (const name of ["click", "dblclick", "auxclick"] as const) on(window, name, (e) => this.clickEvent(e as MouseEvent), true);
    const change = () => this.changed();
    const start = () => this.started();
    const end = () => this.ended();
    o.controls.addEventListener("change", change);
    o.controls.addEventListener("start", start);
    o.controls.addEventListener("end", end);
    this.detachers.push(() => {
      o.controls.removeEventListener("change", change);
      o.controls.removeEventListener("start", start);
      o.controls.removeEventListener("end", end);
    });
  }

  dispose(): void {
    for (const d of this.detachers) d();
    this.detachers.length = 0;
    if (this.settle !== null) this.clock.clearTimeout(this.settle);
    this.showCursor();
  }

  setFollowing(following: boolean, enabled: boolean): void {
    this.following = following;
    this.enabled = enabled;
    if (following || !enabled) this.cancelAnchors();
  }

  cancelAnchors(): void {
    this.rotate = null;
    this.wheel = null;
    this.panAnchor = null;
    this.pivot = null;
  }

  private rect() {
    return this.o.canvas.getBoundingClientRect();
  }

  private pick(clientX: number, clientY: number): Vector3 {
    return pickAnchor({ scene: this.o.scene, camera: this.o.camera, rect: this.rect(), clientX, clientY, fallback: this.o.controls.target });
  }

  private ndcOf(point: Vector3): Vector3 {
    this.o.camera.updateMatrixWorld();
    return point.clone().project(this.o.camera);
  }

  private pointerDown(e: PointerEvent): void {
    if (this.pointers.size === 0) {
      // A fresh gesture: the guard of the previous one is spent.
      this.guard = false;
      this.claimed = false;
      this.moved = false;
    }
    this.pointers.set(e.pointerId, { x: e.clientX, y: e.clientY, startX: e.clientX, startY: e.clientY });
    this.lastPointer = { x: e.clientX, y: e.clientY };
    this.restoreGeneration++;
    this.hideCursor();
    if (this.following || !this.enabled) return;
    if (e.pointerType !== "mouse" && e.pointerType !== "pen") return;
    if (e.button !== 0 && e.button !== 2) return;
    const swapped = e.ctrlKey || e.metaKey || e.shiftKey;
    const action = (e.button === 0) !== swapped ? "rotate" : "pan";
    if (action === "rotate" && !this.o.controls.enableRotate) return;
    if (action === "pan" && !this.o.controls.enablePan) return;
    const point = this.pick(e.clientX, e.clientY);
    this.wheel = null;
    this.rotateFinished = false;
    if (action === "pan") {
      this.panAnchor = point;
      this.rotate = null;
    } else {
      this.rotate = { point, ndc: this.ndcOf(point), orientation: this.o.camera.quaternion.clone(), target: this.o.controls.target.clone() };
      this.panAnchor = null;
    }
    this.pivot = point;
  }

  private pointerMove(e: PointerEvent): void {
    const p = this.pointers.get(e.pointerId);
    if (p === undefined) return;
    p.x = e.clientX;
    p.y = e.clientY;
    this.lastPointer = { x: e.clientX, y: e.clientY };
    if (Math.hypot(p.x - p.startX, p.y - p.startY) >= DRAG_PX) {
      this.moved = true;
      if (this.claimed) this.guard = true;
    }
    if (this.rotate !== null && !this.microtaskQueued) {
      this.microtaskQueued = true;
      queueMicrotask(() => {
        this.microtaskQueued = false;
        this.correctScreen();
      });
    }
  }

  private pointerUp(e: PointerEvent): void {
    const p = this.pointers.get(e.pointerId);
    if (p === undefined) return;
    this.pointers.delete(e.pointerId);
    if (this.claimed && Math.hypot(p.x - p.startX, p.y - p.startY) >= DRAG_PX) this.guard = true;
    if (this.rotate !== null) this.rotateFinished = true;
    const moved = this.moved;
    if (this.pointers.size > 0) return;
    if (moved && e.pointerType === "mouse" && this.o.moveCursor !== null && document.hasFocus()) {
      const rect = this.rect();
      let x = p.x - rect.left;
      let y = p.y - rect.top;
      if (this.pivot !== null) {
        const n = this.ndcOf(this.pivot);
        if (Number.isFinite(n.x) && Number.isFinite(n.y) && n.z >= -1 && n.z <= 1) {
          x = ((n.x + 1) / 2) * rect.width;
          y = ((1 - n.y) / 2) * rect.height;
        }
      }
      const generation = ++this.restoreGeneration;
      const pageX = rect.left + x;
      const pageY = rect.top + y;
      this.o.moveCursor(pageX, pageY).then(
        () => {
          if (generation === this.restoreGeneration) this.showCursor();
        },
        (error: unknown) => {
          (this.o.log ?? ((m, d) => console.warn(m, d)))(CURSOR_RESTORE_FAILED, error);
          if (generation === this.restoreGeneration) this.showCursor();
        },
      );
      return;
    }
    this.showCursor();
  }

  private endEverything(): void {
    this.pointers.clear();
    this.guard = false;
    this.claimed = false;
    this.restoreGeneration++;
    this.cancelAnchors();
    this.showCursor();
  }

  private clickEvent(e: MouseEvent): void {
    if (e.target !== this.o.canvas && !(e.target instanceof Node && this.o.canvas.contains(e.target))) return;
    if (!this.guard || e.detail === 0) return;
    this.guard = false;
    e.stopImmediatePropagation();
    e.preventDefault();
  }

  private wheelEvent(e: WheelEvent): void {
    if (this.following || !this.enabled || e.deltaY === 0) return;
    const rect = this.rect();
    if (e.clientX < rect.left || e.clientY < rect.top || e.clientX > rect.right || e.clientY > rect.bottom) return;
    if (this.rotateFinished) {
      this.rotate = null;
      this.rotateFinished = false;
    }
    const now = this.clock.now();
    const w = this.wheel;
    if (w !== null && now - w.time < WHEEL_REUSE_MS && Math.hypot(e.clientX - w.pointerX, e.clientY - w.pointerY) < 4) {
      w.time = now;
    } else {
      const point = this.pick(e.clientX, e.clientY);
      this.wheel = { point, ndc: this.ndcOf(point), pointerX: e.clientX, pointerY: e.clientY, time: now };
    }
    this.wheelUntil = now + WHEEL_HOLD_MS;
  }

  private started(): void {
    this.claimed = true;
    if (this.settle !== null) {
      this.clock.clearTimeout(this.settle);
      this.settle = null;
    }
    if (!this.interacting) {
      this.interacting = true;
      this.o.onInteractionStart?.();
    }
  }

  private ended(): void {
    this.armSettle();
  }

  private snapshot() {
    const camera = this.o.camera;
    const position = camera.position.clone();
    if (this.following) position.sub(this.o.controls.target);
    return { position, quaternion: camera.quaternion.clone(), zoom: (camera as OrthographicCamera).zoom ?? 1 };
  }

  private armSettle(): void {
    if (this.settle !== null) this.clock.clearTimeout(this.settle);
    this.settleRef = this.snapshot();
    this.settle = this.clock.setTimeout(() => this.settleExpired(), SETTLE_MS);
  }

  private settleExpired(): void {
    this.settle = null;
    const before = this.settleRef;
    const now = this.snapshot();
    if (before !== null) {
      const moved =
        before.position.distanceToSquared(now.position) > 1e-10 ||
        8 * (1 - Math.abs(before.quaternion.dot(now.quaternion))) > 1e-10 ||
        Math.abs(before.zoom - now.zoom) > 1e-6;
      if (moved) {
        this.armSettle();
        return;
      }
    }
    this.cancelAnchors();
    if (this.interacting) {
      this.interacting = false;
      this.o.onInteractionEnd?.();
    }
  }

  private changed(): void {
    const r = this.rotate;
    if (r !== null) {
      const camera = this.o.camera;
      const target = this.o.controls.target;
      // The rotation the controls applied since the last step, replayed about the anchor.
      tmpQ.copy(camera.quaternion).multiply(r.orientation.clone().invert());
      if (1 - Math.abs(tmpQ.w) > 1e-12) {
        // The controls turned the camera about their target; turning about the anchor instead
        // moves target and camera together by where the target goes.
        tmpW.copy(r.target).sub(r.point).applyQuaternion(tmpQ).add(r.point);
        tmpV.copy(tmpW).sub(target);
        camera.position.add(tmpV);
        target.copy(tmpW);
        camera.updateMatrixWorld();
      }
      this.correctScreen();
      r.orientation.copy(camera.quaternion);
      r.target.copy(target);
    } else if (this.wheel !== null && this.clock.now() <= this.wheelUntil) {
      this.correctScreen();
    }
    this.o.onChange?.();
  }

  // Shifts camera and target so the anchor projects to its remembered screen point again.
  correctScreen(): void {
    const anchor = this.rotate ?? this.wheel;
    if (anchor === null) return;
    const camera = this.o.camera;
    camera.updateMatrixWorld();
    const projected = anchor.point.clone().project(camera);
    if (!(projected.z >= -1 && projected.z <= 1)) return;
    const wanted = new Vector3(anchor.ndc.x, anchor.ndc.y, projected.z).unproject(camera);
    const shift = anchor.point.clone().sub(wanted);
    if (shift.lengthSq() < 1e-16) return;
    camera.position.add(shift);
    this.o.controls.target.add(shift);
    camera.updateMatrixWorld();
    if (this.rotate !== null) this.rotate.target.copy(this.o.controls.target);
  }

  // Every drawn frame keeps the anchor in place while one exists (damping still moves).
  frame(): void {
    if (this.rotate !== null || this.wheel !== null) this.correctScreen();
  }

  pivotScale(canvasHeightPx: number): number {
    if (this.pivot === null || canvasHeightPx <= 0) return 0;
    const camera = this.o.camera;
    const ortho = camera as OrthographicCamera;
    if (ortho.isOrthographicCamera) return (11 * viewHeight(ortho)) / ortho.zoom / canvasHeightPx / 2;
    const persp = camera as PerspectiveCamera;
    const depth = -this.pivot.clone().applyMatrix4(camera.matrixWorldInverse).z;
    if (!(depth > 0)) return 0;
    return (11 * 2 * depth * Math.tan((persp.fov * Math.PI) / 360)) / (persp.zoom ?? 1) / canvasHeightPx / 2;
  }

  private hideCursor(): void {
    const style = this.o.canvas.style;
    if (this.savedCursor === null) this.savedCursor = style.cursor;
    style.cursor = "none";
  }

  private showCursor(): void {
    if (this.savedCursor === null) return;
    this.o.canvas.style.cursor = this.savedCursor;
    this.savedCursor = null;
  }

  get clickGuardArmed(): boolean {
    return this.guard;
  }
}
