// The console's start-up until the workbench lands: pick the bridge, install error reports,
// read the preferences and host information. A gateway that refuses this page is a failure
// the operator sees, never a silent switch to the fixture.

import { GatewayAccessRefusedError, createDesktopBridge, setDesktopBridge, type DesktopBridge } from "../bridge/desktopBridge";
import type { StartState, BridgeKind } from "../../components/layout/StartPage";
import { installFrontendDiagnostics } from "./frontendDiagnostics";
import { shellStore } from "./store/shellStore";
import { startShellStore } from "./store/startShell";

declare global {
  interface Window {
    // For tests and field diagnosis: the bridge the page chose.
    __VANTOR_CONSOLE__?: { bridge: DesktopBridge; kind: BridgeKind };
  }
}

function kindOf(bridge: DesktopBridge, gatewayRunning: boolean): BridgeKind {
  if (bridge.isNative()) return "host";
  return gatewayRunning ? "gateway" : "fixture";
}

export async function startConsole(create: () => Promise<DesktopBridge> = createDesktopBridge): Promise<StartState> {
  let bridge: DesktopBridge;
  try {
    bridge = await create();
  } catch (error) {
    console.error("Application startup failed", error);
    const refused = error instanceof GatewayAccessRefusedError;
    return { phase: "failed", refused, failure: error instanceof Error ? error.message : String(error) };
  }
  setDesktopBridge(bridge);
  installFrontendDiagnostics(bridge);
  try {
    const [settings, hostInfo, status] = await Promise.all([
      bridge.loadSettings(),
      bridge.getHostInfo(),
      bridge.getGatewayStatus().catch(() => null),
    ]);
    const kind = kindOf(bridge, !bridge.isNative() && status?.running === true);
    window.__VANTOR_CONSOLE__ = { bridge, kind };
    startShellStore(shellStore, () => bridge, settings, hostInfo);
    if (bridge.isNative()) {
      window.vantorHost?.invoke("report_startup_ready", {}).catch((e: unknown) => {
        console.error("Failed to report native startup readiness", e);
      });
    }
    return { phase: "running", bridgeKind: kind, settings, hostInfo, gatewayPort: status?.port };
  } catch (error) {
    console.error("Application startup failed", error);
    return { phase: "failed", failure: error instanceof Error ? error.message : String(error) };
  }
}
