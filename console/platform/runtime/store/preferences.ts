// The preferences record between the store and its storage: read into the store at start-up,
// built back from the store on every change, and saved coalesced. Saving every change at once
// let an older save land last, and each save reconfigured the gateway; here a burst of changes
// (a slider dragged) writes once, 300 ms after the last change, one save at a time, the
// newest record winning, and a pending save goes out when the page hides.

import type { DesktopBridge } from "../../bridge/desktopBridge";
import type { HostInfo } from "../../bridge/records";
import { reportFrontendBridgeFailure } from "../frontendDiagnostics";
import { DEFAULT_SCENE_LAYERS, loadAppShellSettings, loadDemoDisplay, settingsDiffer, type AppShellSettings } from "../shellSettings";
import type { ShellStore } from "./shellStore";
import type { ShellData, ShellState } from "./types";

export const SAVE_QUIET_MS = 300;

// The record the store stands for; the view keys pass the load rules once more, so a
// "persist" error time-out (0) is saved as 10000.
export function settingsFromStore(state: ShellData, lastPersisted: AppShellSettings | null): AppShellSettings {
  const budget = state.pointCloudRenderBudget;
  const layers = state.sceneLayerVisibility;
  const raw: Record<string, unknown> = {
    locale: state.locale,
    themeMode: state.themeMode,
    uiScalePercent: state.uiScalePercent,
    consoleExpanded: state.consoleExpanded,
    terminalEnabled: state.terminalEnabled,
    onboardHealthChartEnabled: state.onboardHealthChartEnabled,
    bandwidthUnit: state.bandwidthUnit,
    mediaLibraryExpanded: lastPersisted ? lastPersisted.mediaLibraryExpanded : true,
    statusRailVisible: state.statusRailVisible,
    statusRailCollapsible: state.statusRailCollapsible,
    notificationOverlayEnabled: state.notificationOverlayEnabled,
    notificationSuccessDismissMs: state.notificationSuccessDismissMs,
    notificationWarningDismissMs: state.notificationWarningDismissMs,
    notificationErrorDismissMs: state.notificationErrorDismissMs,
    consoleLogLimit: state.consoleLogLimit,
    poseHudVisible: state.poseHudVisible,
    viewCubeVisible: state.viewCubeVisible,
    lidarInfoCardVisible: state.lidarInfoCardVisible,
    followCameraOnSelect: state.followCameraOnSelect,
    autoExpandConsoleOnError: state.autoExpandConsoleOnError,
    consoleShowMilliseconds: state.consoleShowMilliseconds,
    speedUnit: state.speedUnit,
    poseFractionDigits: state.poseFractionDigits,
    sceneLayers: {
      referenceBase: layers.referenceBase,
      vehicleFleet: layers.vehicleFleet,
      visualMarkers: layers.visualMarkers,
      visualPointCloud: layers.visualPointCloud,
      pathTarget: layers.pathTarget,
      flightTrail: layers.flightTrail,
      gaussianSplat: layers.gaussianSplat,
    },
    pointCloudTargetPoints: budget.targetPoints,
    pointCloudRangeMinMillions: budget.rangeMinMillions,
    pointCloudRangeMaxMillions: budget.rangeMaxMillions,
    markerTextScalePercent: state.markerTextScalePercent,
    markerTextVerticalOffsetCm: state.markerTextVerticalOffsetCm,
    glassMode: state.glassMode,
    glassStrength: state.glassStrength,
    glassStrengths: state.glassStrengths,
    lastSettingsSection: state.lastSettingsSection,
    gatewayAllowLan: state.gatewayAllowLan,
    gatewayPort: state.gatewayPort,
    endpointLabels: state.endpointLabels,
    entityLabels: state.entityLabels,
  };
  if (state.demoDisplay) raw.demoDisplay = state.demoDisplay;
  return loadAppShellSettings(raw);
}

