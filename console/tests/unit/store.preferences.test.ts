import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import {
  defaultAppShellSettings,
  defaultDemoParameters,
  demoDisplayValue,
  demoInverseFactor,
  demoSmoothingStep,
  dismissPolicyOf,
  dismissSecondsShown,
  dismissValueForPolicy,
  dismissValueForSeconds,
  glassCssVariables,
  loadAppShellSettings,
  loadBrowserSettings,
  rootRemPx,
  SETTINGS_STORAGE_KEY,
  type AppShellSettings,
} from "../../platform/runtime/shellSettings";
import { applySettingsToStore, SAVE_QUIET_MS, settingsFromStore, ShellSettingsPersistence } from "../../platform/runtime/store/preferences";
import { testStore } from "./storeRecords";

const HOST = { platform: "web", appVersion: "web", configDir: null, logDir: null, isNative: false };

// A stored record read into a store and built back into the record it would save.
function throughStore(stored: Record<string, unknown>): AppShellSettings {
  const { store } = testStore();
  applySettingsToStore(store, loadAppShellSettings(stored), HOST);
  return settingsFromStore(store.getState(), null);
}

describe("preferences through the store", () => {
  it.each<[string, Record<string, unknown>, Partial<AppShellSettings>]>([
    ["ui scale 102", { uiScalePercent: 102 }, { uiScalePercent: 100 }],
    ["error time-out 0", { notificationErrorDismissMs: 0 }, { notificationErrorDismissMs: 10000 }],
    ["error time-out -5", { notificationErrorDismissMs: -5 }, { notificationErrorDismissMs: -1 }],
    ["error time-out 1", { notificationErrorDismissMs: 1 }, { notificationErrorDismissMs: 2000 }],
    ["error time-out 99999", { notificationErrorDismissMs: 99999 }, { notificationErrorDismissMs: 15000 }],
    ["log limit 999.6", { consoleLogLimit: 999.6 }, { consoleLogLimit: 1000 }],
    ["section Simulation", { lastSettingsSection: "Simulation" }, { lastSettingsSection: "Preferences" }],
    ["theme dark", { themeMode: "dark" }, { themeMode: "dark" }],
    ["console starts collapsed", { consoleExpanded: true }, { consoleExpanded: false }],
    ["media library flag is the loaded one", { mediaLibraryExpanded: false }, { mediaLibraryExpanded: true }],
    ["point range kept", { pointCloudRangeMinMillions: 2, pointCloudRangeMaxMillions: 9 }, { pointCloudRangeMinMillions: 2, pointCloudRangeMaxMillions: 9 }],
  ])("%s", (_name, stored, expected) => {
    expect(throughStore(stored)).toMatchObject(expected);
  });

  it("factor 1.25 resets the demo record to the locked default", () => {
    const parameters = defaultDemoParameters();
    parameters.rules.altitude.factor = 1.25;
    const saved = throughStore({ demoDisplay: { version: 1, unlocked: true, parameters, presets: [] } });
    expect(saved.demoDisplay).toEqual({ version: 1, unlocked: false, parameters: defaultDemoParameters(), presets: [] });
  });

  it.each([
    [80, 100],
    [-80, -100],
    [40, 40],
    [60, 60],
    [Number.NaN, Number.NaN],
  ])("demo sceneHeight {60, 2}: %d shows %d", (real, shown) => {
    const rule = defaultDemoParameters().rules.sceneHeight;
    expect(demoDisplayValue(real, rule, true)).toEqual(shown);
    expect(demoDisplayValue(real, rule, false)).toEqual(real);
  });

  it.each<[string, [number, number, number], number | null]>([
    ["offered within 1..5", [80, 100, 60], 2],
    ["rounded to a tenth", [90, 100, 60], 1.3],
    ["not above the threshold", [50, 100, 60], null],
    ["beyond 5", [61, 100, 60], null],
  ])("inverse factor %s", (_name, [a, b, t], factor) => {
    expect(demoInverseFactor(a, b, t)).toBe(factor);
  });

  it("smoothing moves part of the way and jumps after a pause", () => {
    const step = demoSmoothingStep(0, 100, 0.05, 0.3, false);
    expect(step).toBeCloseTo(100 * (1 - Math.exp(-0.05 / 0.3)), 9);
    expect(demoSmoothingStep(0, 100, 2.6, 0.3, false)).toBe(100);
    expect(demoSmoothingStep(0, 100, 0.05, 0.3, true)).toBe(100);
    expect(demoSmoothingStep(0, 100, 0.05, 0, false)).toBe(100);
  });

  it.each<[string, (s: ReturnType<typeof testStore>["store"]) => void, Partial<AppShellSettings>]>([
    ["range 7..7", (s) => s.getState().setPointCloudRange(7, 7), { pointCloudRangeMinMillions: 6, pointCloudRangeMaxMillions: 8, pointCloudTargetPoints: 6000000 }],
    ["range 10..2 takes the nearest stop", (s) => s.getState().setPointCloudRange(10, 2), { pointCloudRangeMinMillions: 2, pointCloudRangeMaxMillions: 10, pointCloudTargetPoints: 2000000 }],
    ["zoom in at 125 stays", (s) => { s.getState().setUiScalePercent(125); s.getState().zoomInUi(); }, { uiScalePercent: 125 }],
    ["zoom out at 80 stays", (s) => { s.getState().setUiScalePercent(80); s.getState().zoomOutUi(); }, { uiScalePercent: 80 }],
    ["a scale off the list resets", (s) => s.getState().setUiScalePercent(101), { uiScalePercent: 100 }],
    ["persist saves as 10 s", (s) => s.getState().setNotificationErrorDismissMs(0), { notificationErrorDismissMs: 10000 }],
    ["hidden", (s) => s.getState().setNotificationWarningDismissMs(-3), { notificationWarningDismissMs: -1 }],
    ["pose digits 4 become 2", (s) => s.getState().setPoseFractionDigits(4), { poseFractionDigits: 2 }],
    ["glass 140", (s) => s.getState().setGlassStrength(140), { glassStrength: 100 }],
    ["a glass region", (s) => s.getState().setGlassRegionStrength("pointCloud", 12.4), { glassStrengths: { sceneSettings: 60, statusOverview: 60, pointCloud: 12, viewportTools: 60 } }],
    ["a trimmed label", (s) => s.getState().setTessnetEntityLabel("v1", "  Alpha  "), { entityLabels: { v1: "Alpha" } }],
    ["an empty label removes it", (s) => { s.getState().setTessnetEndpointLabel("e1", "x"); s.getState().setTessnetEndpointLabel("e1", "  "); }, { endpointLabels: {} }],
    ["one layer", (s) => s.getState().toggleSceneLayer("flightTrail"), { sceneLayers: { ...defaultAppShellSettings().sceneLayers, flightTrail: true } }],
    ["marker offset clamps", (s) => s.getState().setMarkerTextVerticalOffsetCm(-999), { markerTextVerticalOffsetCm: -500 }],
  ])("set rule: %s", (_name, act, expected) => {
    const { store } = testStore();
    act(store);
    expect(settingsFromStore(store.getState(), null)).toMatchObject(expected);
  });

  it("the error time-out held as persist stays 0 in the store for the run", () => {
    const { store } = testStore();
    store.getState().setNotificationErrorDismissMs(0);
    expect(store.getState().notificationErrorDismissMs).toBe(0);
  });

  it("lowering the log limit drops the oldest entries at once", () => {
    const { store } = testStore();
    for (let i = 0; i < 1500; i += 1) store.getState().appendConsoleLog({ id: `l${i}`, code: "X", message: "m", severity: "info", title: "t" });
    store.getState().setConsoleLogLimit(1000);
    const logs = store.getState().logs;
    expect(logs.length).toBe(1000);
    expect(logs[0].id).toBe("l1499");
    expect(logs[999].id).toBe("l500");
  });

  it("disabling the terminal leaves its workspace", () => {
    const { store } = testStore();
    store.getState().setTerminalEnabled(true);
    store.setState({ activeWorkspace: "terminal" });
    store.getState().setTerminalEnabled(false);
    expect(store.getState().activeWorkspace).toBe("operations");
  });

  it.each([
    [-1, "hidden"],
    [0, "persist"],
    [6000, "timed"],
  ] as const)("time-out %d reads as %s", (ms, policy) => {
    expect(dismissPolicyOf(ms)).toBe(policy);
  });

  it("time-out policies and seconds", () => {
    expect(dismissValueForPolicy("timed", 8000)).toBe(8000);
    expect(dismissValueForPolicy("timed", -1)).toBe(6000);
    expect(dismissValueForSeconds(1)).toBe(2000);
    expect(dismissValueForSeconds(Number.NaN)).toBe(6000);
    expect(dismissSecondsShown(1500)).toBe(2);
  });

  it("page effects: root size and glass", () => {
    expect(rootRemPx(80)).toBe("12.8px");
    const vars = glassCssVariables("unified", 50, { sceneSettings: 0, statusOverview: 0, pointCloud: 0, viewportTools: 0 }, "light");
    expect(vars["--gcs-glass-point-cloud-opacity"]).toBe("75%");
    expect(vars["--gcs-glass-point-cloud-filter"]).toBe("blur(15px) saturate(135%)");
    const dark = glassCssVariables("separate", 50, { sceneSettings: 0, statusOverview: 10, pointCloud: 0, viewportTools: 0 }, "dark");
    expect([dark["--gcs-glass-scene-settings-filter"], dark["--gcs-glass-status-overview-opacity"]]).toEqual(["none", "90%"]);
  });
});

