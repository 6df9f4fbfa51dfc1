// Discovery in Chromium on the real gateway: the program's scan is aimed at 127.0.0.1 only
// (the harness's target override), where the simulated vehicle answers with the library's
// reply; the discover view lists it, and connecting the ticked entity attaches it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { SECRET, startStack, until, type Stack } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;

interface Snapshot {
  discoveredDevices?: { id: string; endpointId: string; sourceIp: string; tcpListenPort: number }[];
  connections: { connectionId: string; state: string; endpointUid?: string }[];
  vehicles: { descriptor: { vehicleKey: string; attached?: boolean; entityUid?: string } }[];
}

const UID = "D15C0B";
let stack: Stack;

beforeAll(async () => {
  // Discovery accepts only endpoint uids of the fielded forms (six hex digits here).
  stack = await startStack({ discovery: true, vehicleArgs: ["--endpoint-uid", UID] });
  const defaults = await stack.api<Record<string, unknown>>("GET", "/tessnet/defaults");
  await stack.api("POST", "/tessnet/start", { ...defaults, tcpListenPort: 0, udpTargetPort: 9, sharedSecret: SECRET });
});
afterAll(async () => {
  await stack?.stop();
});

describe("discovering the simulated vehicle", () => {
  it("the discover view lists it; Connect (1) attaches it and the workbench goes live with its card", async () => {
    const page = await stack.browser.newPage();
    await page.goto(stack.base + "/");
    await page.waitForSelector("[data-startup=running]");
    await page.click("[data-testid=connection-manager-button]");
    await page.click("[data-testid=add-connection]");
    await page.waitForSelector("[data-testid=discover-view]");

    // The view scans at once; the group is the device the scan found on loopback.
    const groupKey = `${UID}@127.0.0.1:${stack.vehiclePort}`;
    const group = page.locator(`[data-testid=discover-view] [data-group="${groupKey}"]`);
    await group.waitFor({ timeout: 60000 });
    const found = await stack.api<Snapshot>("GET", "/tessnet/snapshot");
    expect(found.discoveredDevices?.map((d) => [d.id, d.endpointId, d.sourceIp, d.tcpListenPort])).toEqual([[groupKey, UID, "127.0.0.1", stack.vehiclePort]]);
    expect(await group.textContent()).toContain(zh("shell.entry.connection.managedEntities.environmentValues.simulation"));
    expect(await page.getAttribute(`[data-group="${groupKey}"]`, "data-connected")).toBe("false");

    // The advertised entity, before any session exists.
    const row = group.locator("tr[data-entity=uav-1]");
    await row.waitFor();
    expect(await row.locator("[data-testid=entity-label]").textContent()).toBe("Simulated UAV 1");
    await row.click();
    // The tick makes its endpoint the session's selected candidate, which the hand-over dials.
    const session = await page.evaluate(() => {
      const s = window.__VANTOR_SHELL__!.store.getState().connectionSession as { selectedIds?: string[]; primaryId?: string } | null;
      return s && { selectedIds: s.selectedIds, primaryId: s.primaryId };
    });
    expect(session).toEqual({ selectedIds: [groupKey], primaryId: groupKey });
    // The row's details open over the manager without ticking the row again.
    await row.locator("[data-testid=entity-details]").click();
    const details = page.locator("[data-testid=device-details].is-visible");
    await details.waitFor();
    expect(await details.textContent()).toContain(`${zh("shell.entry.connection.agentInfo.title")}: Simulated UAV 1`);
    await details.locator(".cds--modal-close").click();
    await details.waitFor({ state: "hidden" });
    await page.waitForSelector("[data-testid=discover-view]");
    expect(await page.textContent("[data-testid=connect-selected]")).toBe(zh("shell.entry.connection.managedEntities.connectSelected").replace("{{count}}", "1"));
    await page.click("[data-testid=connect-selected]");

    // The console waits about 3 s for the new session's entity directory; on a loaded machine
    // it can come later, and the console then says so and keeps the selection, so the
    // operator's second Connect attaches. Any other failure ends the test with its text.
    const card = page.locator(".gcs-header [data-card]").first();
    const failures = page.locator("[data-testid=connect-failures]");
    const failureText = async () => ((await failures.isVisible()) ? await failures.textContent() : "") ?? "";
    await card.or(failures).first().waitFor({ timeout: 60000 });
    if (!(await card.isVisible())) {
      const text = await failureText();
      if (!text.includes("Bridge did not publish the selected entity directory")) throw new Error(`connecting failed: ${text}`);
      await page.click("[data-testid=connect-selected]");
      await card.waitFor({ timeout: 60000 }).catch(async () => {
        throw new Error(`connecting again failed: ${await failureText()}`);
      });
    }
    await page.waitForSelector(".gcs-stage[data-stage=live]", { timeout: 60000 });
    expect(await page.textContent("[data-testid=connection-count]")).toBe("1");
    const attached = await until("the attached vehicle", async () => {
      const snapshot = await stack.api<Snapshot>("GET", "/tessnet/snapshot");
      const live = snapshot.connections.find((c) => c.state === "ACTIVE");
      const vehicle = snapshot.vehicles.find((v) => v.descriptor.attached === true);
      return live && vehicle ? { connection: live.connectionId, key: vehicle.descriptor.vehicleKey } : undefined;
    });
    expect(attached.connection).toBe(groupKey);
    expect(await page.getAttribute(".gcs-header [data-card]", "data-card")).toBe(attached.key);
    await page.close();
  });
});
