// The Data Monitor in Chromium on the real program, with the simulated vehicle's streams
// behind it (a bridged string topic and a lidar): nothing runs until the operator inspects a
// stream, each inspection asks the limits its kind needs, and the newest sample shows. A second
// simulated vehicle on its own connection is there for the operator to switch to.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { connectVehicle, startSimVehicle, startStack, until, type Stack } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;

let stack: Stack;
let connectionId: string;
let page: Page;
let second: { vehicleKey: string; connectionId: string; stop(): Promise<void> } | null = null;
const asked: { topicName: string; subscribe: boolean; maxRateHz: number; maxPayloadBytes: number }[] = [];

interface HostSubscription {
  topicName: string;
  subscribed: boolean;
}
async function hostSubscriptions(): Promise<HostSubscription[]> {
  const snapshot = await stack.api<{ connections: { connectionId: string; topicSubscriptions?: HostSubscription[] }[] }>("GET", "/tessnet/snapshot");
  return snapshot.connections.find((c) => c.connectionId === connectionId)?.topicSubscriptions ?? [];
}

// The page's requests reach the listener after the click returns.
const askedAtLeast = (count: number) => until(`${count} subscription requests`, async () => (asked.length >= count ? true : undefined), 30000);

const rowOf = (name: string) => page.locator(`.dm-table tbody tr[data-topic="${name}"]`);
const stateOf = (name: string) => rowOf(name).getAttribute("data-state");

beforeAll(async () => {
  // A lidar of a role the scene does not draw, so that only the Data Monitor asks for it.
  stack = await startStack({ vehicleArgs: ["--telemetry-profile", "--point-cloud", "--point-cloud-role", "lidar", "--topic", "/chatter"] });
  const vehicle = await connectVehicle(stack);
  connectionId = vehicle.connectionId;
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: vehicle.vehicleKey });
  // Attached before the page opens, so both vehicles have header cards.
  const other = await startSimVehicle(["--endpoint-uid", "BROWSER2", "--topic", "/second_status"]);
  await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: other.port });
  const found = await until("the second vehicle", async () => {
    const snapshot = await stack.api<{ vehicles: { descriptor: { vehicleKey: string; connectionId: string } }[] }>("GET", "/tessnet/snapshot");
    return snapshot.vehicles.find((v) => v.descriptor.connectionId !== connectionId)?.descriptor;
  }, 90000);
  second = { ...found, stop: other.stop };
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: found.vehicleKey });
  await stack.api("POST", "/tessnet/vehicles/select", { vehicleKey: vehicle.vehicleKey });
  page = await stack.browser.newPage();
  page.on("request", (request) => {
    if (new URL(request.url()).pathname.endsWith("/tessnet/topics/subscription")) asked.push(JSON.parse(request.postData() ?? "{}"));
  });
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  await until("the vehicle's card", async () => ((await page.locator("[data-workspace=diagnostics][aria-disabled]").count()) === 0 ? true : undefined), 60000);
}, 240000);
afterAll(async () => {
  await second?.stop();
  await stack?.stop();
});

const namesShown = () => page.locator(".dm-table tbody tr[data-topic]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-topic")));

