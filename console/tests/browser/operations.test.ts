// The Main View's bottom status display, the object panel's resource strip and the route
// tables in Chromium on the real program, with simulated vehicles behind it: what the console
// shows against what the vehicle streams, and what reaches the vehicle.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { connectThroughManager, startMonitor, startSimVehicle, startStack, until, type Stack } from "./harness";
import { arm, openConsole, pressTwice, type Console } from "./consolePage";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;
const R = "shell.viewport.statusRail";

type Vehicle = Awaited<ReturnType<typeof startSimVehicle>>;

interface SnapshotVehicle {
  descriptor: { vehicleKey: string };
  flightControlState?: { batteryVoltageV: number; armed: boolean; landed: boolean; controlState: number; controlMode: number } | null;
  authorityState?: string;
  localization?: { scenePose?: { xM: number; yM: number; zM: number } | null } | null;
}

// A three-point PCD on this computer, its last point at (12.5, -3.25, 2).
function localPcd(): string {
  const file = join(mkdtempSync(join(tmpdir(), "local-pcd-")), "site.pcd");
  writeFileSync(file, ["# .PCD v0.7", "VERSION 0.7", "FIELDS x y z", "SIZE 4 4 4", "TYPE F F F", "COUNT 1 1 1", "WIDTH 3", "HEIGHT 1", "POINTS 3", "DATA ascii", "1 2 3", "4 5 6", "12.5 -3.25 2", ""].join("\n"));
  return file;
}

const fieldText = (page: Page, group: string, field: string) => page.locator(`[data-testid=status-rail] [data-group=${group}] [data-field=${field}] dd`).textContent();
const poseValues = async (page: Page, row: string) => page.locator(`[data-testid=${row}] .gcs-pose__value`).allTextContents();
const vehicles = async (stack: Stack) => (await stack.api<{ vehicles: SnapshotVehicle[] }>("GET", "/tessnet/snapshot")).vehicles;

// The flight-control fields as the vehicle's numbers read in the status rail.
const FLIGHT_MODES: Record<number, string> = { 1: "POSCTL", 2: "OFFBOARD" };
const CONTROL_STATES = ["off", "init", "takeoff", "hover", "land", "move", "emergency_kill", "posctl"];
const expectedFlight = (fc: NonNullable<SnapshotVehicle["flightControlState"]>) => ({
  flightMode: FLIGHT_MODES[fc.controlMode] ?? `unknown #${fc.controlMode}`,
  controlState: zh(`${R}.uavStates.${CONTROL_STATES[fc.controlState]}`),
  armed: zh(`${R}.values.${fc.armed ? "armed" : "disarmed"}`),
  landed: zh(`${R}.values.${fc.landed ? "landed" : "airborne"}`),
  voltage: `${fc.batteryVoltageV.toFixed(1)} V`,
});
const shownFlight = async (page: Page) => ({
  flightMode: await fieldText(page, "control", "flightMode"),
  controlState: await fieldText(page, "control", "controlState"),
  armed: await fieldText(page, "vehicle", "armed"),
  landed: await fieldText(page, "vehicle", "landed"),
  voltage: await fieldText(page, "vehicle", "voltage"),
});
// Waits until the rail shows what the vehicle's latest flight-control state says and that
// state satisfies `want` (the voltage may step between a snapshot and the next draw).
async function railAgrees(stack: Stack, page: Page, what: string, want: (fc: NonNullable<SnapshotVehicle["flightControlState"]>) => boolean) {
  return until(what, async () => {
    const fc = (await vehicles(stack))[0].flightControlState;
    if (!fc || !want(fc)) return undefined;
    const shown = await shownFlight(page);
    return JSON.stringify(shown) === JSON.stringify(expectedFlight(fc)) ? { fc, shown } : undefined;
  }, 30000);
}

async function twoClicks(page: Page, action: string, sent: () => boolean) {
  const armed = zh("shell.objectPanel.commandBay.confirmCommand").replace("{{command}}", zh(`shell.objectPanel.actions.${action}`));
  await pressTwice(page, `[data-quick-action=${action}]`, armed, sent);
}

