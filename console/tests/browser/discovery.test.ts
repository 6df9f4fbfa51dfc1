// Discovery in Chromium on the real gateway: the program's scan is aimed at 127.0.0.1 only
// (the harness's target override), where the simulated vehicle answers with the library's
// reply; the discover view lists it, and connecting the ticked entity attaches it. A vehicle
// whose control lease another station holds shows the connect dialog's "occupied" phase.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { SECRET, startStack, until, type Stack } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

// What a loaded machine can make a first attempt fail with: the new session's directory came
// after the run's looks (a second attempt goes on from the open session), or the endpoint had
// turned stale between two scans of a starved page (reported as offline).
const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;
const TARGET_OFFLINE = zh("shell.entry.connection.managedEntities.targetOffline");
const RETRIED = [zh("shell.entry.connection.managedEntities.directoryMissing"), TARGET_OFFLINE];
const retried = (text: string) => RETRIED.some((known) => text.includes(known));

// An endpoint not heard from for 12 s is stale, and a run refuses it as offline; a starved page
// can let that happen between two scans. The operator then waits for discovery to refresh it.
async function refreshed(groupKey: string): Promise<void> {
  await until("discovery to refresh the endpoint", async () => {
    const snapshot = await stack.api<{ discoveredDevices?: { id: string; stale?: boolean }[] }>("GET", "/tessnet/snapshot");
    return snapshot.discoveredDevices?.some((d) => d.id === groupKey && d.stale !== true) ? true : undefined;
  }, 90000);
}

interface Snapshot {
  discoveredDevices?: { id: string; endpointId: string; sourceIp: string; tcpListenPort: number }[];
  connections: { connectionId: string; state: string; endpointUid?: string }[];
  vehicles: { descriptor: { vehicleKey: string; attached?: boolean; entityUid?: string } }[];
}

const UID = "D15C0B";
let stack: Stack;

// Discovery accepts only endpoint uids of the fielded forms (six hex digits here).
async function discoveringStack(uid: string, extra: string[] = []): Promise<Stack> {
  const started = await startStack({ discovery: true, vehicleArgs: ["--endpoint-uid", uid, ...extra] });
  const defaults = await started.api<Record<string, unknown>>("GET", "/tessnet/defaults");
  await started.api("POST", "/tessnet/start", { ...defaults, tcpListenPort: 0, udpTargetPort: 9, sharedSecret: SECRET });
  return started;
}

// Generous bounds: the browser tests share a loaded machine.
async function openDiscovery(page: Page): Promise<void> {
  page.setDefaultTimeout(60000);
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  await page.click("[data-testid=connection-manager-button]");
  await page.click("[data-testid=add-connection]");
  await page.waitForSelector("[data-testid=discover-view]");
}

