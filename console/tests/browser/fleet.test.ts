// The Fleet workspace in Chromium on the real program, with simulated swarms behind it: the
// ring rule, the requests the vehicle receives, the leader id range, the slot grid, and on a
// swarm that streams its formation state, freezing and following a leader topic.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { connectVehicle, startSimVehicle, startStack, until, type Stack } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const F = "shell.fleetWorkspace.formation";
// The simulated vehicle's odometry topic stands at (3.5, -1.5).
const LEADER_TOPIC = "/leader/odom";
const LEADER_AT = { x: 3.5, y: -1.5 };
const zh = (key: string, values: Record<string, string> = {}) =>
  Object.entries(values).reduce((text, [name, value]) => text.replace(`{{${name}}}`, value), textAt(TEXT_TABLES["zh-CN"], `${F}.${key}`) ?? key);

interface Swarm {
  groupId: string;
  keys: string[];
  received(type: string): number;
}

let stack: Stack;
let pair: Swarm;
let solo: Swarm;
let wide: Swarm;
let formed: Swarm;
const extra: { stop(): Promise<void> }[] = [];

interface SnapshotView {
  vehicles: { descriptor: { vehicleKey: string; connectionId: string; entityUid: string; attached?: boolean } }[];
}

async function connectSwarm(uid: string, agents: number[], args: string[] = []): Promise<Swarm> {
  const vehicle = await startSimVehicle(["--endpoint-uid", uid, ...agents.flatMap((a) => ["--swarm-agent", String(a)]), ...args]);
  extra.push(vehicle);
  await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: vehicle.port });
  const mine = (s: SnapshotView) => s.vehicles.filter((v) => v.descriptor.vehicleKey.includes(uid));
  const found = await until(`the members of ${uid}`, async () => {
    const list = mine(await stack.api<SnapshotView>("GET", "/tessnet/snapshot"));
    return list.length === agents.length ? list : undefined;
  }, 90000);
  for (const v of found) await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: v.descriptor.vehicleKey });
  await until(`${uid} attached`, async () => {
    const list = mine(await stack.api<SnapshotView>("GET", "/tessnet/snapshot"));
    return list.length === agents.length && list.every((v) => v.descriptor.attached === true) ? true : undefined;
  }, 60000);
  return { groupId: `managed-fleet:${found[0].descriptor.connectionId}:uav`, keys: found.map((v) => v.descriptor.vehicleKey), received: vehicle.received };
}

beforeAll(async () => {
  stack = await startStack();
  await connectVehicle(stack);
  pair = await connectSwarm("FLEET2", [1, 2]);
  solo = await connectSwarm("FLEET1", [5]);
  wide = await connectSwarm("FLEET300", [1, 300]);
  formed = await connectSwarm("FLEETF", [1, 2], ["--formation-state", "--telemetry-profile", "--odometry-topic", LEADER_TOPIC]);
}, 360000);

afterAll(async () => {
  for (const vehicle of extra) await vehicle.stop();
  await stack?.stop();
});

async function openFleet(groupId: string, locale?: string): Promise<{ page: Page; sets: Record<string, unknown>[] }> {
  const page = await stack.browser.newPage();
  if (locale) await page.addInitScript((l) => localStorage.setItem("vantor-gcs-shell-settings", JSON.stringify({ locale: l })), locale);
  const sets: Record<string, unknown>[] = [];
  page.on("request", (r) => {
    if (r.method() === "POST" && r.url().endsWith("/api/v1/tessnet/formation/set")) sets.push(JSON.parse(r.postData() ?? "{}"));
  });
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  await page.locator(".gcs-rail [data-workspace=fleet]").click({ timeout: 60000 });
  await page.waitForSelector("[data-testid=fleet-workspace] [data-testid=fleet-group]", { timeout: 60000 });
  await page.waitForSelector(`[data-testid=fleet-group] option[value="${groupId}"]`, { state: "attached", timeout: 60000 });
  await page.selectOption("[data-testid=fleet-group]", groupId);
  await page.waitForSelector(`[data-testid=fleet-workspace][data-group="${groupId}"]`);
  return { page, sets };
}

const feedback = async (page: Page) => ({
  kind: await page.getAttribute("[data-testid=fleet-feedback]", "data-kind"),
  title: await page.textContent("[data-testid=fleet-feedback-title]"),
  detail: await page.textContent("[data-testid=fleet-feedback-detail]"),
});

