// Lets a WebGL context compile at most a few new shader programs in one task of the page.
//
// Where the page's WebGL is a software rasteriser (a desktop window without GPU rendering),
// a program is compiled to machine code at its first draw in each kind of target and state,
// 50 to 800 ms each on the page's main thread; a scene that came up drawing ten new ones at
// once held that thread for one or two seconds, and nothing else on the page ran meanwhile,
// not a control's renewals nor the operator's stop. The gate counts the draws that are the
// first of their program and state: past the budget of a task, a draw to the canvas is left
// out of that frame (the object shows a frame or two later; `onSkip` asks for the next frame),
// and a throwaway warm-up run (`warm`) is simply run again in a later task until it draws
// nothing new. The compiled code stays with the context, so the real run after a warm-up
// draws on at once.

import { useEffect } from "react";
import { useThree } from "@react-three/fiber";

type GL = WebGLRenderingContext | WebGL2RenderingContext;
type Draw = (...args: never[]) => void;

export interface ShaderGate {
  // Runs `job` in one task after another, each drawing at most the budget's new programs
  // (its other first draws left out), until a run leaves nothing out. Resolves once a run
  // went through whole; never once cancelled.
  warm(job: () => void): { done: Promise<void>; cancel(): void };
  // Says that heavy drawing was just done (a capture, a prefilter pass): the next first draw
  // waits its pause, as after a compile.
  rest(): void;
  // Runs `draw` with every draw made (a frame that is read back at once).
  whole<T>(draw: () => T): T;
  // Called when a draw to the canvas was left out of a frame.
  setOnSkip(onSkip: (() => void) | null): void;
  // The first draws of programs this context has made (a measure for tests).
  readonly firstDraws: number;
}

// New programs one task may compile: one is 50-800 ms on a software rasteriser, and a GPU
// compiles them all in well under a frame anyway.
export const PROGRAMS_PER_TASK = 1;

// After a first draw, the next waits this long: a warm-up task and a frame that run back to
// back would otherwise compile one each with nothing of the page's between them.
const PAUSE_MS = 40;

const DRAWS = ["drawArrays", "drawElements", "drawArraysInstanced", "drawElementsInstanced"] as const;

const gates = new WeakMap<GL, ShaderGate>();

// The gate of `gl`, installed on its first use.
export function shaderGateFor(gl: GL, perTask = PROGRAMS_PER_TASK): ShaderGate {
  let gate = gates.get(gl);
  if (!gate) {
    gate = installGate(gl, perTask);
    gates.set(gl, gate);
  }
  return gate;
}

function installGate(gl: GL, perTask: number): ShaderGate {
  const ids = new WeakMap<object, number>();
  let nextId = 1;
  const idOf = (o: object | null) => {
    if (o === null) return 0;
    let id = ids.get(o);
    if (id === undefined) ids.set(o, (id = nextId++));
    return id;
  };
  // What decides whether a program's draw compiles anew: the program, whether it draws to the
  // canvas or to a render target, and the blending and depth state its machine code is
  // specialised for.
  let program = 0;
  let framebuffer = 0;
  const enabled = new Set<number>();
  let blend = "";
  let depthMask = true;
  const drawn = new Set<string>();
  let spent = 0;
  let resetQueued = false;
  let warming = false;
  let open = false;
  let skipped = false;
  let onSkip: (() => void) | null = null;
  let firstDraws = 0;
  let lastFirstDrawEnd = -Infinity;

  const spend = () => {
    spent += 1;
    firstDraws += 1;
    if (resetQueued) return;
    resetQueued = true;
    // A later task starts afresh.
    setTimeout(() => {
      spent = 0;
      resetQueued = false;
    }, 0);
  };

  const wrap = <K extends keyof GL>(name: K, after: (...args: never[]) => void) => {
    const original = (gl as unknown as Record<string, Draw>)[name as string];
    if (typeof original !== "function") return;
    (gl as unknown as Record<string, Draw>)[name as string] = function (...args: never[]) {
      after(...args);
      return original.apply(gl, args);
    };
  };
  wrap("useProgram", (p: WebGLProgram | null) => (program = idOf(p)));
  wrap("bindFramebuffer", (target: number, fb: WebGLFramebuffer | null) => {
    if (target === gl.FRAMEBUFFER || target === 0x8ca9 /* DRAW_FRAMEBUFFER */) framebuffer = fb === null ? 0 : 1;
  });
  wrap("enable", (cap: number) => enabled.add(cap));
  wrap("disable", (cap: number) => enabled.delete(cap));
  wrap("blendFunc", (...a: number[]) => (blend = "f" + a.join(",")));
  wrap("blendFuncSeparate", (...a: number[]) => (blend = "f" + a.join(",")));
  wrap("blendEquation", (...a: number[]) => (blend = blend.split("e")[0] + "e" + a.join(",")));
  wrap("blendEquationSeparate", (...a: number[]) => (blend = blend.split("e")[0] + "e" + a.join(",")));
  wrap("depthMask", (flag: boolean) => (depthMask = flag));

  for (const name of DRAWS) {
    const original = (gl as unknown as Record<string, Draw>)[name];
    if (typeof original !== "function") continue;
    (gl as unknown as Record<string, Draw>)[name] = function (...args: never[]) {
      const key = `${program}|${framebuffer}|${enabled.has(gl.BLEND) ? blend : "-"}|${enabled.has(gl.DEPTH_TEST) ? 1 : 0}${depthMask ? 1 : 0}`;
      if (!drawn.has(key)) {
        if (!open && (warming || framebuffer === 0) && (spent >= perTask || performance.now() - lastFirstDrawEnd < PAUSE_MS)) {
          skipped = true;
          if (!warming) onSkip?.();
          return;
        }
        drawn.add(key);
        spend();
        try {
          return original.apply(gl, args);
        } finally {
          lastFirstDrawEnd = performance.now();
        }
      }
      return original.apply(gl, args);
    };
  }

  return {
    warm(job) {
      let cancelled = false;
      let timer: ReturnType<typeof setTimeout> | null = null;
      const done = new Promise<void>((resolve) => {
        const step = () => {
          timer = null;
          if (cancelled) return;
          warming = true;
          skipped = false;
          try {
            job();
          } finally {
            warming = false;
          }
          if (skipped) timer = setTimeout(step, PAUSE_MS);
          else resolve();
        };
        timer = setTimeout(step, 0);
      });
      return {
        done,
        cancel: () => {
          cancelled = true;
          if (timer !== null) clearTimeout(timer);
        },
      };
    },
    rest() {
      lastFirstDrawEnd = performance.now();
    },
    whole(draw) {
      open = true;
      try {
        return draw();
      } finally {
        open = false;
      }
    },
    setOnSkip(handler) {
      onSkip = handler;
    },
    get firstDraws() {
      return firstDraws;
    },
  };
}

// In a canvas: the frames that left a first draw out ask for the next one, until everything
// in view has been drawn.
export function ShaderGateFrames(): null {
  const gl = useThree((s) => s.gl);
  const invalidate = useThree((s) => s.invalidate);
  useEffect(() => {
    const gate = shaderGateFor(gl.getContext());
    gate.setOnSkip(() => invalidate());
    return () => gate.setOnSkip(null);
  }, [gl, invalidate]);
  return null;
}