describe("the bottom status display and the resource strip on a simulated UAV", () => {
  let stack: Stack;
  let vehicle: Vehicle;
  let view: Console;

  beforeAll(async () => {
    stack = await startStack();
    vehicle = await startSimVehicle(["--endpoint-uid", "STATUS1", "--uav-contract", "complete", "--control-streams", "--host-system", "--status-summary", "--mapping-status", "IDLE"]);
    await startMonitor(stack);
    view = await openConsole(stack);
    await connectThroughManager(view.page, vehicle.port);
  });
  afterAll(async () => {
    await vehicle?.stop();
    await stack?.stop();
  });

  it("shows the vehicle's flight mode, control state, armed/landed, voltage and pose with its numbers", async () => {
    const { page } = view;
    await page.locator("[data-testid=status-rail] [data-group=control]").waitFor({ timeout: 30000 });
    // On the ground: POSCTL, off, disarmed, landed; the flight controller's link from the
    // vehicle's status summary.
    const ground = await railAgrees(stack, page, "the rail to show the vehicle on the ground", (fc) => fc.landed);
    expect(ground.shown).toEqual({ flightMode: "POSCTL", controlState: zh(`${R}.uavStates.off`), armed: zh(`${R}.values.disarmed`), landed: zh(`${R}.values.landed`), voltage: `${ground.fc.batteryVoltageV.toFixed(1)} V` });
    await until("the status summary's flight-controller link", async () => ((await fieldText(page, "vehicle", "flightController")) === zh(`${R}.values.connected`) ? true : undefined), 30000);
    expect(await page.getAttribute("[data-testid=status-rail] [data-group=vehicle] [data-field=flightController]", "data-quality")).toBe("valid");
    expect(await page.getAttribute("[data-testid=status-rail] [data-group=control]", "data-tone")).toBe("success");
    // The pose follows the vehicle's slow circle: the readout and the snapshot agree closely.
    // The flight-control stream may come before the first scene pose, so wait for its numbers;
    // the vehicle moves between reading the page and asking the gateway, so a reading taken
    // while the machine stalls between the two is taken again.
    const agreed = await until("the pose readout to agree with the snapshot", async () => {
      const shown = (await poseValues(page, "pose-position")).map(Number);
      if (shown.length !== 3 || !shown.every(Number.isFinite)) return undefined;
      const pose = (await stack.api<{ vehicles: SnapshotVehicle[] }>("GET", "/tessnet/snapshot")).vehicles[0].localization?.scenePose;
      if (!pose) return undefined;
      const apart = [shown[0] - pose.xM, shown[1] - pose.yM, shown[2] - pose.zM].map(Math.abs);
      return apart.every((d) => d < 0.5) ? apart : undefined;
    });
    expect(agreed.every((d) => d < 0.5)).toBe(true);
    expect((await poseValues(page, "pose-attitude")).every((v) => v !== "--")).toBe(true);
  });

  it("a two-step control that goes unavailable for a moment while its link stays live fails its press, not tried again", async () => {
    const { page } = view;
    const selector = "[data-quick-action=takeoff]";
    await until("take-off enabled", async () => ((await page.locator(selector).isEnabled()) ? true : undefined), 30000);
    // One press swallowed and the control disabled for 300 ms, as a flickering control would.
    await page.evaluate((target) => {
      const control = document.querySelector(target) as HTMLButtonElement;
      const swallow = (event: Event) => {
        event.stopImmediatePropagation();
        control.disabled = true;
        setTimeout(() => (control.disabled = false), 300);
      };
      control.addEventListener("click", swallow, { capture: true, once: true });
    }, selector);
    const armed = zh("shell.objectPanel.commandBay.confirmCommand").replace("{{command}}", zh("shell.objectPanel.actions.takeoff"));
    await expect(arm(page, selector, armed)).rejects.toThrow(/no snapshot showed a link's lapse/);
  });

  it("take-off puts the vehicle in the air under OFFBOARD, hovering and armed; landing brings it back; the voltage falls", async () => {
    const { page } = view;
    const before = (await vehicles(stack))[0].flightControlState!.batteryVoltageV;
    await twoClicks(page, "takeoff", () => vehicle.output().split("\n").includes("received TakeoffGoal"));
    const flying = await railAgrees(stack, page, "the rail to show the vehicle flying", (fc) => fc.armed && !fc.landed);
    expect(flying.shown).toMatchObject({ flightMode: "OFFBOARD", controlState: zh(`${R}.uavStates.hover`), armed: zh(`${R}.values.armed`), landed: zh(`${R}.values.airborne`) });
    await twoClicks(page, "land", () => vehicle.output().split("\n").includes("received LandGoal"));
    const landed = await railAgrees(stack, page, "the rail to show the vehicle landed", (fc) => fc.landed && !fc.armed);
    expect(landed.shown).toMatchObject({ flightMode: "POSCTL", controlState: zh(`${R}.uavStates.off`), armed: zh(`${R}.values.disarmed`), landed: zh(`${R}.values.landed`) });
    expect(landed.fc.batteryVoltageV).toBeLessThan(before);
    expect(vehicle.output().split("\n").filter((l) => l === "received TakeoffGoal" || l === "received LandGoal")).toEqual(["received TakeoffGoal", "received LandGoal"]);
  });

  it("the resource strip shows the vehicle's host-system figures and the link's latency", async () => {
    const { page } = view;
    const strip = page.locator("[data-testid=resource-strip][data-host=live]");
    await strip.waitFor({ timeout: 30000 });
    expect(await strip.locator("[data-resource=cpu] .gcs-resource__value").textContent()).toBe("37.5%");
    expect(await strip.locator("[data-resource=memory] .gcs-resource__value").textContent()).toBe("62.5%");
    expect(await strip.locator("[data-resource=nodes] .gcs-resource__value").textContent()).toBe("3");
    expect(await strip.locator("[data-resource=nodes] .gcs-resource__label").textContent()).toBe("在线节点");
    await until("a confirmed link probe", async () => ((await strip.locator("[data-resource=latency]").getAttribute("data-state")) === "live" ? true : undefined));
    expect(await strip.locator("[data-resource=latency] .gcs-resource__value").textContent()).toMatch(/^\d+ ms$/);
  });

  it("a four-waypoint route reordered with Insert before, Move down and Move up reaches the vehicle in that order", async () => {
    const { page } = view;
    await page.click("[data-tab=planning]");
    const table = page.locator("[data-testid=route-table]");
    await table.waitFor();
    const row = (n: number) => table.locator("tbody tr").nth(n - 1);
    // Each row's tools are the entries of its action menu.
    const tool = async (n: number, id: string) => {
      await row(n).locator(".cds--overflow-menu").click();
      await page.locator(`.cds--overflow-menu-options [data-tool=${id}]`).click();
    };
    await tool(1, "insertBefore");
    await tool(1, "moveDown");
    await tool(4, "moveUp");
    // The inserted waypoint, now second, waits 2 s; its yaw input stays hidden.
    await row(2).locator("select[data-field=arrivalAction]").selectOption("holdCurrentYaw");
    await row(2).locator("input[data-field=hold]").fill("2");
    expect(await row(2).locator("input[data-field=yaw]").count()).toBe(0);
    expect(await row(1).locator("input[data-field=hold]").count()).toBe(0);
    // Enter on a row selects it, and the readout over the scene names it.
    await row(3).focus();
    await page.keyboard.press("Enter");
    expect(await row(3).getAttribute("aria-selected")).toBe("true");
    expect(await page.locator("[data-testid=waypoint-readout] strong").textContent()).toBe("#3");
    const execute = page.locator("[data-confirm=execute]");
    await until("the route to be executable", async () => ((await execute.isEnabled()) ? true : undefined), 60000);
    await execute.click();
    await execute.click();
    const line = await until("the mission at the vehicle", async () => vehicle.output().split("\n").find((l) => l.startsWith("mission UavWaypointMissionGoal ")));
    expect(line).toBe("mission UavWaypointMissionGoal 0,0,1.5,0,0,0;-1,0,1.5,0,2,1;5,4,1.5,1.5708,3,2;5,0,1.5,0,3,1");
  });

  it("a PCD file picked on this computer is drawn in the scene at its coordinates", async () => {
    const { page } = view;
    await page.click("[data-testid=scene-settings]");
    await page.click("[data-testid=pointcloud-open]");
    await page.setInputFiles("[data-testid=pointcloud-local-input]", localPcd());
    const drawn = await until("the cloud in the scene", async () =>
      page.evaluate(() => {
        const probe = (window as unknown as { __VANTOR_SCENE__?: { drawn(name: string): { count: number; last: number[] | null } | null } }).__VANTOR_SCENE__;
        const d = probe?.drawn("point-cloud:chunk-0");
        return d && d.count === 3 ? d : undefined;
      }),
    );
    expect(drawn.last!.map((v) => Math.round(v * 100) / 100)).toEqual([12.5, -3.25, 2]);
    await page.keyboard.press("Escape");
  });

  it("the same file picked in the Point Cloud workspace is drawn in its viewer", async () => {
    const { page } = view;
    await page.click(".gcs-rail [data-workspace=pointcloud]");
    await page.click("[data-slot=pointcloud] [data-testid=pcw-toggle-files]");
    await page.setInputFiles("[data-slot=pointcloud] [data-testid=pointcloud-local-input]", localPcd());
    const drawn = await until("the cloud in the workspace", async () =>
      page.evaluate(() => {
        const probes = (window as unknown as { __VANTOR_VIEWPORTS__?: Record<string, { drawn(name: string): { count: number; last: number[] | null } | null }> }).__VANTOR_VIEWPORTS__;
        const d = probes?.["pointcloud-workspace"]?.drawn("point-cloud:chunk-0");
        return d && d.count === 3 ? d : undefined;
      }),
    );
    expect(drawn.last!.map((v) => Math.round(v * 100) / 100)).toEqual([12.5, -3.25, 2]);
    await page.click(".gcs-rail [data-workspace=operations]");
  });

  it("the status-rail switch hides the display; the collapse toggle hides its content", async () => {
    const { page } = view;
    await page.click("[data-testid=status-display-toggle]");
    expect(await page.locator("[data-testid=status-rail]").count()).toBe(0);
    await page.click("[data-testid=status-display-toggle]");
    await page.locator("[data-testid=status-rail]").waitFor();
    await page.click("[data-testid=settings-button]");
    await page.click("#settings-status-visible");
    await page.click("[data-testid=settings-back]");
    await page.locator("[data-testid=status-display]").waitFor({ state: "detached" });
    await page.click("[data-testid=settings-button]");
    await page.click("#settings-status-visible");
    await page.click("[data-testid=settings-back]");
    await page.locator("[data-testid=status-display][data-mode=active]").waitFor();
  });

  it("a stopped vehicle turns the readout to -- within the scene deadline, then the display leaves", async () => {
    const { page } = view;
    vehicle.signal("SIGSTOP");
    try {
      await page.locator("[data-testid=status-display][data-mode=interrupted]").waitFor({ timeout: 20000 });
      expect(await poseValues(page, "pose-position")).toEqual(["--", "--", "--"]);
      expect(await page.locator("[data-testid=status-rail]").count()).toBe(0);
      await page.locator("[data-testid=status-display]").waitFor({ state: "detached", timeout: 30000 });
    } finally {
      vehicle.signal("SIGCONT");
    }
  });
});

describe("a UGV route", () => {
  let stack: Stack;
  let view: Console;

  beforeAll(async () => {
    stack = await startStack({ vehicleArgs: ["--kind", "ugv", "--control-streams", "--status-summary"] });
    await startMonitor(stack);
    view = await openConsole(stack);
    await connectThroughManager(view.page, stack.vehiclePort);
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it("the status display shows the UGV's own groups: its control state and battery", async () => {
    const { page } = view;
    await until("the UGV's control state", async () => ((await fieldText(page, "control", "fsmState")) === "standby" ? true : undefined), 30000);
    expect(await page.getAttribute("[data-testid=status-rail] [data-group=control] [data-field=fsmState]", "data-quality")).toBe("valid");
    // On a starved machine the battery's reading can show as out of date ("已过期") until its
    // next sample comes, as it should.
    await until("the UGV's battery", async () => ((await fieldText(page, "vehicle", "battery")) === "76%" ? true : undefined), 30000);
    expect(await page.locator("[data-testid=status-rail] [data-group=control] [data-field=flightMode]").count()).toBe(0);
  });

  it("sets the arrival action, hold time and yaw that reach the vehicle", async () => {
    const { page } = view;
    await page.click("[data-tab=ugvPlanning]");
    const row = page.locator("[data-testid=route-table] tbody tr").first();
    await row.waitFor();
    expect(await row.locator("input[data-field=z]").count()).toBe(0);
    await row.locator("input[data-field=x]").fill("2");
    await row.locator("input[data-field=y]").fill("1");
    await row.locator("select[data-field=arrivalAction]").selectOption("holdSetYaw");
    await row.locator("input[data-field=yaw]").fill("45");
    await row.locator("input[data-field=hold]").fill("4");
    const execute = page.locator("[data-testid=ugv-route-execute]");
    await until("the route to be executable", async () => ((await execute.isEnabled()) ? true : undefined), 60000);
    await execute.click();
    const line = await until("the mission at the vehicle", async () => stack.vehicleOutput().split("\n").find((l) => l.startsWith("mission UgvWaypointMissionGoal ")));
    expect(line).toBe("mission UgvWaypointMissionGoal 2,1,0,0.785398,4,2");
  });
});

// Another station holds the vehicle's control lease (the simulated vehicle's occupant, over the
// real library): the refused claim shows on the card, in the status display and as the bay's
// readiness reason before the operator tries a command, and nothing is sent.
describe("a UAV whose control lease another station holds", () => {
  let stack: Stack;
  let view: Console;

  beforeAll(async () => {
    stack = await startStack({ vehicleArgs: ["--uav-contract", "complete", "--control-streams", "--status-summary", "--occupied"] });
    await startMonitor(stack);
    view = await openConsole(stack);
    await connectThroughManager(view.page, stack.vehiclePort);
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it("shows the conflict on the card, the status display and the take-off's reason, and sends nothing", async () => {
    const { page, commands } = view;
    await until("the vehicle's lease in conflict", async () => ((await vehicles(stack))[0]?.authorityState === "CONFLICT" ? true : undefined), 60000);
    const card = page.locator(".gcs-header [data-card] [data-testid=card-authority-conflict]");
    await card.waitFor({ timeout: 30000 });
    expect(await card.textContent()).toBe(zh("shell.header.authorityConflict"));
    const banner = page.locator("[data-testid=status-display] [data-testid=status-authority-conflict]");
    await banner.waitFor({ timeout: 30000 });
    expect(await banner.locator("strong").textContent()).toBe(zh(`${R}.authorityConflict`));
    // The rail stays beside it: the vehicle's own state is still worth reading.
    expect(await fieldText(page, "vehicle", "armed")).toBe(zh(`${R}.values.disarmed`));
    const reason = zh("shell.objectPanel.commandBay.directControl.lockReasons.authorityConflict");
    for (const action of ["takeoff", "land", "hover"]) {
      const button = page.locator(`[data-quick-action=${action}]`);
      await until(`${action}'s reason`, async () => ((await button.getAttribute("title")) === reason ? true : undefined), 30000);
      expect(await button.isDisabled()).toBe(true);
    }
    await page.click("[data-quick-action=takeoff]", { force: true }).catch(() => undefined);
    expect(commands).toEqual([]);
    expect(stack.vehicleOutput().split("\n").filter((l) => l === "received TakeoffGoal")).toEqual([]);
  });
});
