// The shader gate on a context that records what reaches it: first draws of programs spread
// one per task with a pause between, the canvas's frames asking again, warm-up runs repeated
// until whole, and read-backs drawn whole.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PROGRAMS_PER_TASK, shaderGateFor } from "../../../components/layout/scene/shaderGate";

// A context with the calls the gate follows; `reached` lists the draws that got through as
// "program@target".
function recordingContext() {
  const reached: string[] = [];
  let program = "";
  let target = "canvas";
  const gl = {
    FRAMEBUFFER: 0x8d40,
    BLEND: 0x0be2,
    DEPTH_TEST: 0x0b71,
    useProgram: (p: { name: string } | null) => (program = p?.name ?? ""),
    bindFramebuffer: (_t: number, fb: { name: string } | null) => (target = fb?.name ?? "canvas"),
    enable: () => {},
    disable: () => {},
    blendFunc: () => {},
    blendFuncSeparate: () => {},
    blendEquation: () => {},
    blendEquationSeparate: () => {},
    depthMask: () => {},
    drawArrays: () => reached.push(`${program}@${target}`),
    drawElements: () => reached.push(`${program}@${target}`),
  };
  const programs = Object.fromEntries(["a", "b", "c"].map((name) => [name, { name }]));
  const draw = (name: string, fb: { name: string } | null = null) => {
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.useProgram(programs[name]);
    gl.drawElements();
  };
  return { gl: gl as unknown as WebGL2RenderingContext, reached, draw };
}

describe("shader gate", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("lets one new program draw to the canvas per task, again only after a pause, and asks for the frames it left out", async () => {
    expect(PROGRAMS_PER_TASK).toBe(1);
    const { gl, reached, draw } = recordingContext();
    const gate = shaderGateFor(gl);
    const skips = vi.fn();
    gate.setOnSkip(skips);
    const frame = () => ["a", "b", "a", "c"].forEach((p) => draw(p));
    frame();
    expect(reached).toEqual(["a@canvas", "a@canvas"]);
    expect(skips).toHaveBeenCalled();
    // The next task, still inside the pause: nothing new.
    await vi.advanceTimersByTimeAsync(1);
    reached.length = 0;
    frame();
    expect(reached).toEqual(["a@canvas", "a@canvas"]);
    await vi.advanceTimersByTimeAsync(50);
    reached.length = 0;
    frame();
    expect(reached).toEqual(["a@canvas", "b@canvas", "a@canvas"]);
    await vi.advanceTimersByTimeAsync(50);
    reached.length = 0;
    skips.mockClear();
    frame();
    expect(reached).toEqual(["a@canvas", "b@canvas", "a@canvas", "c@canvas"]);
    expect(skips).not.toHaveBeenCalled();
    expect(gate.firstDraws).toBe(3);
  });

  it("leaves a render target's draws alone outside a warm-up, and draws a read-back whole", async () => {
    const { gl, reached, draw } = recordingContext();
    const gate = shaderGateFor(gl);
    const target = { name: "target" };
    draw("a", target);
    draw("b", target);
    expect(reached).toEqual(["a@target", "b@target"]);
    reached.length = 0;
    gate.whole(() => ["c", "a"].forEach((p) => draw(p)));
    expect(reached).toEqual(["c@canvas", "a@canvas"]);
  });

  it("runs a warm-up once per task until a run leaves nothing out", async () => {
    const { gl, reached, draw } = recordingContext();
    const gate = shaderGateFor(gl);
    const target = { name: "target" };
    const job = vi.fn(() => ["a", "b", "c"].forEach((p) => draw(p, target)));
    const run = gate.warm(job);
    let done = false;
    void run.done.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1000);
    expect(done).toBe(true);
    // One new program per run; the third compiles the last and goes through whole.
    expect(job).toHaveBeenCalledTimes(3);
    expect(reached).toEqual(["a@target", "a@target", "b@target", "a@target", "b@target", "c@target"]);
    // A cancelled warm-up runs no more.
    const later = vi.fn();
    const cancelled = gate.warm(later);
    cancelled.cancel();
    await vi.advanceTimersByTimeAsync(1000);
    expect(later).not.toHaveBeenCalled();
  });
});
