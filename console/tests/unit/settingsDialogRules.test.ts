import { afterEach, describe, expect, it, vi } from "vitest";
import type { GatewayStatus } from "../../platform/bridge/records";
import {
  demoPreview,
  editedNumber,
  effectiveGlass,
  GATEWAY_POLL_LIMIT,
  gatewaySwitchDisabled,
  glassWarningShown,
  localAddress,
  numberFieldCommit,
  policyChoiceValue,
  pollGatewayStatus,
  presetNameAccepted,
  rememberedTimeout,
  saveAsEnabled,
  secondsCommit,
} from "../../components/settings/dialog/settingsDialogRules";
import { defaultDemoParameters } from "../../platform/runtime/shellSettings";
import { applySettingsToStore, settingsFromStore } from "../../platform/runtime/store/preferences";
import { loadAppShellSettings } from "../../platform/runtime/shellSettings";
import { testStore } from "./storeRecords";

const HOST = { platform: "web", appVersion: "web", configDir: null, logDir: null, isNative: false };

describe("settings dialog: number fields and notifications", () => {
  it.each<[string, string, { min: number; max: number; integer: boolean }, number | null]>([
    ["seconds 1", "1", { min: 2, max: 15, integer: true }, null],
    ["seconds 20", "20", { min: 2, max: 15, integer: true }, null],
    ["seconds 12", " 12 ", { min: 2, max: 15, integer: true }, 12],
    ["integer with fraction", "3.5", { min: 2, max: 15, integer: true }, null],
    ["empty", "", { min: -500, max: 500, integer: true }, null],
    ["text", "abc", { min: 0, max: 10, integer: false }, null],
    ["negative offset", "-500", { min: -500, max: 500, integer: true }, -500],
  ])("%s", (_name, text, spec, committed) => expect(numberFieldCommit(text, spec)).toBe(committed));

  it.each<[string, number, number]>([
    ["timed for errors from -1 writes the error default", -1, 10000],
    ["timed for errors after 12000 writes 12000", 12000, 12000],
  ])("%s", (_name, current, written) => {
    expect(policyChoiceValue("timed", "error", rememberedTimeout("error", current))).toBe(written);
  });

  it("writes persist as 0 and hidden as -1, seconds through the dismiss rule", () => {
    expect(policyChoiceValue("persist", "warning", 8000)).toBe(0);
    expect(policyChoiceValue("hidden", "warning", 8000)).toBe(-1);
    expect(secondsCommit("1")).toBeNull();
    expect(secondsCommit("20")).toBeNull();
    expect(secondsCommit("12")).toBe(12000);
  });

  it("keeps the severity values while the overlay is off, and the last section across a restart", () => {
    const { store } = testStore();
    store.getState().setNotificationErrorDismissMs(12000);
    store.getState().setNotificationOverlayEnabled(false);
    store.getState().setSettingsSection("Workspace");
    const saved = settingsFromStore(store.getState(), null);
    expect(saved).toMatchObject({ notificationOverlayEnabled: false, notificationErrorDismissMs: 12000, lastSettingsSection: "Workspace" });
    const restarted = testStore().store;
    applySettingsToStore(restarted, loadAppShellSettings(JSON.parse(JSON.stringify(saved))), HOST);
    expect(restarted.getState().lastSettingsSection).toBe("Workspace");
  });
});

describe("settings dialog: glass", () => {
  it("in unified mode one slider at 100 moves all four and warns", () => {
    const { store } = testStore();
    store.getState().setGlassMode("unified");
    store.getState().setGlassStrength(100);
    const state = store.getState();
    const effective = effectiveGlass(state.glassMode, state.glassStrength, state.glassStrengths);
    expect(effective).toEqual({ sceneSettings: 100, statusOverview: 100, pointCloud: 100, viewportTools: 100 });
    expect(glassWarningShown(effective)).toBe(true);
    expect(glassWarningShown({ sceneSettings: 95, statusOverview: 0, pointCloud: 5, viewportTools: 50 })).toBe(false);
  });
});

