// The console's entry: the start-up screen draws before any large module loads (the UI runtime
// included); the bridge, the bootstrap and the workbench arrive as chunks of their own.
import { showStartupScreen, type StartupView } from "../../components/layout/startupScreen";
import { setTextLocale } from "../../components/layout/shellText";
import { resolveTheme, storedStartupLook } from "./shellSettings";
import { applyKitTheme, prefersDark } from "./themeRoot";
import { runConsoleStart, type BootstrapModule, type BridgeModule } from "./consoleStart";
import { afterFrames, startupRecorder } from "./startupMetrics";

startupRecorder.startStallProbe();
const element = document.getElementById("root");
if (element) {
  startupRecorder.mark("entryEvaluatedMs");
  // The start-up screen, and a failed start above all, speaks the operator's language in the
  // operator's theme.
  const look = storedStartupLook();
  setTextLocale(look.locale);
  applyKitTheme(resolveTheme(look.themeMode === "dark" || look.themeMode === "light" ? look.themeMode : "auto", prefersDark()));
  const show = (view: StartupView) => showStartupScreen(element, view);
  window.__VANTOR_STARTUP_PHASES__ = ["runtime"];
  show({ phase: "runtime", failed: false });
  void afterFrames(2).then(() => startupRecorder.mark("startupShellFrameMs"));

  type WorkbenchModule = typeof import("../../components/layout/mountWorkbench");
  void runConsoleStart<WorkbenchModule>(
    {
      show,
      render: (workbench) => workbench.mountWorkbench(element),
    },
    {
      bridge: async (): Promise<BridgeModule> => {
        const bridges = await import("../bridge/desktopBridge");
        return {
          createDesktopBridge: bridges.createDesktopBridge,
          isAccessRefused: (error) => error instanceof bridges.GatewayAccessRefusedError,
        };
      },
      bootstrap: (): Promise<BootstrapModule> => import("./shellBootstrap"),
      workbench: () => import("../../components/layout/mountWorkbench"),
      styles: () => [import("../../styles/console.css"), import("../../components/layout/workbench.scss"), import("../../styles/fonts.css")],
      fonts: async (stylesLoaded) => {
        await stylesLoaded;
        const { loadCriticalFonts } = await import("./texts/fonts");
        if (!(await loadCriticalFonts())) throw new Error("critical fonts did not load");
      },
    },
  );
}