describe("regular formations", () => {
  it("a dynamic ring of one member is refused and nothing is sent", async () => {
    const { page, sets } = await openFleet(solo.groupId);
    await page.selectOption("[data-testid=fleet-type]", "dynamicRing");
    await page.click("[data-testid=fleet-submit]");
    await page.waitForSelector("[data-testid=fleet-feedback]");
    expect(await feedback(page)).toEqual({ kind: "warning", title: zh("incomplete", { operation: zh("types.dynamicRing") }), detail: zh("errors.ring") });
    expect(sets).toEqual([]);
    expect(solo.received("FormationSetRequest")).toBe(0);
    await page.close();
  }, 120000);

  it("a ring of two goes out with radiusM and moveSpeedMps 0.15, reversed -0.15, and the vehicle answers each", async () => {
    const { page, sets } = await openFleet(pair.groupId);
    await page.selectOption("[data-testid=fleet-type]", "dynamicRing");
    await page.fill("[data-testid=fleet-ring-radius]", "2.5");
    const cases = [
      { direction: "1", speed: 0.15 },
      { direction: "-1", speed: -0.15 },
    ];
    for (const [i, c] of cases.entries()) {
      await page.selectOption("[data-testid=fleet-direction]", c.direction);
      await page.click("[data-testid=fleet-submit]");
      await page.waitForSelector(`[data-testid=fleet-feedback][data-kind=success]`, { timeout: 60000 });
      expect(await page.textContent("[data-testid=fleet-feedback-title]")).toBe(zh("delivered", { operation: zh("types.dynamicRing") }));
      expect(sets[i]).toMatchObject({ formationType: "dynamicRing", radiusM: 2.5, moveSpeedMps: c.speed });
      expect(sets[i]).not.toHaveProperty("sideLengthM");
      await until(`request ${i + 1} at the vehicle`, async () => (pair.received("FormationSetRequest") === i + 1 ? true : undefined));
      await page.click("[data-testid=fleet-feedback] button");
    }
    expect(pair.keys).toContain(sets[0].vehicleKey);
    await page.close();
  }, 180000);
});

describe("fleet take-off and landing", () => {
  it.each([
    { button: "fleet-takeoff", type: "takeoff", title: "confirmTakeoff", count: 1 },
    { button: "fleet-land", type: "land", title: "confirmLand", count: 2 },
  ])("$type asks first, then goes out through the entry member with the type alone", async ({ button, type, title, count }) => {
    const { page, sets } = await openFleet(solo.groupId);
    await page.click(`[data-testid=${button}]`);
    await page.waitForSelector("[data-testid=fleet-confirm]");
    expect(await page.textContent("[data-testid=fleet-confirm] h3")).toBe(zh(title));
    expect(sets).toEqual([]);
    await page.click("[data-testid=fleet-confirm-send]");
    await page.waitForSelector("[data-testid=fleet-feedback][data-kind=success]", { timeout: 60000 });
    expect(sets).toEqual([{ vehicleKey: solo.keys[0], formationType: type }]);
    await until(`${type} at the vehicle`, async () => (solo.received("FormationSetRequest") === count ? true : undefined));
    await page.close();
  }, 120000);
});

describe("the leader workflow", () => {
  it("agent id 300 keeps Submit and the leader target blocked with the id range text", async () => {
    const { page, sets } = await openFleet(wide.groupId);
    await page.click("[data-testid=fleet-tab-leader]");
    expect(await page.isDisabled("[data-testid=fleet-submit]")).toBe(true);
    expect(await page.textContent("[data-testid=fleet-submit-reason]")).toBe(zh("errors.leaderIdRange"));
    expect(await page.textContent("[data-testid=fleet-target-reason]")).toBe(zh("errors.leaderIdRange"));
    expect(await page.isDisabled("[data-testid=fleet-send-target]")).toBe(true);
    expect(sets).toEqual([]);
    await page.close();
  }, 120000);

  it("dragging slot 13 onto slot 6 swaps; an unplaced member dropped on slot 6 unplaces its occupant", async () => {
    const { page } = await openFleet(pair.groupId);
    await page.click("[data-testid=fleet-tab-leader]");
    const token = (slot: number) => page.getAttribute(`[data-slot="${slot}"]`, "data-token");
    const dragTo = async (from: string, to: string) => {
      const a = (await page.locator(from).boundingBox())!;
      const b = (await page.locator(to).boundingBox())!;
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
      await page.mouse.down();
      await page.mouse.move(a.x + a.width / 2 + 10, a.y + a.height / 2 + 10, { steps: 2 });
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 4 });
      await page.mouse.up();
    };
    await page.click("[data-testid=fleet-reset-layout]");
    expect([await token(13), await token(6), await token(12)]).toEqual(["1", "2", "leader"]);
    await dragTo('[data-slot="13"]', '[data-slot="6"]');
    await until("the swap", async () => ((await token(13)) === "2" && (await token(6)) === "1" ? true : undefined));

    await dragTo('[data-slot="13"]', "[data-testid=fleet-palette]");
    await page.waitForSelector('[data-testid=fleet-palette] [data-token="2"]');
    await dragTo('[data-testid=fleet-palette] [data-token="2"]', '[data-slot="6"]');
    await until("the unplaced occupant", async () => ((await token(6)) === "2" ? true : undefined));
    expect(await page.locator("[data-testid=fleet-palette] [data-token]").evaluateAll((els) => els.map((e) => e.getAttribute("data-token")))).toEqual(["1"]);
    expect(await token(13)).toBe("");
    await page.close();
  }, 120000);
});