describe("discovering the simulated vehicle", () => {
  beforeAll(async () => {
    stack = await discoveringStack(UID);
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it("the discover view lists it; Connect (1) attaches it and the workbench goes live with its card", async () => {
    const page = await stack.browser.newPage();
    await openDiscovery(page);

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
      if (!retried(text)) throw new Error(`connecting failed: ${text}`);
      if (text.includes(TARGET_OFFLINE)) await refreshed(groupKey);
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
  }, 300000);

  it("the endpoint's Connect on a vehicle this station controls closes the dialog and the manager once the claim is granted", async () => {
    const page = await stack.browser.newPage();
    await openDiscovery(page);
    const groupKey = `${UID}@127.0.0.1:${stack.vehiclePort}`;
    const group = page.locator(`[data-testid=discover-view] [data-group="${groupKey}"]`);
    await group.locator("tr[data-entity=uav-1]").waitFor();
    await group.locator("[data-testid=broadcast-connect]").click();
    // The dialog goes on its own: no phase that needs the operator.
    await page.waitForSelector("[data-testid=discover-view]", { state: "detached" });
    expect(await page.locator("[data-testid=connect-dialog].is-visible").count()).toBe(0);
    expect(await page.textContent("[data-testid=connection-count]")).toBe("1");
    const snapshot = await stack.api<{ vehicles: { descriptor: { attached?: boolean }; authorityState?: string }[] }>("GET", "/tessnet/snapshot");
    expect(snapshot.vehicles.filter((v) => v.descriptor.attached === true).map((v) => v.authorityState)).toEqual(["CONTROLLER"]);
    await page.close();
  }, 300000);
});

describe("a discovered vehicle another station controls", () => {
  const OCCUPIED_UID = "0CC0DE";
  beforeAll(async () => {
    stack = await discoveringStack(OCCUPIED_UID, ["--occupied"]);
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it("the endpoint's Connect opens the dialog from its broadcast; the refused claim shows occupied; Cancel gives it up", async () => {
    const page = await stack.browser.newPage();
    await openDiscovery(page);
    const groupKey = `${OCCUPIED_UID}@127.0.0.1:${stack.vehiclePort}`;
    const group = page.locator(`[data-testid=discover-view] [data-group="${groupKey}"]`);
    await group.locator("tr[data-entity=uav-1]").waitFor({ timeout: 60000 });
    const found = await stack.api<{ discoveredDevices: { id: string; displayName: string; endpointId: string }[] }>("GET", "/tessnet/snapshot");
    const device = found.discoveredDevices.find((d) => d.id === groupKey)!;

    const dialog = page.locator("[data-testid=connect-dialog].is-visible");
    const settled = page.locator("[data-testid=connect-dialog].is-visible:is([data-phase=occupied], [data-phase=failed])");
    const attempt = async () => {
      await group.locator("[data-testid=broadcast-connect]").click();
      await dialog.waitFor();
      // Filled from the broadcast before any session answers.
      expect(await dialog.getAttribute("data-source")).toBe("tessnet");
      expect(await dialog.locator("[data-testid=connect-source]").textContent()).toBe(zh("shell.entry.connection.accessModal.source.tessnet"));
      expect(await dialog.locator("[data-testid=connect-name]").textContent()).toBe(device.displayName);
      expect(await dialog.locator("[data-testid=connect-address]").textContent()).toBe(`127.0.0.1:${stack.vehiclePort}`);
      expect(await dialog.locator("[data-testid=connect-endpoint]").textContent()).toContain(OCCUPIED_UID);
      await settled.waitFor({ timeout: 90000 }).catch(async () => {
        throw new Error(`the dialog stayed in phase ${await dialog.getAttribute("data-phase")}`);
      });
      return dialog.getAttribute("data-phase");
    };
    // On a loaded machine the new session's directory can come after the run's looks, or the
    // endpoint can turn stale between scans; the dialog then fails with that text. Each such
    // attempt is cancelled and made again (after discovery has refreshed a stale endpoint),
    // at most three times in all.
    for (let tries = 1; (await attempt()) === "failed"; tries += 1) {
      const text = (await dialog.locator("[data-testid=connect-error]").textContent()) ?? "";
      if (!retried(text) || tries === 3) throw new Error(`connecting failed (attempt ${tries}): ${text}`);
      await dialog.locator("[data-testid=connect-cancel]").click();
      await dialog.waitFor({ state: "hidden" });
      if (text.includes(TARGET_OFFLINE)) await refreshed(groupKey);
    }
    expect(await dialog.getAttribute("data-phase")).toBe("occupied");
    expect(await dialog.locator("[data-testid=connect-copy]").textContent()).toBe(zh("shell.entry.connection.accessModal.copy.occupied"));
    const refused = await stack.api<{ vehicles: { descriptor: { attached?: boolean }; authorityState?: string; authorityLeases?: { reasonCode?: number }[] }[] }>("GET", "/tessnet/snapshot");
    const vehicle = refused.vehicles.find((v) => v.descriptor.attached === true);
    expect(vehicle?.authorityState === "CONFLICT" || vehicle?.authorityLeases?.some((l) => l.reasonCode === 11)).toBe(true);

    // Cancel returns to discovery and gives the vehicle up: its card closes, and with it the session.
    await dialog.locator("[data-testid=connect-cancel]").click();
    await dialog.waitFor({ state: "hidden" });
    await page.waitForSelector("[data-testid=discover-view]");
    await page.waitForSelector(".gcs-header [data-card]", { state: "detached", timeout: 60000 });
    await until("the endpoint's session to close", async () => {
      const snapshot = await stack.api<Snapshot>("GET", "/tessnet/snapshot");
      return snapshot.connections.some((c) => c.connectionId === groupKey && c.state === "ACTIVE") ? undefined : true;
    });
    await page.close();
  }, 300000);
});
