// The in-page fixture: the bridge of last resort and the browser-side half of the gateway
// bridge. It keeps one simulated monitor snapshot and answers every method with a well-formed
// record, so the console can be opened and exercised with no back end at all.
//
// One file per area of the bridges' method tables, in fixture/: the simulated monitor they
// share (monitor), host and updater (hostArea), the monitor's session, commands and requests
// (sessionArea), endpoint management (endpointArea), shell and media (mediaArea), Bluetooth
// (bleArea).

import type { DesktopBridge } from "./bridgeContract";
import type { JsonObject } from "./records";
import { asObject, createSimulatedMonitor } from "./fixture/monitor";
import { hostArea } from "./fixture/hostArea";
import { sessionArea } from "./fixture/sessionArea";
import { endpointArea } from "./fixture/endpointArea";
import { mediaArea } from "./fixture/mediaArea";
import { bleArea } from "./fixture/bleArea";

export type DeveloperScenario = "single-uav-demo" | "media-workbench-demo";
export const DEVELOPER_SCENARIOS: readonly DeveloperScenario[] = ["single-uav-demo", "media-workbench-demo"];

export interface FixtureOverrides {
  discoveredDevices?: JsonObject[];
  scenario?: DeveloperScenario | null;
}

export function activeScenario(): DeveloperScenario | null {
  if (!import.meta.env.DEV || typeof window === "undefined") return null;
  let named: string | null = null;
  try {
    named =
      new URLSearchParams(window.location.search).get("gcsScenario") ??
      import.meta.env.VITE_GCS_SCENARIO ??
      window.localStorage.getItem("vantor-gcs-dev-scenario");
  } catch {
    named = null;
  }
  return DEVELOPER_SCENARIOS.includes(named as DeveloperScenario) ? (named as DeveloperScenario) : null;
}

// The scenario each fixture runs, for the store's developer scenario at start-up.
const fixtureScenarios = new WeakMap<DesktopBridge, DeveloperScenario>();

export function fixtureScenario(bridge: DesktopBridge): DeveloperScenario | null {
  return fixtureScenarios.get(bridge) ?? null;
}

export function createInPageFixture(overrides: FixtureOverrides = {}): DesktopBridge {
  const scenario = overrides.scenario === undefined ? activeScenario() : overrides.scenario;
  const m = createSimulatedMonitor(overrides.discoveredDevices);

  const bridge: DesktopBridge = {
    isNative: () => false,
    ...hostArea(),
    ...sessionArea(m),
    ...endpointArea(m),
    ...mediaArea(scenario === "media-workbench-demo"),
    ...bleArea(),

    onTelemetrySnapshot: async () => () => {},
    onVisualSample: async () => () => {},
    onVehicleAlert: async () => () => {},
    onBleEvent: async () => () => {},
  };

  if (scenario === "single-uav-demo" || scenario === "media-workbench-demo") {
    // A demo starts with one vehicle connected and attached, as an operator would leave it.
    m.snapshot = m.build(true, { sessionState: "WAITING_SELECTION", lastNote: "Runtime 已启动" });
    const connected = m.connectWith(null, "已连接 TessNet 对端");
    const key = connected.selectedVehicleKey as string;
    m.updateVehicle(key, (v) => ({ ...v, descriptor: { ...asObject(v.descriptor), attached: true }, capabilities: { ...asObject(v.capabilities), camera: true, media: true, liveView: scenario === "media-workbench-demo" } }));
  }

  if (scenario) fixtureScenarios.set(bridge, scenario);
  return bridge;
}