describe("the operator's words", () => {
  it("the leader pose fields, the map legend and the busy buttons read their own texts", async () => {
    const { page, sets } = await openFleet(pair.groupId, "en-US");
    await page.click("[data-testid=fleet-tab-leader]");
    const fields = await page.locator("[data-testid=fleet-leader-target] .fleet-field .cds--label").allTextContents();
    expect(fields).toEqual(["Target source", "X (m)", "Y (m)", "Yaw (deg)"]);
    expect(await page.locator(".fleet-map__legend li").allTextContents()).toEqual(["Members", "Target slots", "Virtual leader"]);
    await page.click("[data-testid=fleet-tab-regular]");

    // The program's answers are held back by the test until the busy words were read.
    const held: (() => void)[] = [];
    await page.route("**/api/v1/tessnet/formation/set", (route) => {
      held.push(() => void route.continue());
    });
    const busy = async (button: string, word: string, idle: string) => {
      await until(`${button} sent`, async () => (held.length === 1 ? true : undefined));
      expect(await page.textContent(`[data-testid=${button}]`)).toBe(word);
      expect(await page.isDisabled("[data-testid=fleet-submit]")).toBe(true);
      expect(await page.isDisabled("[data-testid=fleet-takeoff]")).toBe(true);
      held.shift()!();
      await page.waitForSelector("[data-testid=fleet-feedback][data-kind=success]", { timeout: 60000 });
      expect(await page.textContent(`[data-testid=${button}]`)).toBe(idle);
      await page.click("[data-testid=fleet-feedback] button");
    };
    await page.click("[data-testid=fleet-submit]");
    await busy("fleet-submit", "Submitting", "Submit");
    await page.click("[data-testid=fleet-takeoff]");
    await expect.poll(() => page.textContent("[data-testid=fleet-confirm-send]"), { timeout: 10000 }).toBe("Confirm takeoff");
    await page.click("[data-testid=fleet-confirm-send]");
    await busy("fleet-takeoff", "Taking off", "Takeoff");
    expect(sets.map((s) => s.formationType)).toEqual(["staticLine", "takeoff"]);
    await page.close();
  }, 120000);
});

interface MapProbe {
  object(name: string): { position: number[]; visible: boolean } | null;
  names(): string[];
}
type Shell = { __VANTOR_SHELL__: { store: { getState(): { setViewCubeVisible(visible: boolean): void } } } };
type Viewports = { __VANTOR_VIEWPORTS__?: Record<string, MapProbe> };

const tag = async (page: Page, testId: string) => page.textContent(`[data-testid=${testId}]`);

