import { describe, expect, it } from "vitest";
import { defaultAppShellSettings, loadAppShellSettings, loadDemoDisplay, defaultDemoParameters } from "../../platform/runtime/shellSettings";

describe("preferences load rules", () => {
  it.each<[string, Record<string, unknown>, Partial<ReturnType<typeof defaultAppShellSettings>>]>([
    ["ui scale off the list", { uiScalePercent: 102 }, { uiScalePercent: 100 }],
    ["ui scale on the list", { uiScalePercent: 125 }, { uiScalePercent: 125 }],
    ["error time-out 0 reads as 10 s", { notificationErrorDismissMs: 0 }, { notificationErrorDismissMs: 10000 }],
    ["negative time-out hides", { notificationErrorDismissMs: -5 }, { notificationErrorDismissMs: -1 }],
    ["tiny time-out clamps up", { notificationErrorDismissMs: 1 }, { notificationErrorDismissMs: 2000 }],
    ["huge time-out clamps down", { notificationErrorDismissMs: 99999 }, { notificationErrorDismissMs: 15000 }],
    ["success time-out 0 persists", { notificationSuccessDismissMs: 0 }, { notificationSuccessDismissMs: 0 }],
    ["log limit rounds and clamps", { consoleLogLimit: 999.6 }, { consoleLogLimit: 1000 }],
    ["log limit not a number", { consoleLogLimit: "many" }, { consoleLogLimit: 2000 }],
    ["old section name", { lastSettingsSection: "Simulation" }, { lastSettingsSection: "Preferences" }],
    ["theme kept", { themeMode: "dark" }, { themeMode: "dark" }],
    ["unknown locale", { locale: "fr-FR" }, { locale: "zh-CN" }],
    ["auto expand always off", { autoExpandConsoleOnError: true }, { autoExpandConsoleOnError: false }],
    ["gateway port out of range", { gatewayPort: 70000 }, { gatewayPort: 5175 }],
    ["gateway port not a whole number", { gatewayPort: 6100.5 }, { gatewayPort: 5175 }],
    ["gateway port kept", { gatewayPort: 6100, gatewayAllowLan: true }, { gatewayPort: 6100, gatewayAllowLan: true }],
    ["point budget clamps", { pointCloudTargetPoints: 10 }, { pointCloudTargetPoints: 500000 }],
    ["layer not boolean", { sceneLayers: { flightTrail: "yes", referenceBase: false } }, { sceneLayers: { ...defaultAppShellSettings().sceneLayers, referenceBase: false } }],
  ])("%s", (_name, stored, expected) => {
    expect(loadAppShellSettings(stored)).toMatchObject(expected);
  });

  it("drops unknown keys and gives defaults for a record that is not an object", () => {
    expect(loadAppShellSettings({ bogus: 1 })).toEqual(defaultAppShellSettings());
    expect(loadAppShellSettings("text")).toEqual(defaultAppShellSettings());
  });

  const params = defaultDemoParameters();
  it.each<[string, unknown, { unlocked: boolean; presets: string[] }]>([
    ["a valid record keeps its presets", { version: 1, unlocked: true, parameters: params, presets: [{ name: " mine ", parameters: params }] }, { unlocked: true, presets: ["mine"] }],
    ["a reserved name with blanks is dropped", { version: 1, unlocked: true, parameters: params, presets: [{ name: " 标准演示 ", parameters: params }] }, { unlocked: true, presets: [] }],
    ["a 41-character name is dropped", { version: 1, unlocked: false, parameters: params, presets: [{ name: "n".repeat(41), parameters: params }] }, { unlocked: false, presets: [] }],
    ["the 31st preset is dropped", { version: 1, unlocked: false, parameters: params, presets: Array.from({ length: 31 }, (_, i) => ({ name: `p${i}`, parameters: params })) }, { unlocked: false, presets: Array.from({ length: 30 }, (_, i) => `p${i}`) }],
    ["factor 1.25 falls back to the locked default", { version: 1, unlocked: true, parameters: { ...params, rules: { ...params.rules, altitude: { enabled: true, threshold: 1, factor: 1.25 } } }, presets: [] }, { unlocked: false, presets: [] }],
    ["another version falls back", { version: 2, unlocked: true, parameters: params, presets: [] }, { unlocked: false, presets: [] }],
  ])("demo display: %s", (_name, stored, expected) => {
    const loaded = loadDemoDisplay(stored);
    expect(loaded.unlocked).toBe(expected.unlocked);
    expect(loaded.presets.map((p) => p.name)).toEqual(expected.presets);
  });
});
