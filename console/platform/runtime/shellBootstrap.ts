// What start-up fills before the workbench draws (preferences, host information, texts, the
// first monitor snapshot) and the services that run for the page's life once it is up: the
// pushed telemetry and visual intake, and the session heartbeat's sink.

import { setDesktopBridge, getDesktopBridge, type DesktopBridge, type Unsubscribe } from "../bridge/desktopBridge";
import { installFrontendDiagnostics } from "./frontendDiagnostics";
import { sessionLog } from "./sessionLog";
import { subscribeMonitorEvents, type MonitorEvents } from "./telemetryIntake";
import { createInPageFixture, fixtureScenario } from "../bridge/webFixture";
import { applyStoredLocale } from "./texts";
import { shellStore } from "./store/shellStore";
import { startShellStore, type ShellStart } from "./store/startShell";
import { liveVisualSampleRegistry } from "./store/visualRegistry";
import { restoreLiveSession } from "./store/connectionsSession";
import type { BridgeKind } from "./consoleStart";

let events: MonitorEvents | null = null;
let unsubscribers: Unsubscribe[] = [];
let started: ShellStart | null = null;

export function installErrorReports(bridge: DesktopBridge): void {
  installFrontendDiagnostics(bridge);
}

export async function bridgeKind(bridge: DesktopBridge): Promise<BridgeKind> {
  if (bridge.isNative()) return "host";
  const status = await bridge.getGatewayStatus().catch(() => null);
  return status?.running === true ? "gateway" : "fixture";
}

export async function bootstrapShell(bridge: DesktopBridge): Promise<void> {
  setDesktopBridge(bridge);
  const [settings, hostInfo] = await Promise.all([bridge.loadSettings(), bridge.getHostInfo()]);
  await applyStoredLocale(settings.locale);
  // The store applies the UI scale and theme and starts its coalesced preference saving.
  started?.stop();
  started = startShellStore(shellStore, getDesktopBridge, { ...settings, consoleExpanded: false }, hostInfo);
  // A fixture started in a developer scenario keeps its demo cards through empty snapshots.
  shellStore.setState({ developerScenario: fixtureScenario(bridge) });
  // An unreadable first snapshot fails start-up; an empty one (the monitor not started) does not.
  await shellStore.getState().refreshTessnetSnapshot();
  restoreLiveSession(shellStore);
}

export async function startDeferredShellServices(bridge: DesktopBridge): Promise<void> {
  // A second start replaces the first's subscriptions rather than doubling them.
  events?.stop();
  for (const stop of unsubscribers) stop();
  events = await subscribeMonitorEvents(shellStore, bridge);
  unsubscribers = [];
}

// Puts start-up back to its first state (tests, and a page that restarts its console).
export function resetShellBootstrap(): void {
  for (const stop of unsubscribers) stop();
  unsubscribers = [];
  events?.stop();
  events = null;
  started?.stop();
  started = null;
  liveVisualSampleRegistry.reset();
  sessionLog.stopSessionHeartbeat();
  setDesktopBridge(createInPageFixture());
}
