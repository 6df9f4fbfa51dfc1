// The console's store in Chromium on the real gateway with the simulated vehicle: saving
// preferences (coalesced, the LAN token kept, one gateway restart per LAN switch), their
// survival across a restart of the page, and a vehicle selection that claims control.
// Runs inside a private network namespace: switching LAN on binds every interface there.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { connectVehicle, startStack, until, type Stack } from "./harness";

const inside = process.env.VANTOR_CONSOLE_PRIVATE_NETNS === "1";
const KEY = "vantor-gcs-shell-settings";
let stack: Stack;

beforeAll(async () => {
  if (inside) stack = await startStack();
});
afterAll(async () => {
  await stack?.stop();
});

interface GatewayStatusView {
  allowLan: boolean;
  port: number;
  lanUrls: string[];
}

async function openConsole(page: Page): Promise<void> {
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  await page.waitForFunction(() => window.__VANTOR_SHELL__ !== undefined);
  // Counts the writes of the preferences record to browser storage.
  await page.evaluate((key) => {
    const w = window as unknown as { __settingsWrites: number };
    w.__settingsWrites = 0;
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = function (name: string, value: string) {
      if (name === key) w.__settingsWrites += 1;
      return original.call(this, name, value);
    };
  }, KEY);
}

// Until nothing is pending or in flight, then the record the page stored.
async function settled(page: Page): Promise<Record<string, unknown>> {
  await page.waitForFunction(() => !window.__VANTOR_SHELL__!.persistence.hasPendingSave());
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), KEY);
}

const writes = (page: Page) => page.evaluate(() => (window as unknown as { __settingsWrites: number }).__settingsWrites);
const gatewayStarts = () => stack.logText().split("\n").filter((line) => line.includes('"gateway.started"')).length;

describe.skipIf(!inside)("preferences in a browser on the gateway", () => {
  let page: Page;
  const configPuts: string[] = [];

  beforeAll(async () => {
    page = await stack.browser.newPage();
    page.on("request", (request) => {
      if (request.method() === "PUT" && request.url().endsWith("/api/v1/gateway/config")) configPuts.push(request.postData() ?? "");
    });
    await openConsole(page);
    // The program writes its log behind its work: until the first start's line is in, a
    // restart's line could be taken for it.
    await until("the first start in the log", async () => (gatewayStarts() >= 1 ? true : undefined));
  });

  it("switching LAN on restarts the gateway once", async () => {
    const startsBefore = gatewayStarts();
    await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().setGatewayAllowLan(true));
    const stored = await settled(page);
    expect(stored.gatewayAllowLan).toBe(true);
    expect(configPuts).toEqual([JSON.stringify({ allowLan: true, port: stack.port })]);
    const status = await until("the gateway on the LAN", async () => {
      const s = await stack.api<GatewayStatusView>("GET", "/gateway/status");
      return s.allowLan && s.lanUrls.length ? s : undefined;
    });
    expect(status.port).toBe(stack.port);
    await until("the restart in the log", async () => (gatewayStarts() > startsBefore ? true : undefined));
    expect(gatewayStarts()).toBe(startsBefore + 1);
  });

  // The gateway's answers leave the token out of its addresses; it is made anew only when
  // the server starts, so no start and no configuration request means the token stands.
  it("twenty rapid glass moves write once and keep the LAN token", async () => {
    const before = await stack.api<GatewayStatusView>("GET", "/gateway/status");
    const startsBefore = gatewayStarts();
    const writesBefore = await writes(page);
    const putsBefore = configPuts.length;
    await page.evaluate(() => {
      const store = window.__VANTOR_SHELL__!.store;
      for (let i = 1; i <= 20; i += 1) store.getState().setGlassStrength(60 - i);
    });
    const stored = await settled(page);
    expect(stored.glassStrength).toBe(40);
    expect((await writes(page)) - writesBefore).toBe(1);
    expect(configPuts.length).toBe(putsBefore);
    const after = await stack.api<GatewayStatusView>("GET", "/gateway/status");
    expect([after.allowLan, after.port, after.lanUrls]).toEqual([true, before.port, before.lanUrls]);
    expect(gatewayStarts()).toBe(startsBefore);
  });

  it("preferences survive a restart of the page", async () => {
    await page.evaluate(() => {
      const state = window.__VANTOR_SHELL__!.store.getState();
      state.setLocale("uk-UA");
      state.setTessnetEntityLabel("uav-1", "  Alpha ");
      state.setPointCloudRange(7, 7);
      state.setNotificationErrorDismissMs(0);
    });
    await settled(page);
    await page.reload();
    await page.waitForSelector("[data-startup=running]");
    await page.waitForFunction(() => window.__VANTOR_SHELL__ !== undefined);
    const restored = await page.evaluate(() => {
      const s = window.__VANTOR_SHELL__!.store.getState();
      return [s.locale, s.glassStrength, s.entityLabels, s.pointCloudRenderBudget.rangeMinMillions, s.pointCloudRenderBudget.rangeMaxMillions, s.notificationErrorDismissMs, s.gatewayAllowLan, s.consoleExpanded];
    });
    expect(restored).toEqual(["uk-UA", 40, { "uav-1": "Alpha" }, 6, 8, 10000, true, false]);
    const root = await page.evaluate(() => document.documentElement.style.getPropertyValue("--gcs-root-rem"));
    expect(root).toBe("16px");
  });
});

describe.skipIf(!inside)("the monitor in the store", () => {
  it("selecting the attached vehicle claims control of it", async () => {
    const vehicle = await connectVehicle(stack);
    await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: vehicle.vehicleKey });
    const page = await stack.browser.newPage();
    await openConsole(page);
    // On a loaded machine a snapshot can find the link quiet for a moment ("degraded"); the
    // card is read once a fresh one finds it live.
    const opened = await until("the vehicle's card connected", async () => {
      const seen = await page.evaluate(async (key) => {
        const store = window.__VANTOR_SHELL__!.store;
        await store.getState().refreshTessnetSnapshot();
        const s = store.getState();
        return { cards: s.connectedDroneIds, card: s.fleet.find((c) => c.id === key)?.linkState };
      }, vehicle.vehicleKey);
      return seen.card === "connected" ? seen : undefined;
    });
    expect(opened).toEqual({ cards: [vehicle.vehicleKey], card: "connected" });

    await page.evaluate((key) => window.__VANTOR_SHELL__!.store.getState().selectDrone(key), vehicle.vehicleKey);
    const lease = await until("the control lease in the store", () =>
      page.evaluate((key) => {
        const s = window.__VANTOR_SHELL__!.store.getState().tessnetMonitor;
        const held = (s.vehiclesById[key]?.authorityLeases ?? []).find((l) => l.state === "CONTROLLER");
        // The lease can come in a telemetry batch before the snapshot that lets commands go out.
        return held && s.snapshot?.canSendCommands === true
          ? { scope: held.scope, selected: s.snapshot?.selectedVehicleKey, canSend: s.snapshot?.canSendCommands }
          : undefined;
      }, vehicle.vehicleKey),
    );
    expect(lease).toEqual({ scope: "com.kestrane.vantor", selected: vehicle.vehicleKey, canSend: true });
    await page.close();
  });
});