describe("a swarm that reports its formation", () => {
  it("Freeze waits for a running dynamic formation, and freezing it reaches the vehicle and ends it", async () => {
    const { page } = await openFleet(formed.groupId);
    // The map is drawn with the scene's grid, gizmo, navigation controls and view cube.
    const names = await until("the map", async () => (await page.evaluate(() => (window as unknown as Viewports).__VANTOR_VIEWPORTS__?.["fleet-map"]?.names() ?? null)) ?? undefined);
    for (const name of ["reference-grid-plane", "axes-gizmo", "navigation-pivot"]) expect(names).toContain(name);
    expect(await page.locator("[data-testid=fleet-map-view-cube]").count()).toBe(0);
    await page.evaluate(() => (window as unknown as Shell).__VANTOR_SHELL__.store.getState().setViewCubeVisible(true));
    await page.locator("[data-testid=fleet-map-view-cube]").waitFor({ timeout: 60000 });
    const freezeIdle = async () =>
      (await page.isDisabled("[data-testid=fleet-freeze]")) && (await tag(page, "fleet-freeze-reason")) === zh("reasons.notDynamic") ? true : undefined;
    await until("Freeze blocked", freezeIdle, 60000);

    await page.selectOption("[data-testid=fleet-type]", "dynamicRing");
    await page.click("[data-testid=fleet-submit]");
    await page.waitForSelector("[data-testid=fleet-feedback][data-kind=success]", { timeout: 60000 });
    await until("the ring at the vehicle", async () => (formed.received("FormationSetRequest") >= 1 ? true : undefined));
    // The vehicle's formation state now says established and moving.
    await page.waitForSelector("[data-testid=fleet-freeze]:not([disabled])", { timeout: 60000 });
    expect(await page.locator("[data-testid=fleet-freeze-reason]").count()).toBe(0);
    expect([await tag(page, "fleet-established"), await tag(page, "fleet-dynamic"), await tag(page, "fleet-map-status")]).toEqual([zh("established"), zh("dynamicRunning"), zh("mapEstablished")]);
    await page.click("[data-testid=fleet-feedback] button");

    const stops: Record<string, unknown>[] = [];
    page.on("request", (r) => {
      if (r.method() === "POST" && r.url().endsWith("/api/v1/tessnet/formation/stop-dynamic")) stops.push(JSON.parse(r.postData() ?? "{}"));
    });
    await page.click("[data-testid=fleet-freeze]");
    await page.waitForSelector("[data-testid=fleet-feedback][data-kind=success]", { timeout: 60000 });
    await until("the freeze at the vehicle", async () => (formed.received("FormationStopDynamicRequest") === 1 ? true : undefined));
    expect(stops).toHaveLength(1);
    expect(formed.keys).toContain(stops[0].vehicleKey);
    // Frozen: still established, no longer dynamic, so Freeze is blocked again.
    await until("Freeze blocked after the freeze", freezeIdle, 60000);
    expect([await tag(page, "fleet-established"), await tag(page, "fleet-dynamic")]).toEqual([zh("established"), zh("static")]);
    await page.close();
  }, 180000);

  it("following a topic subscribes it, draws the leader where the topic stands, sends the topic as target and unsubscribes when it stops", async () => {
    const { page, sets } = await openFleet(formed.groupId);
    const subscriptions: Record<string, unknown>[] = [];
    const targets: Record<string, unknown>[] = [];
    page.on("request", (r) => {
      if (r.method() !== "POST") return;
      if (r.url().endsWith("/api/v1/tessnet/topics/subscription")) subscriptions.push(JSON.parse(r.postData() ?? "{}"));
      if (r.url().endsWith("/api/v1/tessnet/formation/leader-target")) targets.push(JSON.parse(r.postData() ?? "{}"));
    });
    // A static line establishes the formation, so the leader target may go out.
    await page.selectOption("[data-testid=fleet-type]", "staticLine");
    await page.click("[data-testid=fleet-submit]");
    await page.waitForSelector("[data-testid=fleet-feedback][data-kind=success]", { timeout: 60000 });
    expect(sets.map((s) => s.formationType)).toEqual(["staticLine"]);
    await until("the formation established", async () => ((await tag(page, "fleet-established")) === zh("established") ? true : undefined), 60000);

    await page.click("[data-testid=fleet-tab-leader]");
    await page.selectOption("[data-testid=fleet-target-source]", "topic");
    await page.waitForSelector(`[data-testid=fleet-target-topic] option[value="${LEADER_TOPIC}"]`, { state: "attached", timeout: 60000 });
    await until("the topic subscribed", async () => (subscriptions.length >= 1 ? true : undefined), 60000);
    expect(subscriptions[0]).toEqual({ connectionId: expect.any(String), topicName: LEADER_TOPIC, subscribe: true, maxRateHz: 10, maxPayloadBytes: 65536 });

    // The map's virtual leader stands where the topic's odometry puts it.
    const leader = await until("the leader from the topic", async () => {
      const found = await page.evaluate(() => (window as unknown as Viewports).__VANTOR_VIEWPORTS__?.["fleet-map"]?.object("virtual-leader") ?? null);
      return found ?? undefined;
    }, 60000);
    expect(leader.position[0]).toBeCloseTo(LEADER_AT.x, 6);
    expect(leader.position[1]).toBeCloseTo(LEADER_AT.y, 6);
    expect(await page.locator("[data-testid=fleet-topic-error]").count()).toBe(0);

    await page.waitForSelector("[data-testid=fleet-send-target]:not([disabled])", { timeout: 60000 });
    await page.click("[data-testid=fleet-send-target]");
    await page.waitForSelector("[data-testid=fleet-feedback][data-kind=success]", { timeout: 60000 });
    await until("the leader target at the vehicle", async () => (formed.received("FormationLeaderTargetRequest") === 1 ? true : undefined));
    expect(targets).toHaveLength(1);
    expect(targets[0]).toEqual({ vehicleKey: expect.any(String), target: { kind: "odomTopic", sourceStampNs: 0, odomTopic: LEADER_TOPIC } });
    expect(formed.keys).toContain(targets[0].vehicleKey);

    // Back to a fixed pose: the subscription made for the following goes.
    await page.selectOption("[data-testid=fleet-target-source]", "fixed");
    await until("the topic unsubscribed", async () => (subscriptions.at(-1)?.subscribe === false ? true : undefined), 60000);
    expect(subscriptions.at(-1)).toMatchObject({ topicName: LEADER_TOPIC, subscribe: false });
    expect(subscriptions.filter((r) => r.subscribe === true)).toHaveLength(1);
    await page.close();
  }, 180000);
});
