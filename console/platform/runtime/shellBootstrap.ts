// What start-up fills before the workbench draws (preferences, host information, the first
// monitor snapshot) and the services that run for the page's life once it is up: the pushed
// telemetry and visual intake and the session log.

import { setDesktopBridge, type DesktopBridge } from "../bridge/desktopBridge";
import type { HostInfo, JsonValue, TessnetMonitorSnapshot, TessnetVisualSampleEvent } from "../bridge/records";
import { installFrontendDiagnostics } from "./frontendDiagnostics";
import { sessionLog } from "./sessionLog";
import type { AppShellSettings } from "./shellSettings";
import { TelemetryIntake, type TelemetryUpdate } from "./telemetryIntake";
import { createInPageFixture } from "../bridge/webFixture";
import { setTextLocale } from "../../components/layout/shellText";
import type { BridgeKind } from "./consoleStart";
import { shellTarget as storeTarget } from "./store/connectionsOps";

export { TELEMETRY_BATCH_INTERVAL_MS, mergeTelemetryUpdates } from "./telemetryIntake";

// The part of the store start-up writes to and the intake feeds.
export interface ShellTarget {
  applyStartup(settings: AppShellSettings, hostInfo: HostInfo): void;
  snapshot(): TessnetMonitorSnapshot | null;
  refreshTessnetMonitorSnapshot(): Promise<TessnetMonitorSnapshot | null>;
  applyTessnetTelemetryBatch(updates: TelemetryUpdate[]): void;
  applyTessnetVisualSample(event: TessnetVisualSampleEvent): void;
  startPreferenceSaving(bridge: DesktopBridge): () => void;
}

let target: ShellTarget | null = null;
let intake: TelemetryIntake | null = null;
let unsubscribers: (() => void)[] = [];


export function setShellTarget(next: ShellTarget): void {
  target = next;
}

function shellTarget(): ShellTarget {
  target ??= storeTarget;
  return target;
}

export const UI_SCALE_BASE_PX = 16;

export function applyUiScale(percent: number): void {
  if (typeof document === "undefined") return;
  document.documentElement.style.fontSize = `${(UI_SCALE_BASE_PX * percent) / 100}px`;
}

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
  applyUiScale(settings.uiScalePercent);
  setTextLocale(settings.locale);
  const store = shellTarget();
  store.applyStartup(settings, hostInfo);
  // An unreadable first snapshot fails start-up: the workbench would draw on nothing.
  const snapshot = await store.refreshTessnetMonitorSnapshot();
  if (snapshot === null || typeof snapshot !== "object") throw new Error("monitor snapshot unavailable");
}

export async function startDeferredShellServices(bridge: DesktopBridge): Promise<void> {
  const store = shellTarget();
  intake?.reset();
  intake = new TelemetryIntake(store);
  const live = intake;
  unsubscribers = await Promise.all([
    bridge.onTelemetrySnapshot((event) => live.accept(event)),
    bridge.onVisualSample((event) => store.applyTessnetVisualSample(event)),
    bridge.onVehicleAlert((_alert: JsonValue) => {}),
  ]);
  unsubscribers.push(store.startPreferenceSaving(bridge));
}

// Puts start-up back to its first state (tests, and a page that restarts its console).
export function resetShellBootstrap(): void {
  for (const stop of unsubscribers) stop();
  unsubscribers = [];
  intake?.reset();
  intake = null;
  sessionLog.stopSessionHeartbeat();
  setDesktopBridge(createInPageFixture());
}
