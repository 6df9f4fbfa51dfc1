// The start-up sequence with its loads replaced by in-test modules: phase order, marks, one
// report to the desktop host, and the failed screen.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { consoleHandle, runConsoleStart, type BootstrapModule, type BridgeModule, type StartupLoads } from "../../platform/runtime/consoleStart";
import { StartupRecorder } from "../../platform/runtime/startupMetrics";
import type { StartupView } from "../../components/layout/startupScreen";
import { GatewayAccessRefusedError, type DesktopBridge } from "../../platform/bridge/desktopBridge";
import { createInPageFixture } from "../../platform/bridge/webFixture";

function setup(overrides: { bridge?: () => Promise<DesktopBridge>; bootstrap?: () => Promise<void>; native?: boolean } = {}) {
  const views: StartupView[] = [];
  const rendered: string[] = [];
  const reports: unknown[] = [];
  let now = 0;
  const recorder = new StartupRecorder({ now: () => (now += 1), timeOrigin: () => 1000 });
  const bridgeModule: BridgeModule = {
    createDesktopBridge: overrides.bridge ?? (async () => createInPageFixture()),
    isAccessRefused: (e) => e instanceof GatewayAccessRefusedError,
  };
  const bootstrapModule: BootstrapModule = {
    installErrorReports: () => {},
    bootstrapShell: overrides.bootstrap ?? (async () => {}),
    startDeferredShellServices: async () => {},
    bridgeKind: async () => "fixture",
  };
  const loads: StartupLoads<string> = {
    bridge: async () => bridgeModule,
    bootstrap: async () => bootstrapModule,
    workbench: async () => "workbench",
    styles: () => [Promise.resolve(), Promise.resolve()],
    fonts: async () => {},
  };
  const run = () =>
    runConsoleStart({ show: (v) => views.push(v), render: (w) => rendered.push(w) }, loads, {
      recorder,
      host: { isNative: () => overrides.native ?? false, reportStartupReady: async (m) => void reports.push(m) },
      frames: async () => {},
    });
  return { views, rendered, reports, recorder, run };
}

describe("console start-up", () => {
  beforeEach(() => {
    window.__VANTOR_STARTUP_PHASES__ = ["runtime"];
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("goes through bridge, settings and interface, renders once and reports once to the desktop host", async () => {
    const s = setup({ native: true });
    expect((await s.run()).ok).toBe(true);
    expect(s.views.map((v) => [v.phase, v.failed])).toEqual([
      ["bridge", false],
      ["settings", false],
      ["interface", false],
    ]);
    expect(window.__VANTOR_STARTUP_PHASES__).toEqual(["runtime", "bridge", "settings", "interface"]);
    expect(s.rendered).toEqual(["workbench"]);
    expect(s.reports).toHaveLength(1);
    const report = s.reports[0] as Record<string, unknown>;
    for (const key of ["bridgeReadyMs", "criticalBootstrapReadyMs", "renderRequestedMs", "firstFrameMs", "modeSelectionReadyMs", "maxMainThreadStallMs", "nativeReadyAtEpochMs"]) {
      expect(typeof report[key]).toBe("number");
    }
    expect(report).toMatchObject({ trace: [], resourceTimings: [], longTasks: [] });
  });

  it("in a browser sends no report", async () => {
    const s = setup({ native: false });
    await s.run();
    expect(s.reports).toEqual([]);
  });

  it.each<[string, Parameters<typeof setup>[0], boolean]>([
    ["an unreadable first snapshot", { bootstrap: async () => Promise.reject(new Error("snapshot unavailable")) }, false],
    ["a refused gateway", { bridge: async () => Promise.reject(new GatewayAccessRefusedError(401, "Unauthorized")) }, true],
  ])("%s ends on the failed screen in phase interface", async (_name, overrides, refused) => {
    const s = setup(overrides);
    expect((await s.run()).ok).toBe(false);
    const last = s.views[s.views.length - 1];
    expect(last).toMatchObject({ phase: "interface", failed: true, accessRefused: refused });
    expect(s.rendered).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("Application startup failed", expect.anything());
  });
});

describe("the page's handle on window", () => {
  it.each([
    { name: "a build for operators keeps only the bridge's kind", hooks: false, keys: ["kind"] },
    { name: "a test build keeps the bridge, the video and the gateway modules for the programs driving it", hooks: true, keys: ["bridge", "gateway", "kind", "video"] },
  ])("$name", ({ hooks, keys }) => {
    const bridge = createInPageFixture({ scenario: null });
    const handle = consoleHandle(bridge, "gateway", hooks);
    expect(Object.keys(handle).sort()).toEqual(keys);
    expect(handle.kind).toBe("gateway");
    if (hooks) expect(handle.bridge).toBe(bridge);
  });
});
