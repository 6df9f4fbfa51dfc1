// The one object through which the console reaches the rest of the system: the current
// instance, and the choice among the three implementations at start-up (their shared method
// set is bridgeContract.ts, re-exported here for the console's other parts).

import type { DesktopBridge } from "./bridgeContract";
import { GatewayAccessRefusedError } from "./bridgeContract";
import { createInPageFixture } from "./webFixture";

export * from "./bridgeContract";

let current: DesktopBridge = createInPageFixture();

export function getDesktopBridge(): DesktopBridge {
  return current;
}

export function setDesktopBridge(bridge: DesktopBridge): void {
  current = bridge;
}

function hostPresent(): boolean {
  return typeof window !== "undefined" && typeof window.vantorHost === "object" && window.vantorHost !== null;
}

function scenarioNamed(): boolean {
  if (!import.meta.env.DEV) return false;
  try {
    const query = new URLSearchParams(window.location.search).get("gcsScenario");
    if (query) return true;
    if (import.meta.env.VITE_GCS_SCENARIO) return true;
    return Boolean(window.localStorage.getItem("vantor-gcs-dev-scenario"));
  } catch {
    return false;
  }
}

export async function createDesktopBridge(): Promise<DesktopBridge> {
  if (hostPresent()) {
    const module = await import("./hostIpcBridge");
    return module.createHostIpcBridge();
  }
  if (scenarioNamed()) return createInPageFixture();
  let probe: "running" | "absent" | GatewayAccessRefusedError;
  let gateway: typeof import("./gateway/gatewayBridge");
  try {
    gateway = await import("./gateway/gatewayBridge");
    probe = await gateway.probeGatewayAccess();
  } catch {
    return createInPageFixture();
  }
  if (probe instanceof GatewayAccessRefusedError) throw probe;
  if (probe === "running") return gateway.createGatewayBridge();
  return createInPageFixture();
}
