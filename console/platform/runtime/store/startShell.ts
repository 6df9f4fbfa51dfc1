// The store's share of start-up: the loaded preferences and host information go in, the page
// takes the UI scale, theme and language, and the coalesced saving starts. The monitor's pushed events
// come in through the start-up's telemetry intake.

import type { DesktopBridge } from "../../bridge/desktopBridge";
import type { HostInfo } from "../../bridge/records";
import { applyUiScale, rememberStartupLook, resolveTheme, type AppShellSettings } from "../shellSettings";
import { applyKitTheme, prefersDark } from "../themeRoot";
import { applySettingsToStore, ShellSettingsPersistence, type PersistenceOptions } from "./preferences";
import type { ShellStore } from "./shellStore";
import { followStationLink } from "./stationLinkNotice";
import { changeLocale } from "../texts";

declare global {
  interface Window {
    // For tests and field diagnosis: the store and its saving.
    __VANTOR_SHELL__?: { store: ShellStore; persistence: ShellSettingsPersistence };
  }
}

// With theme "auto" the page follows the system's colour scheme as it changes, not only as it
// was when the page loaded.
export function followSystemColourScheme(store: ShellStore): () => void {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return () => undefined;
  let query: MediaQueryList;
  try {
    query = window.matchMedia("(prefers-color-scheme: dark)");
  } catch {
    return () => undefined;
  }
  const onChange = (event: MediaQueryListEvent) => {
    const state = store.getState();
    if (state.themeMode === "auto") state.syncResolvedTheme(resolveTheme("auto", event.matches));
  };
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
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
  // From here on the page, the rest of its start-up screen included, is in the chosen theme,
  // and the next start draws its start-up screen in it before any setting arrives.
  applyKitTheme(store.getState().resolvedTheme);
  rememberStartupLook(state);
  const persistence = new ShellSettingsPersistence(store, bridge, settings, options);
  const offSaving = persistence.start();
  // The page follows later changes of scale, theme and language (whoever set the preference).
  const offEffects = store.subscribe((next, previous) => {
    if (next.locale !== previous.locale) void changeLocale(next.locale);
    if (next.resolvedTheme !== previous.resolvedTheme) applyKitTheme(next.resolvedTheme);
    if (next.locale !== previous.locale || next.themeMode !== previous.themeMode) rememberStartupLook(next);
    if (next.uiScalePercent !== previous.uiScalePercent) applyUiScale(next.uiScalePercent);
    if (next.themeMode !== previous.themeMode) next.syncResolvedTheme(resolveTheme(next.themeMode, prefersDark()));
  });
  const offScheme = followSystemColourScheme(store);
  const offStation = followStationLink(store);
  if (typeof window !== "undefined") window.__VANTOR_SHELL__ = { store, persistence };
  const started: ShellStart = {
    persistence,
    stop: () => {
      persistence.flush();
      offEffects();
      offScheme();
      offStation();
      offSaving();
      if (running === started) running = null;
    },
  };
  running = started;
  return started;
}