// The in-page fixture's own storage (the browser path) with each save counted, and a gate
// that can hold a save in flight.
function countingFixture() {
  const bridge: DesktopBridge = createInPageFixture({ scenario: null });
  const saves: AppShellSettings[] = [];
  const real = bridge.saveSettings.bind(bridge);
  let hold: Promise<void> | null = null;
  let release = () => {};
  bridge.saveSettings = async (settings) => {
    saves.push(settings);
    if (hold) await hold;
    return real(settings);
  };
  return {
    bridge,
    saves,
    holdNext() {
      hold = new Promise<void>((resolve) => (release = () => { hold = null; resolve(); }));
    },
    release: () => release(),
  };
}

describe("coalesced saving", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function started(page: EventTarget & { visibilityState: DocumentVisibilityState } = document) {
    const fixture = countingFixture();
    const t = testStore(fixture.bridge);
    const loaded = loadBrowserSettings();
    applySettingsToStore(t.store, loaded, HOST);
    const persistence = new ShellSettingsPersistence(t.store, () => fixture.bridge, loaded, { page });
    persistence.start();
    return { ...fixture, ...t, persistence };
  }

  it("twenty glass moves write once, 300 ms after the last, with the last value", async () => {
    const s = started();
    for (let i = 1; i <= 20; i += 1) {
      s.store.getState().setGlassStrength(60 - i);
      vi.advanceTimersByTime(100);
    }
    expect(s.saves).toEqual([]);
    vi.advanceTimersByTime(SAVE_QUIET_MS - 100 - 1);
    expect(s.saves).toEqual([]);
    vi.advanceTimersByTime(1);
    await s.persistence.settled();
    expect(s.saves.map((r) => r.glassStrength)).toEqual([40]);
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!).glassStrength).toBe(40);
  });

  it("one save in flight; the newest record follows it", async () => {
    const s = started();
    s.holdNext();
    s.store.getState().setGlassStrength(10);
    vi.advanceTimersByTime(SAVE_QUIET_MS);
    expect(s.saves.length).toBe(1);
    s.store.getState().setGlassStrength(20);
    vi.advanceTimersByTime(SAVE_QUIET_MS);
    s.store.getState().setGlassStrength(30);
    vi.advanceTimersByTime(SAVE_QUIET_MS);
    expect(s.saves.length).toBe(1);
    s.release();
    await s.persistence.settled();
    await vi.runAllTimersAsync();
    await s.persistence.settled();
    expect(s.saves.map((r) => r.glassStrength)).toEqual([10, 30]);
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!).glassStrength).toBe(30);
  });

  it("a pending save goes out when the page hides", async () => {
    const page = Object.assign(new EventTarget(), { visibilityState: "visible" as DocumentVisibilityState });
    const s = started(page);
    s.store.getState().setLocale("uk-UA");
    page.visibilityState = "hidden";
    page.dispatchEvent(new Event("visibilitychange"));
    await s.persistence.settled();
    expect(s.saves.map((r) => r.locale)).toEqual(["uk-UA"]);
  });

  it("changes that change nothing, and store changes outside the record, save nothing", async () => {
    const s = started();
    s.store.getState().setGlassStrength(60);
    s.store.getState().setSettingsDialogOpen(true);
    s.store.getState().upsertViewportNotification({ id: "n", title: "t", source: "scene" });
    s.store.getState().setGlassStrength(61);
    s.store.getState().setGlassStrength(60);
    await vi.runAllTimersAsync();
    expect(s.saves.length).toBe(1);
    expect(s.saves[0].glassStrength).toBe(60);
  });

  it("changing only the point-cloud range saves a record with the new range", async () => {
    const s = started();
    s.store.getState().setPointCloudRange(7, 7);
    await vi.runAllTimersAsync();
    expect(s.saves.map((r) => [r.pointCloudRangeMinMillions, r.pointCloudRangeMaxMillions])).toEqual([[6, 8]]);
  });

  it("a failed save is not retried and not rolled back; the next change saves the whole record", async () => {
    const fixture = countingFixture();
    const { store } = testStore(fixture.bridge);
    const failures: unknown[] = [];
    const real = fixture.bridge.saveSettings;
    let fail = true;
    fixture.bridge.saveSettings = async (record) => {
      if (fail) throw new Error("disk full");
      return real(record);
    };
    new ShellSettingsPersistence(store, () => fixture.bridge, defaultAppShellSettings(), { page: null, onSaveFailed: (e) => failures.push(e) }).start();
    store.getState().setSpeedUnit("kmh");
    await vi.runAllTimersAsync();
    expect(failures.map((e) => (e as Error).message)).toEqual(["disk full"]);
    expect(store.getState().speedUnit).toBe("kmh");
    expect(fixture.saves).toEqual([]);
    fail = false;
    store.getState().setBandwidthUnit("MBps");
    await vi.runAllTimersAsync();
    expect(fixture.saves.map((r) => [r.speedUnit, r.bandwidthUnit])).toEqual([["kmh", "MBps"]]);
  });

  it("preferences survive a restart through browser storage", async () => {
    const first = started();
    first.store.getState().setLocale("en-US");
    first.store.getState().setGlassMode("separate");
    first.store.getState().setTessnetEntityLabel("v1", "Alpha");
    await vi.runAllTimersAsync();
    const second = started();
    expect([second.store.getState().locale, second.store.getState().glassMode, second.store.getState().entityLabels]).toEqual(["en-US", "separate", { v1: "Alpha" }]);
    expect(second.saves).toEqual([]);
  });
});
