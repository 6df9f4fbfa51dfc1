// The Bluetooth page in Chromium on the real gateway: outside the desktop program it scans at
// once, fails with the gateway's answer, and shows only the page's own texts.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStack, type Stack } from "./harness";

let stack: Stack;

beforeAll(async () => {
  stack = await startStack();
});
afterAll(async () => {
  await stack?.stop();
});

describe("Bluetooth page in a browser", () => {
  it("shows the device-scan error with a scan-again button and never the host's text", async () => {
    const page = await stack.browser.newPage();
    await page.goto(stack.base + "/ble.html");
    const alert = page.locator(".gcs-ble-workbench [role=alert]");
    await alert.waitFor({ timeout: 30000 });
    const text = (await alert.textContent()) ?? "";
    expect(text).toContain("设备扫描失败");
    expect(text).toContain("无法查找设备，请确认蓝牙权限和设备状态后重试。");
    expect(text).not.toContain("desktop app");
    expect(await page.textContent("[data-testid=ble-stage]")).toBe("操作未完成");
    expect(await alert.locator("button").textContent()).toBe("重新扫描");
    expect(await page.getAttribute(".gcs-ble-workbench", "class")).toBe("gcs-ble-workbench gcs-ble-workbench--window");
    await page.close();
  });

  it("a failed start-up still shows the workbench in the default language, with its close button", async () => {
    const page = await stack.browser.newPage();
    // The gateway refuses the page: no bridge can be made.
    await page.route("**/api/v1/**", (route) => route.fulfill({ status: 401, body: "" }));
    await page.goto(stack.base + "/ble.html");
    await page.locator(".gcs-app[data-ble=failed] .gcs-ble-workbench").waitFor({ timeout: 30000 });
    expect(await page.textContent(".gcs-ble-workbench-title")).toBe("蓝牙配网");
    const close = page.locator(".gcs-ble-close");
    expect(await close.isVisible()).toBe(true);
    expect(await close.getAttribute("aria-label")).toBe("关闭");
    // Its scan fails with the page's own texts and offers a new scan.
    const alert = page.locator(".gcs-ble-workbench [role=alert]");
    await alert.waitFor({ timeout: 30000 });
    expect(await alert.locator("button").textContent()).toBe("重新扫描");
    await page.close();
  });
});
