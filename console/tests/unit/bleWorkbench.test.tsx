import { describe, expect, it, vi } from "vitest";
import { BleWorkbench } from "../../components/ble/BleWorkbench";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { drawOnPage } from "./drawOnPage";


describe("Bluetooth page drawn", () => {
  it("in a browser without the desktop host shows the device-scan text and a scan-again button", async () => {
    const bridge = createInPageFixture({ scenario: null });
    const container = await drawOnPage(<BleWorkbench bridge={bridge} closeWindow={vi.fn(async () => {})} standalone />);
    await vi.waitFor(() => expect(container.querySelector('[role="alert"]')).not.toBeNull());
    const alert = container.querySelector('[role="alert"]')!;
    expect(alert.textContent).toContain("设备扫描失败");
    expect(alert.textContent).toContain("无法查找设备，请确认蓝牙权限和设备状态后重试。");
    expect(alert.textContent).not.toContain("desktop app");
    expect(container.querySelector('[data-testid="ble-stage"]')?.textContent).toBe("操作未完成");
    expect(container.querySelector("section")?.className).toBe("gcs-ble-workbench gcs-ble-workbench--window");
  });
});
