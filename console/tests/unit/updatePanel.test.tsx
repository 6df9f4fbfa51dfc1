import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { UpdatePanel } from "../../components/settings/dialog/UpdatePanel";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { readUpdateCenter, updateCenterOperations } from "../../platform/runtime/store/updateCenter";
import { testStore } from "./storeRecords";
import { drawOnPage } from "./drawOnPage";

const button = (container: HTMLElement, text: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === text)!;

describe("update panel", () => {
  it("checks, verifies, stages and asks for the restart on the demonstration release", async () => {
    const bridge = createInPageFixture({ scenario: null });
    const { store } = testStore(bridge);
    const operations = updateCenterOperations(store, { bridge: () => bridge, platformText: () => "Linux x86_64" });
    const t = (key: string) => key;
    const container = await drawOnPage(<UpdatePanel store={store} operations={operations} t={t} />);
    const click = async (text: string) => {
      await act(async () => button(container, text).click());
      await vi.waitFor(() => expect(button(container, "settings.about.checkUpdates").disabled).toBe(false));
    };
    await click("settings.about.checkUpdates");
    expect(container.querySelector('[data-testid="update-release"]')?.textContent).toBe("rel-gcs-web-demo");
    expect(button(container, "settings.maintenance.ota.stage").disabled).toBe(true);
    await click("settings.maintenance.ota.verify");
    await click("settings.maintenance.ota.stage");
    await click("settings.maintenance.ota.installRestart");
    expect(readUpdateCenter(store.getState())).toMatchObject({ state: "staged", pendingConfirmation: "restart" });
    expect(container.querySelector('[data-testid="update-confirm"]')).not.toBeNull();
  });
});
