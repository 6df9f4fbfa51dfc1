// The console's start-up: the start-up screen at once, then the bridge, bootstrap and workbench
// chunks, the style sheets and the fonts in parallel; the bridge, the preferences and the first
// snapshot; then the workbench and one readiness report to the desktop host. Any failure
// before the render ends on the failed screen, which only a reload leaves.

import type { DesktopBridge } from "../bridge/desktopBridge";
import type { StartupView } from "../../components/layout/startupScreen";
import { afterFrames, startupRecorder, yieldOnce, type StartupRecorder } from "./startupMetrics";

export type BridgeKind = "host" | "gateway" | "fixture";

declare global {
  interface Window {
    // The kind of bridge the page chose (the demo banner and the update panel read it); in test
    // builds also the bridge itself, the video module and the gateway bridge's module (a bridge
    // of the test's own making), for the programs that drive the page.
    __VANTOR_CONSOLE__?: ConsoleHandle;
    __VANTOR_STARTUP_PHASES__?: string[];
  }
}

export interface ConsoleHandle {
  kind: BridgeKind;
  bridge?: DesktopBridge;
  video?: () => Promise<typeof import("../../components/workspaces/video")>;
  gateway?: () => Promise<typeof import("../bridge/gateway/gatewayBridge")>;
}

const TEST_HOOKS = import.meta.env.DEV || import.meta.env.VITE_CONSOLE_TEST_HOOKS === "1";

// A page built for operators keeps no way to every back-end operation on `window`: any script
// that reached the page would get the bridge with it.
export function consoleHandle(bridge: DesktopBridge, kind: BridgeKind, testHooks = TEST_HOOKS): ConsoleHandle {
  if (!testHooks) return { kind };
  return { kind, bridge, video: () => import("../../components/workspaces/video"), gateway: () => import("../bridge/gateway/gatewayBridge") };
}

function showing<W>(surface: StartupSurface<W>): (view: StartupView) => void {
  return (view) => {
    if (typeof window !== "undefined") {
      const seen = (window.__VANTOR_STARTUP_PHASES__ ??= []);
      const entry = view.failed ? `${view.phase}:failed` : view.phase;
      if (seen[seen.length - 1] !== entry) seen.push(entry);
    }
    surface.show(view);
  };
}

export interface BridgeModule {
  createDesktopBridge(): Promise<DesktopBridge>;
  isAccessRefused(error: unknown): boolean;
}

export interface BootstrapModule {
  installErrorReports(bridge: DesktopBridge): void;
  bootstrapShell(bridge: DesktopBridge): Promise<void>;
  startDeferredShellServices(bridge: DesktopBridge): Promise<void>;
  bridgeKind(bridge: DesktopBridge): Promise<BridgeKind>;
}

export interface StartupLoads<Workbench> {
  bridge(): Promise<BridgeModule>;
  bootstrap(): Promise<BootstrapModule>;
  workbench(): Promise<Workbench>;
  styles(): Promise<unknown>[];
  fonts(stylesLoaded: Promise<unknown>): Promise<unknown>;
}

export interface StartupSurface<Workbench> {
  show(view: StartupView): void;
  // Renders the workbench synchronously.
  render(workbench: Workbench): void;
}

export interface StartupHost {
  isNative(): boolean;
  reportStartupReady(metrics: unknown): Promise<unknown>;
}

function hostReport(): StartupHost {
  return {
    isNative: () => typeof window !== "undefined" && typeof window.vantorHost === "object" && window.vantorHost !== null,
    reportStartupReady: (metrics) => window.vantorHost!.invoke("report_startup_ready", { metrics }),
  };
}

export interface StartupOutcome {
  ok: boolean;
  bridge?: DesktopBridge;
}

export async function runConsoleStart<Workbench>(
  surface: StartupSurface<Workbench>,
  loads: StartupLoads<Workbench>,
  options: { recorder?: StartupRecorder; host?: StartupHost; frames?: (n: number) => Promise<void> } = {},
): Promise<StartupOutcome> {
  const recorder = options.recorder ?? startupRecorder;
  const host = options.host ?? hostReport();
  const frames = options.frames ?? afterFrames;
  const show = showing(surface);
  let bridgeModule: BridgeModule | null = null;
  let phase: StartupView["phase"] = "bridge";
  try {
    show({ phase, failed: false });
    const bridgeLoad = loads.bridge();
    const bootstrapLoad = loads.bootstrap();
    const workbenchLoad = loads.workbench();
    const styleLoads = loads.styles();
    const stylesLoaded = Promise.all(styleLoads);
    const fontsLoaded = loads.fonts(stylesLoaded).catch((error: unknown) => {
      console.error("Application font loading failed", error);
    });
    // Nothing waits on these before their turn; an early failure must not go unhandled.
    for (const load of [workbenchLoad, stylesLoaded, fontsLoaded]) load.catch(() => {});

    await yieldOnce();
    const [bridges, bootstrap] = await Promise.all([bridgeLoad, bootstrapLoad]);
    bridgeModule = bridges;

    const bridge = await bridges.createDesktopBridge();
    bootstrap.installErrorReports(bridge);
    recorder.mark("bridgeReadyMs");
    phase = "settings";
    show({ phase, failed: false });

    await bootstrap.bootstrapShell(bridge);
    recorder.mark("criticalBootstrapReadyMs");
    // The video module loads on demand: live tiles are mounted by the media pages and the tests.
    window.__VANTOR_CONSOLE__ = consoleHandle(bridge, await bootstrap.bridgeKind(bridge));

    bootstrap.startDeferredShellServices(bridge).then(
      () => recorder.mark("deferredServicesReadyMs"),
      (error: unknown) => console.error("Deferred desktop services failed to start", error),
    );

    phase = "interface";
    show({ phase, failed: false });
    await yieldOnce();
    const [workbench] = await Promise.all([workbenchLoad, stylesLoaded]);

    await yieldOnce();
    surface.render(workbench);
    recorder.mark("renderRequestedMs");
    await frames(2);
    recorder.mark("firstFrameMs");

    recorder.mark("modeSelectionReadyMs");
    recorder.stopStallProbe();
    if (host.isNative()) {
      try {
        await host.reportStartupReady(recorder.report());
      } catch (error) {
        console.error("Failed to report native startup readiness", error);
      }
    }
    return { ok: true, bridge };
  } catch (error) {
    console.error("Application startup failed", error);
    const refused = bridgeModule?.isAccessRefused(error) === true;
    show({
      phase: "interface",
      failed: true,
      accessRefused: refused,
      detail: error instanceof Error ? error.message : String(error),
    });
    return { ok: false };
  }
}