describe("settings dialog: LAN access poll", () => {
  afterEach(() => vi.useRealTimers());
  const status = (allowLan: boolean, running = true): GatewayStatus => ({
    running,
    allowLan,
    bindAddress: allowLan ? "0.0.0.0" : "127.0.0.1",
    port: 8787,
    localUrl: "http://127.0.0.1:8787/",
    lanUrls: allowLan ? ["http://192.0.2.1:8787/#gatewayToken=t"] : [],
    webSource: { kind: "static", buildMeta: null },
    lastError: running ? null : "bind failed",
  });

  it.each<[string, (n: number) => GatewayStatus | Error, number, number]>([
    ["stops once the wanted state is reported", (n) => status(n >= 3), 3, 3],
    ["gives up after ten reads", () => status(false), GATEWAY_POLL_LIMIT, GATEWAY_POLL_LIMIT],
    ["ignores failed reads", (n) => (n < 4 ? new Error("refused") : status(true)), 4, 1],
  ])("%s", async (_name, answer, reads, shown) => {
    vi.useFakeTimers();
    let count = 0;
    const seen: GatewayStatus[] = [];
    pollGatewayStatus(
      async () => {
        count += 1;
        const a = answer(count);
        if (a instanceof Error) throw a;
        return a;
      },
      true,
      (s) => seen.push(s),
    );
    expect(count).toBe(0);
    await vi.advanceTimersByTimeAsync(150 * 20);
    expect(count).toBe(reads);
    expect(seen.length).toBe(shown);
  });

  it("a newer change cancels the pending poll", async () => {
    vi.useFakeTimers();
    let count = 0;
    const cancel = pollGatewayStatus(async () => (count++, status(false)), true, () => {});
    await vi.advanceTimersByTimeAsync(300);
    cancel();
    await vi.advanceTimersByTimeAsync(3000);
    expect(count).toBe(2);
  });

  it("a gateway not running disables the switch; an unknown one does not", () => {
    expect(gatewaySwitchDisabled(status(false, false))).toBe(true);
    expect(gatewaySwitchDisabled(null)).toBe(false);
    expect(localAddress(null, 9000)).toBe("http://127.0.0.1:9000/");
  });
});

describe("settings dialog: demo display", () => {
  it("an empty threshold shows -- and is not stored", () => {
    const { store } = testStore();
    const stored = store.getState().demoDisplay;
    const rule = { ...defaultDemoParameters().rules.altitude, threshold: editedNumber("") };
    expect(demoPreview(rule)).toEqual(["--", "--", "--", "--", "--"]);
    expect(store.getState().demoDisplay).toEqual(stored);
  });

  it("maps the preview values of a valid rule", () => {
    expect(demoPreview({ enabled: false, threshold: 50, factor: 2 })).toEqual(["0", "40", "70", "110", "150"]);
  });

  it.each<[string, string, "save" | "rename" | "delete", string | null, boolean]>([
    ["an existing name on save as", "A", "save", null, false],
    ["a reserved name", "标准演示", "save", null, false],
    ["a new name", " B ", "save", null, true],
    ["renaming to its own name", "A", "rename", "A", true],
    ["renaming onto another", "C", "rename", "A", false],
    ["41 characters", "x".repeat(41), "save", null, false],
    ["deleting a saved one", "", "delete", "A", true],
  ])("preset name: %s", (_name, name, mode, selected, accepted) => {
    const presets = [
      { name: "A", parameters: defaultDemoParameters() },
      { name: "C", parameters: defaultDemoParameters() },
    ];
    expect(presetNameAccepted(name, mode, presets, selected, true)).toBe(accepted);
  });

  it("save as needs valid parameters and room for a preset", () => {
    expect(saveAsEnabled(true, 29)).toBe(true);
    expect(saveAsEnabled(true, 30)).toBe(false);
    expect(saveAsEnabled(false, 0)).toBe(false);
  });
});
