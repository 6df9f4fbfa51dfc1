// A drag of the settings dialog's glass slider, as the operator makes it: every move changes
// the store, and the preferences record is saved once, 300 ms after the last move, with the
// value it ended on and the gateway's own values as they were.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import SettingsDialog from "../../components/settings/dialog/SettingsDialog";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { setDesktopBridge, type DesktopBridge } from "../../platform/bridge/desktopBridge";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { initialShellData } from "../../platform/runtime/store/initialState";
import { SAVE_QUIET_MS, ShellSettingsPersistence } from "../../platform/runtime/store/preferences";
import { defaultAppShellSettings, type AppShellSettings } from "../../platform/runtime/shellSettings";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLElement;
let stop: () => void = () => {};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  shellStore.setState({ ...initialShellData(), settingsDialogOpen: true, lastSettingsSection: "Preferences" });
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  stop();
  act(() => root.unmount());
  document.body.innerHTML = "";
  vi.useRealTimers();
});

// The in-page fixture with each save counted, its persistence started on the page's store.
function savingPage(): AppShellSettings[] {
  const bridge: DesktopBridge = createInPageFixture({ scenario: null });
  const saves: AppShellSettings[] = [];
  const real = bridge.saveSettings.bind(bridge);
  bridge.saveSettings = async (record) => {
    saves.push(record);
    return real(record);
  };
  setDesktopBridge(bridge);
  stop = new ShellSettingsPersistence(shellStore, () => bridge, defaultAppShellSettings(), { page: null }).start();
  return saves;
}

// One move of the slider: its value set as the browser sets it, then its input event.
const move = (slider: HTMLInputElement, value: number) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(slider, String(value));
    slider.dispatchEvent(new Event("input", { bubbles: true }));
  });

describe("a drag of the glass slider", () => {
  it("twenty moves 100 ms apart save once, 300 ms after the last, with the last value", async () => {
    const saves = savingPage();
    await act(async () => root.render(<SettingsDialog />));
    const slider = container.querySelector<HTMLInputElement>("#glass-sceneSettings-input-for-slider")!;
    const before = shellStore.getState();
    for (let i = 1; i <= 20; i += 1) {
      move(slider, 60 - i);
      expect(shellStore.getState().glassStrength).toBe(60 - i);
      vi.advanceTimersByTime(100);
    }
    expect(container.querySelector<HTMLInputElement>("#glass-viewportTools-input-for-slider")?.value).toBe("40");
    expect(saves).toEqual([]);
    vi.advanceTimersByTime(SAVE_QUIET_MS - 100 - 1);
    expect(saves).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(saves.map((r) => r.glassStrength)).toEqual([40]);
    // Nothing the host restarts its gateway for has changed.
    expect([saves[0].gatewayAllowLan, saves[0].gatewayPort]).toEqual([before.gatewayAllowLan, before.gatewayPort]);
    await act(async () => {
      await vi.runAllTimersAsync();
    });
    expect(saves.length).toBe(1);
  });
});