describe("Data Monitor on the simulated vehicle", () => {
  it("lists the vehicle's streams without subscribing to any", async () => {
    await page.click("[data-workspace=diagnostics]");
    await page.waitForSelector('[data-testid=data-monitor] .dm-table tbody tr[data-topic="/lidar/points"]', { timeout: 60000 });
    await page.waitForSelector('.dm-table tbody tr[data-topic="/chatter"]');
    expect(await rowOf("/lidar/points").locator(".dm-publisher").textContent()).toBe("/lidar_driver");
    expect(await rowOf("/lidar/points").locator(".dm-type").textContent()).toBe("sensor_msgs/PointCloud2");
    expect(await rowOf("/chatter").locator(".dm-state").textContent()).toBe(zh("streamDiagnostics.states.idle"));
    // Selecting reads; it asks nothing of the endpoint.
    await rowOf("/chatter").locator(".dm-topic").click();
    await page.waitForSelector('.dm-inspector[data-topic="/chatter"]');
    expect(await page.textContent('[data-testid="dm-no-sample"]')).toContain(zh("shell.diagnosticsWorkspace.topicMonitor.inspector.noSample.title"));
    expect(asked).toEqual([]);
    expect((await hostSubscriptions()).filter((s) => s.subscribed)).toEqual([]);
  });

  it("the publisher header cycles ascending, descending, grouped and back to ascending", async () => {
    expect(await namesShown()).toEqual(["/chatter", "/lidar/points"]);
    const seen: (string | null)[][] = [];
    for (let i = 0; i < 4; i += 1) {
      await page.click('th[data-column="publisher"] button');
      seen.push(await namesShown());
    }
    // A known publisher list sorts before an unknown one.
    expect(seen).toEqual([
      ["/lidar/points", "/chatter"],
      ["/chatter", "/lidar/points"],
      ["/lidar/points", "/chatter"],
      ["/lidar/points", "/chatter"],
    ]);
  });

  it("inspecting the lidar asks 10 Hz and 8,388,608 bytes and shows its point cloud", async () => {
    await rowOf("/lidar/points").locator("button").click();
    await askedAtLeast(1);
    expect(asked).toEqual([{ connectionId, topicName: "/lidar/points", subscribe: true, maxRateHz: 10, maxPayloadBytes: 8_388_608 }]);
    await until("the lidar received", async () => ((await stateOf("/lidar/points")) === "receiving" ? true : undefined), 60000);
    const preview = page.locator('.dm-inspector[data-topic="/lidar/points"] [data-testid="dm-visual-preview"]');
    await preview.waitFor({ timeout: 30000 });
    expect(await preview.getAttribute("data-kind")).toBe("point_cloud");
    expect(await preview.locator("canvas").getAttribute("data-points")).toBe("64");
    expect(await preview.locator("dl").textContent()).toContain("强度有坐标系map数据量1,040 B");
    expect(Number(await rowOf("/lidar/points").locator(".dm-received").textContent())).toBeGreaterThan(0);
    expect((await hostSubscriptions()).filter((s) => s.subscribed).map((s) => s.topicName)).toEqual(["/lidar/points"]);
  });

  it("inspecting the string topic asks 10 Hz and 65,536 bytes; its sample, text but no JSON, is shown as its text", async () => {
    await rowOf("/chatter").locator("button").click();
    await askedAtLeast(2);
    expect(asked.at(-1)).toEqual({ connectionId, topicName: "/chatter", subscribe: true, maxRateHz: 10, maxPayloadBytes: 65_536 });
    await until("the string topic received", async () => ((await stateOf("/chatter")) === "receiving" ? true : undefined), 60000);
    await page.waitForSelector('.dm-inspector[data-topic="/chatter"] .dm-tree', { timeout: 30000 });
    expect(await page.textContent('.dm-inspector[data-topic="/chatter"] .dm-tree')).toContain("sim topic sample");
    expect(await page.locator('.dm-inspector [data-testid="dm-unsupported"]').count()).toBe(0);
    expect(await page.locator(".dm-active__list li").evaluateAll((items) => items.map((li) => li.getAttribute("data-topic")))).toEqual(["/chatter", "/lidar/points"]);
    await until("a stream bandwidth", async () => ((await page.textContent('[data-testid="dm-bandwidth"]')) !== "0 B/s" ? true : undefined), 30000);
  });

  it("stop all ends both streams at the endpoint", async () => {
    const before = asked.length;
    await page.click(".dm-stop-all");
    await askedAtLeast(before + 2);
    await until("both streams stopped", async () => ((await hostSubscriptions()).some((s) => s.subscribed) ? undefined : true), 30000);
    expect(asked.slice(before).map((r) => [r.topicName, r.subscribe]).sort()).toEqual([
      ["/chatter", false],
      ["/lidar/points", false],
    ]);
    await until("the rows idle", async () => ((await stateOf("/chatter")) === "idle" && (await stateOf("/lidar/points")) === "idle" ? true : undefined), 30000);
    expect(await page.textContent(".dm-active")).toContain(zh("shell.diagnosticsWorkspace.topicMonitor.active.empty"));
  });

  it("switching to the vehicle on the other connection clears the selection and the totals and lists that connection's streams", async () => {
    await rowOf("/lidar/points").locator("button").click();
    await until("the lidar received", async () => ((await stateOf("/lidar/points")) === "receiving" ? true : undefined), 60000);
    await until("a stream bandwidth", async () => ((await page.textContent('[data-testid="dm-bandwidth"]')) !== "0 B/s" ? true : undefined), 30000);
    expect(await page.getAttribute("[data-testid=data-monitor]", "data-scope")).toBe(connectionId);
    // The operator picks the other vehicle's header card.
    await page.click(`.gcs-header [data-card="${second!.vehicleKey}"] .gcs-card__select`);
    await page.waitForSelector(`[data-testid=data-monitor][data-scope="${second!.connectionId}"]`, { timeout: 60000 });
    await page.waitForSelector('.dm-table tbody tr[data-topic="/second_status"]', { timeout: 60000 });
    const selected = await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().tessnetMonitor.snapshot?.selectedVehicleKey);
    expect(selected).toBe(second!.vehicleKey);
    expect(await page.locator(".dm-inspector[data-topic]").count()).toBe(0);
    expect(await page.textContent('[data-testid="dm-bandwidth"]')).toBe("0 B/s");
    expect(await page.textContent(".dm-active")).toContain(zh("shell.diagnosticsWorkspace.topicMonitor.active.empty"));
    expect(await namesShown()).not.toContain("/lidar/points");
    // Leaving the first connection's scope does not stop its stream.
    expect((await hostSubscriptions()).filter((s) => s.subscribed).map((s) => s.topicName)).toEqual(["/lidar/points"]);
  });
});
