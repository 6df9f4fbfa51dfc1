import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { SECRET, startStack, until, type Stack } from "./harness";

const visibleModal = (page: Page, testId: string) => page.locator(`[data-testid=${testId}].is-visible`);

async function connectThroughManager(page: Page, port: number): Promise<void> {
  await page.click("[data-testid=connection-manager-button]");
  await page.click("[data-testid=add-connection]");
  await page.waitForSelector("[data-testid=discover-view]");
  await page.click("[data-testid=manual-connection]");
  await page.fill("#manual-ip", "127.0.0.1");
  await page.fill("#manual-port", String(port));
  await visibleModal(page, "manual-dialog").locator(".cds--modal-footer .cds--btn--primary").click();
  const row = page.locator(`[data-testid=discover-view] [data-group^="manual:127.0.0.1:${port}"] tr[data-entity]`).first();
  await row.waitFor({ timeout: 60000 });
  await row.click();
  await page.click("[data-testid=connect-selected]");
  await page.locator(".gcs-header [data-card]").first().waitFor({ timeout: 60000 });
}

let stack: Stack;

beforeAll(async () => {
  stack = await startStack({ vehicleArgs: ["--uav-contract", "complete", "--open-actions", "--feature", "tessnet_endpoint_adapter:running", "--feature", "mapping"] });
  const defaults = await stack.api<Record<string, unknown>>("GET", "/tessnet/defaults");
  await stack.api("POST", "/tessnet/start", { ...defaults, tcpListenPort: 0, udpTargetPort: 9, sharedSecret: SECRET });
});
afterAll(async () => {
  await stack?.stop();
});

describe("explore", () => {
  it("shows the bay", async () => {
    const page = await stack.browser.newPage();
    page.on("console", (m) => console.log("PAGE", m.text()));
    await page.goto(stack.base + "/");
    await page.waitForSelector("[data-startup=running], [data-startup=failed]");
    await connectThroughManager(page, stack.vehiclePort);
    await page.waitForSelector("[data-testid=command-bay]", { timeout: 60000 });
    await new Promise((r) => setTimeout(r, 4000));
    console.log(await page.locator(".gcs-main").innerText());
    await page.screenshot({ path: "/tmp/c58/bay.png" });
    console.log(stack.vehicleOutput().split("\n").filter((l) => l.startsWith("received")).join(","));
    expect(1).toBe(1);
  });
});