// Start-up step 4: the loaded record and the host information into the store.
export function applySettingsToStore(store: ShellStore, settings: AppShellSettings, hostInfo: HostInfo): void {
  const record = loadAppShellSettings(settings);
  const state = store.getState();
  const stored = settings as Partial<AppShellSettings>;
  store.setState({
    locale: record.locale,
    themeMode: record.themeMode,
    uiScalePercent: record.uiScalePercent,
    // The console always starts collapsed, whatever was stored.
    consoleExpanded: false,
    terminalEnabled: record.terminalEnabled,
    onboardHealthChartEnabled: record.onboardHealthChartEnabled,
    bandwidthUnit: record.bandwidthUnit,
    statusRailVisible: record.statusRailVisible,
    statusRailCollapsible: record.statusRailCollapsible,
    notificationOverlayEnabled: record.notificationOverlayEnabled,
    notificationSuccessDismissMs: record.notificationSuccessDismissMs,
    notificationWarningDismissMs: record.notificationWarningDismissMs,
    notificationErrorDismissMs: record.notificationErrorDismissMs,
    consoleLogLimit: record.consoleLogLimit,
    logs: state.logs.length > record.consoleLogLimit ? state.logs.slice(0, record.consoleLogLimit) : state.logs,
    poseHudVisible: record.poseHudVisible,
    viewCubeVisible: record.viewCubeVisible,
    lidarInfoCardVisible: record.lidarInfoCardVisible,
    followCameraOnSelect: record.followCameraOnSelect,
    autoExpandConsoleOnError: false,
    consoleShowMilliseconds: record.consoleShowMilliseconds,
    speedUnit: record.speedUnit,
    poseFractionDigits: record.poseFractionDigits,
    markerTextScalePercent: record.markerTextScalePercent,
    markerTextVerticalOffsetCm: record.markerTextVerticalOffsetCm,
    glassMode: record.glassMode,
    glassStrength: record.glassStrength,
    glassStrengths: { ...record.glassStrengths },
    sceneLayerVisibility: { ...state.sceneLayerVisibility, ...DEFAULT_SCENE_LAYERS, ...record.sceneLayers },
    pointCloudRenderBudget: {
      ...state.pointCloudRenderBudget,
      targetPoints: record.pointCloudTargetPoints,
      rangeMinMillions: record.pointCloudRangeMinMillions,
      rangeMaxMillions: record.pointCloudRangeMaxMillions,
    },
    lastSettingsSection: record.lastSettingsSection,
    gatewayAllowLan: record.gatewayAllowLan,
    gatewayPort: record.gatewayPort,
    endpointLabels: { ...record.endpointLabels },
    entityLabels: { ...record.entityLabels },
    demoDisplay: stored.demoDisplay !== undefined && stored.demoDisplay !== null ? loadDemoDisplay(stored.demoDisplay) : null,
  });
  store.getState().setHostInfo(hostInfo);
}

export interface SaveTimer {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimer: SaveTimer = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface PersistenceOptions {
  timer?: SaveTimer;
  // Where "the page hides" is heard; the document by default.
  page?: Pick<Document, "addEventListener" | "removeEventListener" | "visibilityState"> | null;
  onSaveFailed?: (error: unknown) => void;
}

export class ShellSettingsPersistence {
  private lastPersisted: AppShellSettings;
  private pending: AppShellSettings | null = null;
  private handle: unknown = null;
  private inFlight: Promise<void> | null = null;
  private unsubscribe: (() => void) | null = null;
  private readonly timer: SaveTimer;
  private readonly page: PersistenceOptions["page"];
  private readonly onHide = () => {
    if (!this.page || this.page.visibilityState === "hidden") this.flush();
  };
  private readonly onPageHide = () => this.flush();

  constructor(
    private readonly store: ShellStore,
    private readonly bridge: () => DesktopBridge,
    loaded: AppShellSettings,
    private readonly options: PersistenceOptions = {},
  ) {
    this.timer = options.timer ?? realTimer;
    this.page = options.page === undefined ? (typeof document !== "undefined" ? document : null) : options.page;
    // Start-up step 5: the store's current record, with the loaded media-library flag.
    const base = settingsFromStore(store.getState(), null);
    this.lastPersisted = { ...base, mediaLibraryExpanded: loaded.mediaLibraryExpanded ?? true };
  }

  start(): () => void {
    if (this.unsubscribe) return this.unsubscribe;
    const off = this.store.subscribe((state: ShellState) => this.changed(state));
    this.page?.addEventListener("visibilitychange", this.onHide);
    this.page?.addEventListener("pagehide", this.onPageHide as EventListener);
    this.unsubscribe = () => {
      off();
      this.page?.removeEventListener("visibilitychange", this.onHide);
      this.page?.removeEventListener("pagehide", this.onPageHide as EventListener);
      if (this.handle !== null) this.timer.clear(this.handle);
      this.handle = null;
      this.unsubscribe = null;
    };
    return this.unsubscribe;
  }

  persisted(): AppShellSettings {
    return this.lastPersisted;
  }

  hasPendingSave(): boolean {
    return this.pending !== null || this.inFlight !== null;
  }

  private changed(state: ShellState): void {
    const record = settingsFromStore(state, this.lastPersisted);
    if (!settingsDiffer(record, this.lastPersisted)) return;
    this.lastPersisted = record;
    this.pending = record;
    if (this.handle !== null) this.timer.clear(this.handle);
    this.handle = this.timer.set(() => {
      this.handle = null;
      this.send();
    }, SAVE_QUIET_MS);
  }

  // Sends the pending record now (the page hides, or a caller wants it out).
  flush(): void {
    if (this.handle !== null) this.timer.clear(this.handle);
    this.handle = null;
    this.send();
  }

  // Resolves once nothing is pending or in flight; for callers that must see the save land.
  async settled(): Promise<void> {
    while (this.inFlight) await this.inFlight;
  }

  private send(): void {
    if (this.inFlight || !this.pending) return;
    const record = this.pending;
    this.pending = null;
    this.inFlight = (async () => {
      try {
        await this.bridge().saveSettings(record);
      } catch (error) {
        // Not retried and not rolled back: the next change saves the whole record again.
        if (this.options.onSaveFailed) this.options.onSaveFailed(error);
        else reportFrontendBridgeFailure(this.bridge(), "settings.save", error);
      } finally {
        this.inFlight = null;
      }
      // Changes that came while this save was out go next, unless their quiet time runs.
      if (this.pending && this.handle === null) this.send();
    })();
  }
}
