// Every control of the command bay, the module list and the Fleet, Media, Point Cloud and
// Device Configuration workspaces, pressed in Chromium on the real program against simulated
// UAV, UGV and swarm vehicles. Each case checks both sides: what the vehicle received (its
// "request" lines: type, goal or renewal or cancel, fields) and what the console shows of the
// vehicle's answer (its notification, state or position).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { connectVehicle, requestsIn, startSimVehicle, startStack, until, type Stack, type VehicleRequest } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";
import { pressTwice } from "./consolePage";

const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;
const BAY = "shell.objectPanel.commandBay";
const TIMED_OUT = "action update timed out after 8000 ms";

type Side = "uav" | "ugv" | "swarm";

interface Vehicle {
  key: string;
  entity: string;
  output(): string;
}

let stack: Stack;
let page: Page;
let files: string;
const vehicles = {} as Record<Side, Vehicle>;
let swarmGroup = "";
const extra: { stop(): Promise<void> }[] = [];

interface SnapshotVehicle {
  descriptor: { vehicleKey: string; connectionId: string; entityUid: string; attached?: boolean };
  localization?: { localPose?: { xM?: number; yM?: number } | null } | null;
}

const snapshotVehicles = async () => (await stack.api<{ vehicles: SnapshotVehicle[] }>("GET", "/tessnet/snapshot")).vehicles;

async function attachAndLease(match: (key: string) => boolean, count: number): Promise<SnapshotVehicle[]> {
  const found = await until("the vehicles", async () => {
    const list = (await snapshotVehicles()).filter((v) => match(v.descriptor.vehicleKey));
    return list.length === count ? list : undefined;
  }, 90000);
  for (const v of found) {
    await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: v.descriptor.vehicleKey });
    await stack.api("POST", "/tessnet/authority/request", { vehicleKey: v.descriptor.vehicleKey }).catch(() => undefined);
  }
  return found;
}

async function connectExtra(uid: string, args: string[], count: number): Promise<{ found: SnapshotVehicle[]; output(): string }> {
  const vehicle = await startSimVehicle(["--endpoint-uid", uid, ...args]);
  extra.push(vehicle);
  await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: vehicle.port });
  return { found: await attachAndLease((key) => key.includes(uid), count), output: vehicle.output };
}

// The requests a vehicle received since `from` (an index into its request lines), of a type.
const requestsOf = (side: Side) => requestsIn(vehicles[side].output());
const since = (side: Side, from: number, type?: string) => requestsOf(side).slice(from).filter((r) => !type || r.type === type);

async function waitFor<T>(what: string, probe: () => Promise<T | undefined> | T | undefined, limitMs = 60000): Promise<T> {
  return until(what, async () => probe(), limitMs);
}

async function select(side: Side, workspace: string): Promise<void> {
  const key = vehicles[side].key;
  const shown = await page.evaluate(() => window.__VANTOR_SHELL__!.store.getState().tessnetMonitor.snapshot?.selectedVehicleKey ?? "");
  if (shown !== key) {
    await page.locator(`.gcs-header [data-card="${key}"] .gcs-card__select`).click({ timeout: 60000 });
    await page.waitForFunction((k) => window.__VANTOR_SHELL__!.store.getState().tessnetMonitor.snapshot?.selectedVehicleKey === k, key, { timeout: 60000 });
  }
  await page.locator(`.gcs-rail [data-workspace=${workspace}]`).click({ timeout: 60000 });
}

async function enabled(selector: string): Promise<void> {
  await waitFor(`${selector} to be enabled`, async () => ((await page.locator(selector).first().isEnabled()) ? true : undefined));
}

// A quick action's two presses: the first arms it (its label turns to the confirmation), the
// second sends.
async function confirmQuick(action: string, sent: () => boolean): Promise<void> {
  const armed = zh(`${BAY}.confirmCommand`).replace("{{command}}", zh(`shell.objectPanel.actions.${action === "hover" ? "holdPosition" : action}`));
  await pressTwice(page, `[data-quick-action=${action}]`, armed, sent);
}

const commandNotice = (text: string) => page.locator("[data-testid=notification-stack] [data-notification^='command:']", { hasText: text });
const anyNotice = (text: string) => page.locator("[data-testid=notification-stack] [data-notification]", { hasText: text });

async function ugvAt(): Promise<{ x: number; y: number }> {
  const vehicle = (await snapshotVehicles()).find((v) => v.descriptor.vehicleKey === vehicles.ugv.key);
  const pose = vehicle?.localization?.localPose;
  return { x: Number(pose?.xM ?? NaN), y: Number(pose?.yM ?? NaN) };
}

