import { describe, expect, it, vi } from "vitest";
import { PerspectiveCamera, Scene } from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { CursorAnchors, type AnchorClock } from "../../../components/layout/scene/navigation/cursorAnchors";

// A clock the test turns by hand: timers fire only when it is advanced past them.
class ManualClock implements AnchorClock {
  t = 0;
  private timers = new Map<number, { at: number; fn: () => void }>();
  private next = 1;
  now() {
    return this.t;
  }
  setTimeout(fn: () => void, ms: number) {
    const id = this.next++;
    this.timers.set(id, { at: this.t + ms, fn });
    return id;
  }
  clearTimeout(handle: unknown) {
    this.timers.delete(handle as number);
  }
  // Fires due timers in time order, each at its own time, so timers they set count from then.
  advance(ms: number) {
    const end = this.t + ms;
    for (;;) {
      let due: [number, { at: number; fn: () => void }] | null = null;
      for (const entry of this.timers) if (entry[1].at <= end && (due === null || entry[1].at < due[1].at)) due = entry;
      if (due === null) break;
      this.timers.delete(due[0]);
      this.t = due[1].at;
      due[1].fn();
    }
    this.t = end;
  }
}

function setUp() {
  const canvas = document.createElement("div");
  canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: 400, height: 300, right: 400, bottom: 300, x: 0, y: 0, toJSON: () => ({}) });
  // jsdom has no pointer capture; the orbit controls ask for it on every press.
  Object.assign(canvas, { setPointerCapture: () => {}, releasePointerCapture: () => {}, hasPointerCapture: () => false });
  document.body.appendChild(canvas);
  const camera = new PerspectiveCamera(40, 4 / 3, 0.1, 5000);
  camera.position.set(-3, -3, 4);
  camera.up.set(0, 0, 1);
  camera.lookAt(0, 0, 0);
  const controls = new OrbitControls(camera, canvas);
  const clock = new ManualClock();
  const ended = vi.fn();
  const started = vi.fn();
  const anchors = new CursorAnchors({ controls, camera, scene: new Scene(), canvas, moveCursor: null, clock, onInteractionStart: started, onInteractionEnd: ended });
  return { canvas, camera, controls, clock, ended, started, anchors };
}

describe("settling after an interaction", () => {
  // Moves of the camera while the settle timer runs, and when the end is reported.
  it.each<[string, [number, number][], number]>([
    ["a still camera ends after 120 ms", [], 120],
    // Looked at when the wait is over: moved since it began, it begins again.
    ["a move inside the wait restarts it", [[60, 0.5]], 240],
    ["a move too small to count does not", [[60, 1e-6]], 120],
    ["moves in two waits restart it twice", [[60, 0.5], [150, 0.5]], 360],
  ])("%s", (_name, moves, endsAt) => {
    const { controls, camera, clock, ended, started } = setUp();
    controls.dispatchEvent({ type: "start" });
    controls.dispatchEvent({ type: "end" });
    expect(started).toHaveBeenCalledTimes(1);
    let t = 0;
    for (const [at, dx] of moves) {
      clock.advance(at - t);
      t = at;
      camera.position.x += dx;
    }
    clock.advance(endsAt - 1 - t);
    expect(ended).not.toHaveBeenCalled();
    clock.advance(1);
    expect(ended).toHaveBeenCalledTimes(1);
    clock.advance(1000);
    expect(ended).toHaveBeenCalledTimes(1);
  });
});

function pointer(type: string, init: { x: number; y: number; button?: number; id?: number }) {
  const event = new MouseEvent(type, { clientX: init.x, clientY: init.y, button: init.button ?? 0, bubbles: true, cancelable: true }) as MouseEvent & { pointerId: number; pointerType: string };
  Object.defineProperty(event, "pointerId", { value: init.id ?? 1 });
  Object.defineProperty(event, "pointerType", { value: "mouse" });
  return event;
}

describe("click guard", () => {
  // Pointer travel of a gesture the controls claimed -> whether the click after it is swallowed.
  it.each([
    [0, false],
    [2, false],
    [3, true],
    [10, true],
  ])("a claimed gesture moving %s px swallows its click: %s", (travel, swallowed) => {
    const { canvas, controls, anchors } = setUp();
    canvas.dispatchEvent(pointer("pointerdown", { x: 100, y: 100 }));
    controls.dispatchEvent({ type: "start" });
    window.dispatchEvent(pointer("pointermove", { x: 100 + travel, y: 100 }));
    window.dispatchEvent(pointer("pointerup", { x: 100 + travel, y: 100 }));
    const seen = vi.fn();
    canvas.addEventListener("click", seen);
    canvas.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    expect(seen).toHaveBeenCalledTimes(swallowed ? 0 : 1);
    // Only the next click: a second one goes through.
    canvas.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    expect(seen).toHaveBeenCalledTimes(swallowed ? 1 : 2);
    anchors.dispose();
  });

  it("a gesture the controls did not claim, a click with no count, and a blur let clicks through", () => {
    const { canvas, controls, anchors } = setUp();
    const seen = vi.fn();
    canvas.addEventListener("click", seen);
    // Disabled controls claim nothing.
    controls.enabled = false;
    canvas.dispatchEvent(pointer("pointerdown", { x: 10, y: 10 }));
    window.dispatchEvent(pointer("pointermove", { x: 40, y: 10 }));
    window.dispatchEvent(pointer("pointerup", { x: 40, y: 10 }));
    canvas.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    expect(seen).toHaveBeenCalledTimes(1);
    controls.enabled = true;
    canvas.dispatchEvent(pointer("pointerdown", { x: 10, y: 10 }));
    window.dispatchEvent(pointer("pointermove", { x: 40, y: 10 }));
    window.dispatchEvent(pointer("pointerup", { x: 40, y: 10 }));
    canvas.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 }));
    expect(seen).toHaveBeenCalledTimes(2);
    window.dispatchEvent(new Event("blur"));
    canvas.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    expect(seen).toHaveBeenCalledTimes(3);
    anchors.dispose();
  });
});
