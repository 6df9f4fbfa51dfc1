// The notification stack over the page's store: its close button closes the notice only, and
// a telemetry batch that changes nothing it shows does not draw it again.
import { act, Profiler } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { NotificationStack } from "../../components/layout/NotificationStack";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { setDesktopBridge } from "../../platform/bridge/desktopBridge";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { initialShellData } from "../../platform/runtime/store/initialState";
import { textIn } from "../../platform/runtime/commands/screenTexts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLElement;
let renders = 0;

beforeEach(async () => {
  setDesktopBridge(createInPageFixture({ scenario: null }));
  shellStore.setState({ ...initialShellData(), notificationOverlayEnabled: true, notificationErrorDismissMs: 0 });
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  renders = 0;
  await act(async () =>
    root.render(
      <Profiler id="stack" onRender={() => void (renders += 1)}>
        <NotificationStack />
      </Profiler>,
    ),
  );
  await act(async () => shellStore.getState().upsertViewportNotification({ id: "n1", title: "Take-off refused", severity: "error", source: "command", phase: "failed" }));
});
afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = "";
});

describe("notification stack", () => {
  it("the close button closes the notice without opening the console", async () => {
    const close = container.querySelector<HTMLButtonElement>('[data-notification="n1"] button');
    expect(close).not.toBeNull();
    await act(async () => close!.click());
    expect(shellStore.getState().viewportNotifications).toEqual([]);
    expect(shellStore.getState().consoleExpanded).toBe(false);
  });

  it("a click on the notice itself opens the console", async () => {
    await act(async () => container.querySelector<HTMLElement>('[data-notification="n1"]')!.click());
    expect(shellStore.getState().consoleExpanded).toBe(true);
  });

  it("a detail that only repeats the phase is shown once", async () => {
    const states = "shell.objectPanel.commandStatus.states";
    await act(async () => {
      shellStore.getState().upsertViewportNotification({ id: "n2", title: "Hold", detail: { key: `${states}.ack` }, severity: "info", source: "command", phase: "ack" });
      shellStore.getState().upsertViewportNotification({ id: "n3", title: "Land", detail: "Vehicle busy", severity: "error", source: "command", phase: "rejected" });
    });
    const subtitle = (id: string) => container.querySelector(`[data-notification="${id}"] .cds--inline-notification__subtitle`)?.textContent;
    const text = (key: string) => textIn("zh-CN", { key });
    expect(subtitle("n2")).toBe(text(`${states}.ack`));
    expect(subtitle("n3")).toBe(`${text(`${states}.rejected`)} · Vehicle busy`);
  });

  it("store changes it does not read do not draw it again", async () => {
    const before = renders;
    for (let i = 0; i < 20; i += 1) await act(async () => shellStore.setState({ connectedDroneIds: [`uav-${i}`] }));
    expect(renders).toBe(before);
  });
});
