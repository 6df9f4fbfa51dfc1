// The store's share of start-up: the loaded preferences and host information go in, the page
// takes the UI scale and theme, and the coalesced saving starts. Also the hook-up of the
// monitor's pushed events: telemetry through the 50 ms batcher, visual samples directly.

import type { DesktopBridge, Unsubscribe } from "../../bridge/desktopBridge";
import type { HostInfo, TessnetTelemetrySnapshotEvent } from "../../bridge/records";
import { applyUiScale, resolveTheme, type AppShellSettings } from "../shellSettings";
import { applySettingsToStore, ShellSettingsPersistence, type PersistenceOptions } from "./preferences";
import type { ShellStore } from "./shellStore";
import { TelemetryBatcher, type BatchTimer } from "./telemetryBatcher";

declare global {
  interface Window {
    // For tests and field diagnosis: the store and its saving.
    __VANTOR_SHELL__?: { store: ShellStore; persistence: ShellSettingsPersistence };
  }
}

function prefersDark(): boolean | null {
  try {
    if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
    return window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return null;
  }
}

export interface ShellStart {
  persistence: ShellSettingsPersistence;
  stop(): void;
}

// A second start (a remounted page) replaces the first, so that one subscription saves.
let running: ShellStart | null = null;

export function startShellStore(store: ShellStore, bridge: () => DesktopBridge, settings: AppShellSettings, hostInfo: HostInfo, options: PersistenceOptions = {}): ShellStart {
  running?.stop();
  applySettingsToStore(store, settings, hostInfo);
  const state = store.getState();
  applyUiScale(state.uiScalePercent);
  state.syncResolvedTheme(resolveTheme(state.themeMode, prefersDark()));
  const persistence = new ShellSettingsPersistence(store, bridge, settings, options);
  const offSaving = persistence.start();
  // The page follows later changes of scale and theme.
  const offEffects = store.subscribe((next, previous) => {
    if (next.uiScalePercent !== previous.uiScalePercent) applyUiScale(next.uiScalePercent);
    if (next.themeMode !== previous.themeMode) next.syncResolvedTheme(resolveTheme(next.themeMode, prefersDark()));
  });
  if (typeof window !== "undefined") window.__VANTOR_SHELL__ = { store, persistence };
  const started: ShellStart = {
    persistence,
    stop: () => {
      persistence.flush();
      offEffects();
      offSaving();
      if (running === started) running = null;
    },
  };
  running = started;
  return started;
}

// Telemetry and visual samples into the store. A telemetry event for a connection or vehicle
// the store does not know, or from another session, asks for one snapshot refresh.
export async function connectMonitorEvents(store: ShellStore, bridge: DesktopBridge, timer?: BatchTimer): Promise<Unsubscribe> {
  const batcher = new TelemetryBatcher((updates) => store.getState().applyTessnetTelemetryBatch(updates), timer);
  const unknown = (event: TessnetTelemetrySnapshotEvent): boolean => {
    const monitor = store.getState().tessnetMonitor;
    const connection = monitor.connectionsById[event.connectionId];
    if (!connection) return true;
    if (event.vehicleKey && !monitor.vehiclesById[event.vehicleKey]) return true;
    return typeof event.sessionId === "number" && typeof connection.sessionId === "number" && event.sessionId !== connection.sessionId;
  };
  const offTelemetry = await bridge.onTelemetrySnapshot((event) => {
    if (!event || typeof event !== "object") return;
    if (store.getState().tessnetMonitor.snapshot && unknown(event)) void store.getState().refreshTessnetSnapshot().catch(() => null);
    batcher.push(event);
  });
  const offVisual = await bridge.onVisualSample((event) => {
    if (event && typeof event === "object") store.getState().applyTessnetVisualSample(event);
  });
  return () => {
    offTelemetry();
    offVisual();
    batcher.dispose();
  };
}