async function ugvReaches(x: number, y: number): Promise<void> {
  await waitFor(`the UGV at (${x}, ${y})`, async () => {
    const at = await ugvAt();
    return Math.abs(at.x - x) < 0.05 && Math.abs(at.y - y) < 0.05 ? true : undefined;
  }, 30000);
}

// The vehicle prints what it received a moment after answering it: its requests since `from`
// once one of `type` is among them.
const arrived = (side: Side, from: number, type: string) =>
  waitFor(`${type} at the vehicle`, () => (since(side, from, type).length > 0 ? since(side, from) : undefined));

function goal(requests: VehicleRequest[], type: string): VehicleRequest {
  const found = requests.filter((r) => r.type === type && r.action === "goal");
  expect(found, `one ${type} goal`).toHaveLength(1);
  return found[0];
}

interface Case {
  name: string;
  side: Side;
  workspace: string;
  run(from: number): Promise<void>;
}

const cases: Case[] = [
  {
    name: "UAV take-off: the vehicle's defaults in one goal, Executed on its terminal report",
    side: "uav",
    workspace: "operations",
    run: async (from) => {
      await confirmQuick("takeoff", () => since("uav", from, "TakeoffGoal").length > 0);
      await commandNotice(zh("shell.objectPanel.commandStatus.states.executed")).first().waitFor({ timeout: 30000 });
      const sent = await waitFor("the take-off", () => (since("uav", from, "TakeoffGoal").length ? since("uav", from) : undefined));
      expect(goal(sent, "TakeoffGoal")).toMatchObject({ family: 5, target: [vehicles.uav.entity], fields: { takeoffRelativeHeightM: 0, takeoffMaxVelocityMps: 0 } });
    },
  },
  {
    name: "UAV hover the vehicle ignores: sent once, then timed out on screen",
    side: "uav",
    workspace: "operations",
    run: async (from) => {
      await confirmQuick("hover", () => since("uav", from, "HoverGoal").length > 0);
      await anyNotice(TIMED_OUT).first().waitFor({ timeout: 30000 });
      expect(goal(await arrived("uav", from, "HoverGoal"), "HoverGoal")).toMatchObject({ fields: {} });
      // The vehicle never answered: nothing about the hover reads as executed.
      expect(await commandNotice(zh("shell.objectPanel.commandStatus.states.executed")).count()).toBe(0);
    },
  },
  {
    name: "UAV land: one goal, Executed once the vehicle reports it landed",
    side: "uav",
    workspace: "operations",
    run: async (from) => {
      await confirmQuick("land", () => since("uav", from, "LandGoal").length > 0);
      await waitFor("the land", () => (since("uav", from, "LandGoal").length ? true : undefined));
      expect(goal(since("uav", from), "LandGoal")).toMatchObject({ fields: { landMaxVelocityMps: 0 } });
      await commandNotice(zh("shell.objectPanel.commandStatus.states.executed")).first().waitFor({ timeout: 30000 });
    },
  },
  ...(["stop", "start"] as const).map((operation): Case => ({
    name: `module list: ${operation} a module, and the list shows the state the vehicle reports`,
    side: "uav",
    workspace: "operations",
    run: async (from) => {
      const name = operation === "stop" ? "adapter" : "mapper";
      const type = operation === "stop" ? "FeatureStopRequest" : "FeatureStartRequest";
      const category = page.locator("[data-testid=bay-modules] [data-category]");
      await category.first().waitFor({ timeout: 30000 });
      // Every category in turn until the module's row shows.
      const row = page.locator(`[data-testid=bay-modules] [data-feature=${name}] button`).first();
      for (let i = 0; i < (await category.count()) && !(await row.isVisible()); i++) await category.nth(i).click();
      await row.click();
      if (operation === "stop") {
        await enabled("[data-testid=feature-stop]");
        await page.click("[data-testid=feature-stop]");
      } else {
        const start = page.locator("[data-testid=feature-detail] button", { hasText: zh(`${BAY}.feature.start`) });
        await waitFor("the start button", async () => ((await start.isEnabled()) ? true : undefined));
        await start.click();
      }
      const sent = await waitFor(`the ${operation} at the vehicle`, () => (since("uav", from, type).length ? since("uav", from, type) : undefined));
      expect(sent).toHaveLength(1);
      expect(sent[0].fields).toMatchObject({ name });
      // The module's detail shows the state the vehicle now reports.
      const state = zh(`${BAY}.feature.states.${operation === "stop" ? "stopped" : "running"}`);
      await waitFor("the reported state", async () => ((await page.textContent("[data-testid=feature-detail]"))?.includes(`${state} · ${name}`) ? true : undefined), 30000);
    },
  })),
  {
    name: "Media: a photo of the selected camera adds an item to the library",
    side: "uav",
    workspace: "video",
    run: async (from) => {
      await page.click("[data-testid=media-view-library]");
      const items = page.locator("[data-testid=library-items] > li");
      await waitFor("the library", async () => ((await items.count()) > 0 ? true : undefined));
      const before = await items.count();
      await enabled("[data-testid=camera-photo]");
      await page.click("[data-testid=camera-photo]");
      await page.waitForSelector("[data-testid=media-notice-success]", { timeout: 30000 });
      // The library loads as its view opens: the operator opens it again.
      await page.click("[data-testid=media-view-monitor]");
      await page.click("[data-testid=media-view-library]");
      const [photo] = await waitFor("the photo at the vehicle", () => (since("uav", from, "CameraTakePhotoRequest").length ? since("uav", from, "CameraTakePhotoRequest") : undefined));
      expect(photo.fields).toMatchObject({ cameraUid: "cam-1" });
      await waitFor("one more library item", async () => ((await items.count()) === before + 1 ? true : undefined), 30000);
    },
  },
  {
    name: "Media: a recording shows as recording until stopped, and its stop is announced",
    side: "uav",
    workspace: "video",
    run: async (from) => {
      const details = page.locator("[data-testid=camera-details]");
      const start = details.locator("button", { hasText: zh("shell.videoWorkspace.actions.startRecording") });
      await waitFor("the start button", async () => ((await start.isEnabled()) ? true : undefined));
      await start.click();
      await waitFor("REC", async () => ((await details.locator(".gcs-media__rec").count()) === 1 ? true : undefined), 30000);
      const stop = details.locator("button", { hasText: zh("shell.videoWorkspace.actions.stopRecording") });
      await waitFor("the stop button", async () => ((await stop.isEnabled()) ? true : undefined));
      await stop.click();
      await waitFor("REC gone", async () => ((await details.locator(".gcs-media__rec").count()) === 0 ? true : undefined), 30000);
      await page.locator("[data-testid=media-notice-success]", { hasText: zh("shell.videoWorkspace.notice.recordingComplete") }).waitFor({ timeout: 30000 });
      const recordings = () => since("uav", from).filter((r) => r.type.startsWith("Camera") && r.type.includes("Recording"));
      // The vehicle prints what it received a moment after answering it.
      const sent = await waitFor("both at the vehicle", () => (recordings().length >= 2 ? recordings() : undefined));
      expect(sent.map((r) => [r.type, r.fields.cameraUid])).toEqual([
        ["CameraStartRecordingRequest", "cam-1"],
        ["CameraStopRecordingRequest", "cam-1"],
      ]);
    },
  },
  ...(["start", "stop"] as const).map((operation): Case => ({
    name: `Point Cloud: ${operation} mapping, and the summary follows the vehicle's mapping state`,
    side: "uav",
    workspace: "pointcloud",
    run: async (from) => {
      const button = `[data-testid=pcw-${operation}-mapping]`;
      await enabled(button);
      await page.click(button);
      const type = operation === "start" ? "MappingStartRequest" : "MappingStopRequest";
      await waitFor(`the ${operation} at the vehicle`, () => (since("uav", from, type).length === 1 ? true : undefined));
      const word = zh(`shell.viewport.pointCloud.mapping.${operation === "start" ? "accumulating" : "idle"}`);
      await waitFor("the mapping summary", async () => ((await page.textContent("[data-testid=pcw-summary-mapping]"))?.includes(word) ? true : undefined), 30000);
      await enabled(`[data-testid=pcw-${operation === "start" ? "stop" : "start"}-mapping]`);
    },
  })),
  {
    name: "Device Configuration: a patch of a restart field, then its apply, each reaching the vehicle",
    side: "uav",
    workspace: "maintenance",
    run: async (from) => {
      await page.click('nav [data-resource="vantor.params.vantor_uav_planner"]');
      const row = page.locator('tr[data-path="planner.max_speed"]');
      await row.waitFor({ timeout: 60000 });
      await row.click();
      await page.fill("[data-testid=config-edit-input]", "7.5");
      await page.click("[data-testid=config-edit-save]");
      await page.waitForSelector("[data-testid=config-apply-prompt]", { timeout: 60000 });
      const patches = await waitFor("the patch at the vehicle", () => {
        const found = since("uav", from).filter((r) => r.family === 7 && r.operation === 7);
        return found.length > 0 ? found : undefined;
      });
      expect(patches).toHaveLength(1);
      expect(patches[0].fields).toMatchObject({ resourceId: "vantor.params.vantor_uav_planner", updates: [{ path: "planner.max_speed", value: 7.5 }], validateOnly: false });
      await page.click("[data-testid=config-apply-confirm]");
      await waitFor("the apply", () => (since("uav", from).some((r) => r.family === 7 && r.operation === 9) ? true : undefined));
      const [apply] = since("uav", from).filter((r) => r.family === 7 && r.operation === 9);
      expect(apply.fields).toMatchObject({ resourceId: "vantor.params.vantor_uav_planner" });
      await waitFor("the prompt gone", async () => ((await page.locator("[data-testid=config-apply-prompt]").count()) === 0 ? true : undefined), 30000);
      await waitFor("the new value", async () => ((await row.locator("[data-testid=config-value]").textContent())?.startsWith("7.5") ? true : undefined), 30000);
    },
  },
  {
    name: "UGV manual drive held for 2 s: a goal renewed about every 200 ms, the vehicle moving, a hold after the release and no renewal after it",
    side: "ugv",
    workspace: "operations",
    run: async (from) => {
      await page.click("[data-tab=ugvControl]");
      await enabled("[data-direction=forward]");
      const start = await ugvAt();
      // The direction drives while the pointer stays down on it; letting go parks.
      const box = (await page.locator("[data-direction=forward]").boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      try {
        await page.waitForTimeout(2000);
      } finally {
        await page.mouse.up();
      }
      await waitFor("the hold", () => (since("ugv", from, "UgvHoldGoal").length === 1 ? true : undefined));
      const velocity = since("ugv", from, "UgvVelocityGoal");
      const first = goal(velocity, "UgvVelocityGoal");
      expect(first.fields).toMatchObject({ body: { linearMps: { x: 0.3, y: 0 }, yawRateRadps: 0 }, leaseMs: 750 });
      const renewals = velocity.filter((r) => r.action === "renewal");
      // Two seconds of 200 ms renewals; a loaded machine may drop one or two.
      expect(renewals.length).toBeGreaterThanOrEqual(6);
      expect(renewals.length).toBeLessThanOrEqual(12);
      expect(new Set(renewals.map((r) => r.correlationId)).size).toBe(1);
      expect(renewals.every((r) => (r.fields as { body?: { linearMps?: { x?: number } } }).body?.linearMps?.x === 0.3)).toBe(true);
      const afterHold = requestsOf("ugv").length;
      await waitFor("the idle pad", async () => ((await page.textContent("[data-testid=ugv-current-action]"))?.endsWith(zh(`${BAY}.ugv.manual.idle`)) ? true : undefined));
      await page.waitForTimeout(1000);
      expect(requestsOf("ugv").slice(afterHold).filter((r) => r.type === "UgvVelocityGoal")).toEqual([]);
      // About 0.3 m/s for the 2 s held: the vehicle moved forward and stopped.
      const end = await ugvAt();
      expect(end.x - start.x).toBeGreaterThan(0.3);
      expect(end.x - start.x).toBeLessThan(1.2);
    },
  },
  {
    name: "UGV move to a local point: the goal's frame and point, Arrived, and the vehicle there",
    side: "ugv",
    workspace: "operations",
    run: async (from) => {
      await page.click("[data-tab=ugvControl]");
      const form = page.locator(".bay-ugv");
      await form.locator("input[id$=-xM]").fill("3");
      await form.locator("input[id$=-yM]").fill("1");
      const submit = form.locator("button", { hasText: zh(`${BAY}.ugv.movePoint.submit`) });
      await waitFor("Go enabled", async () => ((await submit.isEnabled()) ? true : undefined));
      await submit.click();
      await waitFor("Arrived", async () => ((await form.textContent())?.includes(zh(`${BAY}.ugv.movePoint.phases.succeeded`)) ? true : undefined), 30000);
      const move = goal(await arrived("ugv", from, "UgvMovePointGoal"), "UgvMovePointGoal");
      expect(move.fields).toMatchObject({ frame: "UGV_MOVE_LOCAL", pointM: { x: 3, y: 1 }, yawMode: "UGV_YAW_KEEP" });
      await ugvReaches(3, 1);
    },
  },
  {
    name: "UGV set home where it stands: the planner told the point, its acceptance shown",
    side: "ugv",
    workspace: "operations",
    run: async (from) => {
      await page.click("[data-tab=ugvPlanning]");
      const setHome = page.locator("button", { hasText: "设置当前 Home" });
      await waitFor("set home enabled", async () => ((await setHome.isEnabled()) ? true : undefined));
      await setHome.click();
      await anyNotice("Planner 已接受 Home 设置请求").first().waitFor({ timeout: 30000 });
      const [request] = (await arrived("ugv", from, "PlannerSetHomeRequest")).filter((r) => r.type === "PlannerSetHomeRequest");
      expect(request.fields).toMatchObject({ homeM: { x: 3, y: 1, z: 0 } });
      expect(String(request.fields.frameId)).not.toBe("");
    },
  },
  {
    name: "UGV planner stop and hold: the cancel reaches the planner, its acceptance shown",
    side: "ugv",
    workspace: "operations",
    run: async (from) => {
      await page.click("[data-tab=ugvPlanning]");
      await enabled("[data-testid=ugv-planner-stop]");
      await page.click("[data-testid=ugv-planner-stop]");
      await anyNotice("Planner 已接受取消请求").first().waitFor({ timeout: 30000 });
      expect((await arrived("ugv", from, "PlannerCancelTaskRequest")).filter((r) => r.type === "PlannerCancelTaskRequest")).toHaveLength(1);
    },
  },
  {
    name: "UGV route of three waypoints: one mission with the three points in order, submitted, the vehicle at the last",
    side: "ugv",
    workspace: "operations",
    run: async (from) => {
      await page.click("[data-tab=ugvPlanning]");
      const W = `${BAY}.waypointMission`;
      // An empty route offers "Add waypoint"; each row's action menu inserts one after it.
      const add = page.locator("button", { hasText: zh(`${W}.addWaypoint`) });
      if ((await add.count()) > 0) await add.click();
      const table = page.locator("[data-testid=route-table]");
      await table.waitFor();
      const rows = table.locator("tbody tr");
      while ((await rows.count()) < 3) {
        await rows.last().locator(".cds--overflow-menu").click();
        await page.locator(".cds--overflow-menu-options [data-tool=insertAfter]").click();
      }
      expect(await rows.count()).toBe(3);
      const points = [
        [1, 1],
        [2, -1],
        [4, 2],
      ];
      for (const [i, [x, y]] of points.entries()) {
        await rows.nth(i).locator("input[data-field=x]").fill(String(x));
        await rows.nth(i).locator("input[data-field=y]").fill(String(y));
      }
      const execute = page.locator("[data-testid=ugv-route-execute]");
      await waitFor("Execute route enabled", async () => ((await execute.isEnabled()) ? true : undefined));
      await execute.click();
      await anyNotice("航点任务已提交").first().waitFor({ timeout: 30000 });
      const mission = goal(await arrived("ugv", from, "UgvWaypointMissionGoal"), "UgvWaypointMissionGoal");
      expect(mission.fields).toMatchObject({ taskName: "GCS Waypoints Task", completionAction: "UGV_MISSION_HOLD" });
      expect((mission.fields.waypoints as { positionM: { x: number; y: number } }[]).map((w) => [w.positionM.x, w.positionM.y])).toEqual(points);
      await ugvReaches(4, 2);
    },
  },
  {
    name: "UGV return home: asked twice, one goal, submitted, the vehicle back at the home it was given",
    side: "ugv",
    workspace: "operations",
    run: async (from) => {
      await page.click("[data-tab=ugvPlanning]");
      const home = page.locator("button", { hasText: "返回 Home" });
      await waitFor("return home enabled", async () => ((await home.first().isEnabled()) ? true : undefined));
      await home.first().click();
      await page.locator("button", { hasText: "确认返回 Home 并停车" }).click();
      await anyNotice("返航任务已提交").first().waitFor({ timeout: 30000 });
      expect(goal(await arrived("ugv", from, "UgvReturnHomeGoal"), "UgvReturnHomeGoal").fields).toEqual({});
      await ugvReaches(3, 1);
    },
  },
  {
    name: "Fleet: a formation set goes to the swarm's entry member with its type, and the console shows it delivered",
    side: "swarm",
    workspace: "fleet",
    run: async (from) => {
      await page.waitForSelector(`[data-testid=fleet-group] option[value="${swarmGroup}"]`, { state: "attached", timeout: 60000 });
      await page.selectOption("[data-testid=fleet-group]", swarmGroup);
      await enabled("[data-testid=fleet-submit]");
      await page.click("[data-testid=fleet-submit]");
      await page.waitForSelector("[data-testid=fleet-feedback][data-kind=success]", { timeout: 60000 });
      const [set] = (await arrived("swarm", from, "FormationSetRequest")).filter((r) => r.type === "FormationSetRequest");
      expect(set.fields).toMatchObject({ formationType: "FORMATION_STATIC_LINE" });
      await page.click("[data-testid=fleet-feedback] button");
    },
  },
  {
    name: "Fleet: a swarm take-off asks first, then goes out as a take-off formation and is shown delivered",
    side: "swarm",
    workspace: "fleet",
    run: async (from) => {
      await page.selectOption("[data-testid=fleet-group]", swarmGroup);
      await page.click("[data-testid=fleet-takeoff]");
      await page.waitForSelector("[data-testid=fleet-confirm]");
      expect(since("swarm", from, "FormationSetRequest")).toEqual([]);
      await page.click("[data-testid=fleet-confirm-send]");
      await page.waitForSelector("[data-testid=fleet-feedback][data-kind=success]", { timeout: 60000 });
      const sets = (await arrived("swarm", from, "FormationSetRequest")).filter((r) => r.type === "FormationSetRequest");
      expect(sets.map((r) => r.fields.formationType)).toEqual(["FORMATION_TAKEOFF"]);
    },
  },
];

beforeAll(async () => {
  files = mkdtempSync(join(tmpdir(), "console-controls-"));
  writeFileSync(join(files, "photo.jpg"), Buffer.from([0xff, 0xd8, 0xff, 0xd9]));
  stack = await startStack({
    vehicleArgs: [
      "--uav-contract", "complete", "--control-streams", "--configuration", "--mapping-status", "IDLE",
      "--feature", "adapter:running", "--feature", "mapper",
      "--media-asset", `photo:${join(files, "photo.jpg")}`,
      "--rule", "silent:HoverGoal",
    ],
  });
  const uav = await connectVehicle(stack);
  await attachAndLease((key) => key === uav.vehicleKey, 1);
  vehicles.uav = { key: uav.vehicleKey, entity: "uav-1", output: stack.vehicleOutput };
  const ugv = await connectExtra("CTLUGV", ["--kind", "ugv", "--control-streams", "--pose", "0,0,0"], 1);
  vehicles.ugv = { key: ugv.found[0].descriptor.vehicleKey, entity: "ugv-1", output: ugv.output };
  const swarm = await connectExtra("CTLSWARM", ["--swarm-agent", "1", "--swarm-agent", "2"], 2);
  vehicles.swarm = { key: swarm.found[0].descriptor.vehicleKey, entity: swarm.found[0].descriptor.entityUid, output: swarm.output };
  swarmGroup = `managed-fleet:${swarm.found[0].descriptor.connectionId}:uav`;

  page = await stack.browser.newPage();
  page.setDefaultTimeout(60000);
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  await page.waitForFunction(() => window.__VANTOR_SHELL__ !== undefined);
}, 360000);

afterAll(async () => {
  for (const vehicle of extra) await vehicle.stop();
  await stack?.stop();
  if (files) rmSync(files, { recursive: true, force: true });
});

describe("every control, both sides", () => {
  it.each(cases.map((c, i) => [c.name, c, i] as const))("%s", async (_name, c, i) => {
    await select(c.side, c.workspace);
    try {
      await c.run(requestsOf(c.side).length);
    } catch (error) {
      // What the page showed and what the program said of the case, for its failure.
      await page.screenshot({ path: join(tmpdir(), `console-controls-${i}.png`) }).catch(() => undefined);
      const events = ((await stack.api<{ events?: unknown[] }>("GET", "/tessnet/snapshot").catch(() => ({ events: [] }))).events ?? []).slice(-12);
      const said = [...stack.logText().split("\n").filter((line) => /renewal/i.test(line)).slice(-4), ...events.map((e) => JSON.stringify(e))].join("\n");
      throw new Error(`${error instanceof Error ? error.message : String(error)}\nprogram log:\n${said}`);
    }
  }, 180000);
});
