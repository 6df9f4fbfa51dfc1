// The settings dialog drawn over the page's store: its sections, the number-field rule, the
// notification cards, glass, the demo display panel and LAN access on a scripted gateway status.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import SettingsDialog from "../../components/settings/dialog/SettingsDialog";
import { ShellHeader } from "../../components/layout/ShellHeader";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { setDesktopBridge, type DesktopBridge } from "../../platform/bridge/desktopBridge";
import type { GatewayStatus } from "../../platform/bridge/records";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { initialShellData } from "../../platform/runtime/store/initialState";
import { applySettingsToStore, settingsFromStore } from "../../platform/runtime/store/preferences";
import { defaultDemoDisplay, loadAppShellSettings } from "../../platform/runtime/shellSettings";
import { demoSwitch } from "../../components/settings/dialog/demoSwitch";
import { changeLocale } from "../../platform/runtime/texts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLElement;
const pristine = initialShellData();

beforeEach(() => {
  shellStore.setState({ ...pristine, settingsDialogOpen: true });
  demoSwitch.setState({ on: false });
  setDesktopBridge(createInPageFixture({ scenario: null }));
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const draw = async (node: React.ReactNode = <SettingsDialog />) => {
  await act(async () => root!.render(node));
};
const nav = (section: string) => container.querySelector<HTMLButtonElement>(`nav [data-section="${section}"]`)!;
const click = async (el: Element) => act(async () => (el as HTMLElement).click());
const type = async (input: HTMLInputElement, text: string) =>
  act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
const radio = (name: string, value: string) => container.querySelector<HTMLInputElement>(`input[name="${name}"][value="${value}"]`)!;

describe("settings dialog sections", () => {
  it("opens from the header and reopens on the section last chosen, also after a restart", async () => {
    shellStore.setState({ settingsDialogOpen: false });
    await draw(<ShellHeader />);
    await click(container.querySelector('[data-testid="settings-button"]')!);
    expect(shellStore.getState().settingsDialogOpen).toBe(true);
    expect(container.querySelector('[data-testid="settings-back"]')).not.toBeNull();
    await draw();
    await click(nav("Notifications"));
    expect(container.querySelector(".gcs-settings-detail")?.getAttribute("data-active-section")).toBe("Notifications");
    // a restart: the record saved from the store, loaded by the load rules into a fresh store
    const saved = settingsFromStore(shellStore.getState(), null);
    await act(async () => shellStore.setState({ ...pristine, settingsDialogOpen: true }));
    applySettingsToStore(shellStore, loadAppShellSettings(JSON.parse(JSON.stringify(saved))), pristine.hostInfo);
    await act(async () => root!.unmount());
    root = createRoot(container);
    await draw();
    expect(nav("Notifications").getAttribute("aria-current")).toBe("page");
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(shellStore.getState().settingsDialogOpen).toBe(false);
  });

  it("with the overlay off disables the three cards and keeps their values", async () => {
    shellStore.setState({ lastSettingsSection: "Notifications", notificationSuccessDismissMs: 7000, notificationWarningDismissMs: 0, notificationErrorDismissMs: -1 });
    await draw();
    await click(container.querySelector("#settings-overlay")!);
    expect(shellStore.getState().notificationOverlayEnabled).toBe(false);
    const sets = [...container.querySelectorAll<HTMLFieldSetElement>(".gcs-settings-card fieldset")];
    expect(sets).toHaveLength(3);
    expect(sets.every((f) => f.disabled)).toBe(true);
    expect(radio("policy-success", "timed").checked).toBe(true);
    expect(radio("policy-warning", "persist").checked).toBe(true);
    expect(radio("policy-error", "hidden").checked).toBe(true);
    const s = shellStore.getState();
    expect([s.notificationSuccessDismissMs, s.notificationWarningDismissMs, s.notificationErrorDismissMs]).toEqual([7000, 0, -1]);
  });

  it.each([
    { start: -1, steps: [] as string[], expected: 10000 },
    { start: 12000, steps: ["persist"], expected: 12000 },
  ])("choosing timed for errors from $start after $steps writes $expected", async ({ start, steps, expected }) => {
    shellStore.setState({ lastSettingsSection: "Notifications", notificationErrorDismissMs: start });
    await draw();
    for (const step of steps) await click(radio("policy-error", step));
    await click(radio("policy-error", "timed"));
    expect(shellStore.getState().notificationErrorDismissMs).toBe(expected);
  });

  it.each([
    { text: "1", committed: false },
    { text: "20", committed: false },
    { text: "2.5", committed: false },
    { text: "12", committed: true },
  ])("the seconds field commits $text: $committed", async ({ text, committed }) => {
    shellStore.setState({ lastSettingsSection: "Notifications", notificationErrorDismissMs: 10000 });
    await draw();
    const input = container.querySelector<HTMLInputElement>("#settings-seconds-error")!;
    await type(input, text);
    expect(shellStore.getState().notificationErrorDismissMs).toBe(committed ? Number(text) * 1000 : 10000);
    await act(async () => input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(container.querySelector<HTMLInputElement>("#settings-seconds-error")!.value).toBe(committed ? text : "10");
  });

  it("in unified glass mode one slider at 100 moves all four and shows the warning", async () => {
    await draw();
    expect(container.querySelector('[data-testid="glass-warning"]')).toBeNull();
    const slider = container.querySelector<HTMLInputElement>("#glass-pointCloud-input-for-slider")!;
    await type(slider, "100");
    const shown = ["sceneSettings", "statusOverview", "pointCloud", "viewportTools"].map((r) => container.querySelector<HTMLInputElement>(`#glass-${r}-input-for-slider`)?.value);
    expect(shown).toEqual(["100", "100", "100", "100"]);
    expect(container.querySelector('[data-testid="glass-warning"]')?.textContent).toBe("全透明可能让文字难以辨认。");
    expect(shellStore.getState().glassStrength).toBe(100);
  });

  it("hides the allow-collapsing switch's value while the overview is hidden", async () => {
    await draw();
    const collapsible = () => container.querySelector<HTMLInputElement>("#settings-status-collapsible")!;
    expect(collapsible().checked).toBe(true);
    await click(container.querySelector("#settings-status-visible")!);
    expect([collapsible().checked, collapsible().disabled]).toEqual([false, true]);
    await click(container.querySelector("#settings-status-visible")!);
    expect([collapsible().checked, collapsible().disabled]).toEqual([true, false]);
  });
});

describe("demo display panel", () => {
  const unlocked = () => {
    const record = defaultDemoDisplay();
    record.unlocked = true;
    record.presets = [{ name: "夜间", parameters: record.parameters }];
    return record;
  };

  // The panel is the console's own: an English screen shows it in English, every dialog included.
  it("reads in the operator's language", async () => {
    await changeLocale("en-US");
    try {
      shellStore.setState({ demoDisplay: unlocked() });
      await draw();
      await click(nav("demo"));
      await click([...container.querySelectorAll("button")].find((b) => b.textContent === "Save as")!);
      expect(container.querySelector('[role="dialog"] h3')?.textContent).toBe("Save as");
      await type(container.querySelector<HTMLInputElement>('[data-testid="demo-threshold-sceneHeight"]')!, "-1");
      const han = /\p{Script=Han}/u;
      const shown = [container.textContent ?? "", ...[...container.querySelectorAll("[aria-label], [title]")].map((e) => `${e.getAttribute("aria-label") ?? ""} ${e.getAttribute("title") ?? ""}`)];
      // The stored preset name "夜间" is the operator's own word, not the console's.
      expect(shown.map((text) => text.replaceAll("夜间", "")).filter((text) => han.test(text))).toEqual([]);
      expect(container.querySelector('[data-testid="demo-status"]')?.textContent).toBe("Invalid parameters, not saved; the last valid configuration is in use");
    } finally {
      await changeLocale("zh-CN");
    }
  });

  it("an empty threshold shows -- in the preview and stores nothing", async () => {
    const record = unlocked();
    shellStore.setState({ demoDisplay: record });
    await draw();
    await click(nav("demo"));
    const before = shellStore.getState().demoDisplay;
    await type(container.querySelector<HTMLInputElement>('[data-testid="demo-threshold-sceneHeight"]')!, "");
    const preview = [...container.querySelectorAll('[data-testid="demo-preview-sceneHeight"] tr:nth-child(2) td')].map((td) => td.textContent);
    expect(preview).toEqual(["--", "--", "--", "--", "--"]);
    expect(shellStore.getState().demoDisplay).toBe(before);
    expect(container.querySelector('[data-testid="demo-status"]')?.textContent).toBe("参数无效，未保存；正在使用上次有效配置");
    await type(container.querySelector<HTMLInputElement>('[data-testid="demo-threshold-sceneHeight"]')!, "50");
    expect(shellStore.getState().demoDisplay?.parameters.rules.sceneHeight.threshold).toBe(50);
  });

  it.each([
    { name: "夜间", enabled: false },
    { name: "标准演示", enabled: false },
    { name: "  ", enabled: false },
    { name: "x".repeat(41), enabled: false },
    { name: "白天", enabled: true },
  ])("另存为 with the name $name: save enabled $enabled", async ({ name, enabled }) => {
    shellStore.setState({ demoDisplay: unlocked() });
    await draw();
    await click(nav("demo"));
    await click([...container.querySelectorAll("button")].find((b) => b.textContent === "另存为")!);
    await type(container.querySelector<HTMLInputElement>('[data-testid="demo-preset-name"]')!, name);
    expect(container.querySelector<HTMLButtonElement>('[data-testid="demo-name-submit"]')!.disabled).toBe(!enabled);
  });

  it.each([
    { name: "Escape in the preset name dialog closes only that dialog", handled: true },
    // A layer drawn beside the shell (a modal opened from a section) keeps settings open too.
    { name: "Escape while a modal is open beside the shell leaves settings open", handled: false },
  ])("$name", async ({ handled }) => {
    shellStore.setState({ demoDisplay: unlocked() });
    await draw();
    await click(nav("demo"));
    let layer: HTMLElement | null = null;
    let target: Element;
    if (handled) {
      await click([...container.querySelectorAll("button")].find((b) => b.textContent === "另存为")!);
      target = container.querySelector('[data-testid="demo-preset-name"]')!;
    } else {
      layer = document.createElement("div");
      layer.className = "gcs-dialog-layer";
      layer.innerHTML = '<div role="dialog"><button type="button">x</button></div>';
      document.body.append(layer);
      target = layer.querySelector("button")!;
    }
    await act(async () => target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    expect(shellStore.getState().settingsDialogOpen).toBe(true);
    if (handled) expect(container.querySelector(".gcs-demo-name-dialog")).toBeNull();
    layer?.remove();
    await act(async () => document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    expect(shellStore.getState().settingsDialogOpen).toBe(false);
  });

  it("a closed modal beside the shell, still in the document, does not keep settings open", async () => {
    shellStore.setState({ demoDisplay: unlocked() });
    await draw();
    const layer = document.createElement("div");
    layer.className = "gcs-dialog-layer";
    layer.innerHTML = '<div class="cds--modal"><div role="dialog" class="cds--modal-container"></div></div>';
    document.body.append(layer);
    await act(async () => document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    layer.remove();
    expect(shellStore.getState().settingsDialogOpen).toBe(false);
  });

  it("the master switch marks the header's settings button", async () => {
    shellStore.setState({ demoDisplay: unlocked() });
    await draw(
      <>
        <ShellHeader />
        <SettingsDialog />
      </>,
    );
    await click(nav("demo"));
    await click(container.querySelector('[data-testid="demo-master"]')!);
    await act(async () => shellStore.setState({ settingsDialogOpen: false }));
    await draw(<ShellHeader />);
    const button = container.querySelector('[data-testid="settings-button"]')!;
    expect(button.getAttribute("aria-label")).toMatch(/ · 演示模式已开启$/);
    expect(button.className).toContain("gcs-settings-button--demo");
  });
});

describe("LAN access section", () => {
  const status = (over: Partial<GatewayStatus>): GatewayStatus => ({
    running: true,
    allowLan: false,
    bindAddress: "127.0.0.1",
    port: 5175,
    localUrl: "http://127.0.0.1:5175/",
    lanUrls: [],
    webSource: { kind: "embedded", buildMeta: null },
    lastError: null,
    ...over,
  });
  const scripted = (answers: GatewayStatus[]) => {
    const bridge = createInPageFixture({ scenario: null });
    let reads = 0;
    const scriptedBridge: DesktopBridge = {
      ...bridge,
      getGatewayStatus: async () => answers[Math.min(reads++, answers.length - 1)],
    };
    setDesktopBridge(scriptedBridge);
    return { reads: () => reads };
  };

  it("polls every 150 ms at most ten times after the switch, showing the LAN addresses", async () => {
    vi.useFakeTimers();
    const lan = "http://192.0.2.10:5175/#gatewayToken=abc";
    const gateway = scripted([status({}), ...Array.from({ length: 3 }, () => status({})), status({ allowLan: true, lanUrls: [lan] })]);
    shellStore.setState({ lastSettingsSection: "Workspace" });
    await draw();
    expect(gateway.reads()).toBe(1);
    await click(container.querySelector("#settings-gateway-lan")!);
    expect(container.querySelector('[data-testid="gateway-pending"]')).not.toBeNull();
    for (let i = 0; i < 12; i += 1) await act(async () => vi.advanceTimersByTime(150));
    expect(gateway.reads()).toBe(1 + 4);
    expect(container.querySelector('[data-testid="gateway-lan-url"] code')?.textContent).toMatch(/#gatewayToken=/);
    expect(container.querySelector('[data-testid="gateway-state"]')?.textContent).toBe("局域网");
  });

  it("stops after ten reads when the gateway never reports the new binding", async () => {
    vi.useFakeTimers();
    const gateway = scripted([status({})]);
    shellStore.setState({ lastSettingsSection: "Workspace" });
    await draw();
    await click(container.querySelector("#settings-gateway-lan")!);
    for (let i = 0; i < 20; i += 1) await act(async () => vi.advanceTimersByTime(150));
    expect(gateway.reads()).toBe(1 + 10);
    expect(shellStore.getState().gatewayAllowLan).toBe(true);
  });

  it("shows 已复制 for 3 s after a copy", async () => {
    vi.useFakeTimers();
    scripted([status({})]);
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    shellStore.setState({ lastSettingsSection: "Workspace" });
    await draw();
    const button = () => container.querySelector<HTMLButtonElement>('[data-testid="gateway-local"] button')!;
    await click(button());
    expect(writeText).toHaveBeenCalledWith("http://127.0.0.1:5175/");
    expect(button().textContent).toBe("已复制");
    await act(async () => vi.advanceTimersByTime(2999));
    expect(button().textContent).toBe("已复制");
    await act(async () => vi.advanceTimersByTime(1));
    expect(button().textContent).toBe("复制");
  });

  it.each([
    { lastError: "bind 0.0.0.0:5175: address in use", shown: "bind 0.0.0.0:5175: address in use" },
    { lastError: null, shown: "启动 Desktop App 或 Vantor Gateway 后可用。" },
  ])("a gateway not running disables the switch and shows its last error ($lastError)", async ({ lastError, shown }) => {
    scripted([status({ running: false, lastError })]);
    shellStore.setState({ lastSettingsSection: "Workspace" });
    await draw();
    await vi.waitFor(() => expect(container.querySelector('[data-testid="gateway-unavailable"]')).not.toBeNull());
    expect(container.querySelector('[data-testid="gateway-unavailable"]')?.textContent).toBe(`Gateway 未运行${shown}`);
    expect(container.querySelector<HTMLInputElement>("#settings-gateway-lan")!.disabled).toBe(true);
  });
});
