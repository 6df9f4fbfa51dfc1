// The command bay and the protocol monitor in Chromium on the real program, with simulated
// vehicles behind it: what the operator presses, what the console asks the gateway for, and
// what reaches the vehicle ("received <type>" lines).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { connectThroughManager, startMonitor, startSimVehicle, startStack, uavReadyToMove, until, type Stack } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";
import { arm, openConsole, pollsLater, pressTwice, type Command, type Console } from "./consolePage";

const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;

function received(output: string, type: string): number {
  return output.split("\n").filter((line) => line === `received ${type}`).length;
}

const ofKind = (commands: Command[], kind: string) => commands.filter((command) => command.kind === kind);

async function enabled(page: Page, selector: string): Promise<void> {
  await until(`${selector} to be enabled`, async () => ((await page.locator(selector).isEnabled()) ? true : undefined));
}

describe("a UAV with the complete control contract", () => {
  let stack: Stack;
  let view: Console;

  beforeAll(async () => {
    stack = await startStack({
      vehicleArgs: ["--uav-contract", "complete", "--control-streams", "--feature", "tessnet_endpoint_adapter:running", "--feature", "mapping"],
    });
    await startMonitor(stack);
    view = await openConsole(stack);
    await connectThroughManager(view.page, stack.vehiclePort);
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it("take-off needs a second click, sends the vehicle's defaults once and reads Executed on the vehicle's terminal report", async () => {
    const { page, commands } = view;
    const takeoff = page.locator("[data-quick-action=takeoff]");
    const armed = zh("shell.objectPanel.commandBay.confirmCommand").replace("{{command}}", zh("shell.objectPanel.actions.takeoff"));
    await arm(page, "[data-quick-action=takeoff]", armed);
    expect(ofKind(commands, "takeoff")).toEqual([]);
    await pressTwice(page, "[data-quick-action=takeoff]", armed, () => ofKind(commands, "takeoff").length > 0);
    const executed = page.locator("[data-testid=notification-stack] [data-notification^='command:']", {
      hasText: zh("shell.objectPanel.commandStatus.states.executed"),
    });
    await executed.waitFor({ timeout: 30000 });
    expect(ofKind(commands, "takeoff")).toEqual([{ kind: "takeoff", takeoffRelativeHeightM: 0, takeoffMaxVelocityMps: 0 }]);
    // The vehicle prints what it received a moment after answering it.
    await until("the take-off at the vehicle", async () => (received(stack.vehicleOutput(), "TakeoffGoal") > 0 ? true : undefined));
    expect(received(stack.vehicleOutput(), "TakeoffGoal")).toBe(1);
    expect(await takeoff.textContent()).toBe(zh("shell.objectPanel.actions.takeoff"));
  });

  it("a press outside a pending land confirmation drops it and sends nothing", async () => {
    const { page, commands } = view;
    const land = page.locator("[data-quick-action=land]");
    await arm(page, "[data-quick-action=land]", zh("shell.objectPanel.commandBay.confirmCommand").replace("{{command}}", zh("shell.objectPanel.actions.land")));
    await page.locator("[data-testid=bay-modules]").click({ position: { x: 4, y: 4 } });
    await until("the land button to read its label", async () =>
      (await land.textContent()) === zh("shell.objectPanel.actions.land") ? true : undefined,
    );
    expect(ofKind(commands, "land")).toEqual([]);
    expect(received(stack.vehicleOutput(), "LandGoal")).toBe(0);
  });

  it("height lock: height 0 sends nothing; 1.5 sends a velocity command with a 750 ms lease, renewed under its id until the vehicle ends it", async () => {
    const { page, commands } = view;
    await page.click("[data-tab=control]");
    await page.click("[data-mode=worldVelocity]");
    const send = page.locator("[data-testid=direct-control-send]");
    const height = page.locator("input[data-field=height]");
    await enabled(page, "[data-testid=direct-control-send]");
    const cases: { height: string; sent: number }[] = [
      { height: "0", sent: 0 },
      { height: "1.5", sent: 1 },
    ];
    for (const entry of cases) {
      await height.fill(entry.height);
      const confirm = zh("shell.objectPanel.commandBay.directControl.confirm");
      if (entry.sent === 0) {
        await arm(page, "[data-testid=direct-control-send]", confirm);
        await send.click();
      } else {
        await pressTwice(page, "[data-testid=direct-control-send]", confirm, () => ofKind(commands, "uavDirectControl").length > 0);
      }
      if (entry.sent === 0) {
        // The form refuses before anything leaves: the button is back at once and nothing went out.
        expect(await send.textContent()).toBe(zh("shell.objectPanel.commandBay.directControl.modes.worldVelocity.action"));
      } else {
        await until("the vehicle to receive the velocity command", async () =>
          received(stack.vehicleOutput(), "UavDirectControlGoal") > 0 ? true : undefined,
        );
      }
      if (entry.sent === 0) expect(ofKind(commands, "uavDirectControl")).toHaveLength(0);
      else expect(ofKind(commands, "uavDirectControl").filter((command) => command.correlationId === undefined)).toHaveLength(1);
    }
    const [command] = ofKind(commands, "uavDirectControl");
    expect(command).toMatchObject({
      target: { kind: "worldVelocity", vxMps: 0.5, vyMps: 0, vzMps: 0, fixedHeightM: 1.5 },
      yaw: { mode: "keep" },
      leaseMs: 750,
    });
    expect(typeof command.expectedControllerFrameId).toBe("string");
    // The vehicle's own end stops the console's renewals, and its phase is what the bay shows.
    await page.locator(".bay-feedback[data-phase=succeeded]").waitFor({ timeout: 30000 });
    const atEnd = ofKind(commands, "uavDirectControl").length;
    await pollsLater(view, 2);
    expect(ofKind(commands, "uavDirectControl")).toHaveLength(atEnd);
    expect(await page.locator(".bay-feedback[data-phase=failed]").allTextContents()).toEqual([]);
  });

  it("stopping the endpoint adapter needs a second click; the vehicle then receives the stop", async () => {
    const { page } = view;
    await page.click("[data-testid=bay-modules] [data-category=running]");
    const adapter = page.locator("[data-testid=bay-modules] [data-feature=tessnet_endpoint_adapter] button");
    await adapter.waitFor({ timeout: 30000 });
    expect(await page.locator("[data-testid=bay-modules] [data-feature]").count()).toBe(1);
    await adapter.click();
    await arm(page, "[data-testid=feature-stop]", zh("shell.objectPanel.commandBay.feature.confirmStop"));
    expect(received(stack.vehicleOutput(), "FeatureStopRequest")).toBe(0);
    await pressTwice(page, "[data-testid=feature-stop]", zh("shell.objectPanel.commandBay.feature.confirmStop"), () => received(stack.vehicleOutput(), "FeatureStopRequest") > 0);
    await until("the stop at the vehicle", async () => (received(stack.vehicleOutput(), "FeatureStopRequest") === 1 ? true : undefined));
    expect(received(stack.vehicleOutput(), "FeatureListRequest")).toBeGreaterThanOrEqual(1);
  });

  // After the adapter case: the simulated vehicle now reports a started module running, which
  // would put a second row under "running" there.
  it("starting a module shows the vehicle's answer and whether its state followed", async () => {
    const { page } = view;
    const row = page.locator("[data-testid=bay-modules] [data-feature=mapping]");
    for (const category of ["basic", "core", "example"]) {
      await page.click(`[data-testid=bay-modules] [data-category=${category}]`);
      if (await row.count()) break;
    }
    await row.locator("button").first().click();
    const start = page.locator(`[data-testid=feature-detail] button:text-is("${zh("shell.objectPanel.commandBay.feature.start")}")`);
    await enabled(page, `[data-testid=feature-detail] button:text-is("${zh("shell.objectPanel.commandBay.feature.start")}")`);
    await start.click();
    await until("the start at the vehicle", async () => (received(stack.vehicleOutput(), "FeatureStartRequest") === 1 ? true : undefined));
    const answer = row.locator("[data-testid=feature-answer]");
    await answer.waitFor({ timeout: 30000 });
    expect(await answer.textContent()).toContain(zh("shell.objectPanel.commandBay.feature.operation.answer").replace("{{message}}", "feature started"));
    // The vehicle either reports the module running now, or the page says it still does not.
    const running = (await row.locator(".bay-feature-row__state").textContent()) === zh("shell.objectPanel.commandBay.feature.states.running");
    const unchanged = zh("shell.objectPanel.commandBay.feature.operation.unchanged").replace("{{state}}", zh("shell.objectPanel.commandBay.feature.states.stopped"));
    if (!running) expect(await answer.textContent()).toContain(unchanged);
  });

  it("the confirmed emergency stop sends the kill and locks both tabs; every console then locks the vehicle from its report", async () => {
    const { page, commands } = view;
    await enabled(page, "[data-testid=bay-emergency-stop]");
    await page.click("[data-testid=bay-emergency-stop]");
    const dialog = page.locator("[data-testid=bay-emergency-dialog]");
    await dialog.waitFor();
    expect(ofKind(commands, "emergencyKill")).toEqual([]);
    await dialog.locator("button.bay-emergency").click();
    await until("the kill at the vehicle", async () => (received(stack.vehicleOutput(), "EmergencyKillGoal") === 1 ? true : undefined));
    expect(ofKind(commands, "emergencyKill")).toEqual([{ kind: "emergencyKill", confirmed: true }]);
    for (const tab of ["control", "planning"]) {
      await page.click(`[data-tab=${tab}]`);
      await page.locator("[data-testid=bay-safety-lock]").waitFor();
    }
    for (const action of ["takeoff", "hover", "land"]) expect(await page.locator(`[data-quick-action=${action}]`).isDisabled()).toBe(true);
    expect(await page.locator("[data-testid=bay-emergency-stop]").isDisabled()).toBe(true);

    // The vehicle itself now reports the stop (control state 6): a reloaded page and a console
    // in a second browser, which never sent it, lock the vehicle from that report alone.
    await until("the vehicle's own report of the stop", async () => {
      const snapshot = await stack.api<{ vehicles: { flightControlState?: { controlState?: number } }[] }>("GET", "/tessnet/snapshot");
      return snapshot.vehicles.some((vehicle) => vehicle.flightControlState?.controlState === 6) ? true : undefined;
    });
    await page.reload();
    await page.waitForSelector("[data-startup=running]");
    const other = await stack.browser.newContext();
    try {
      const second = await other.newPage();
      await second.goto(stack.base + "/");
      await second.waitForSelector("[data-startup=running]");
      for (const console of [page, second]) {
        await console.locator("[data-testid=command-bay]").waitFor({ timeout: 60000 });
        await console.locator("[data-testid=bay-safety-lock]").waitFor({ timeout: 30000 });
        for (const action of ["takeoff", "hover", "land"]) expect(await console.locator(`[data-quick-action=${action}]`).isDisabled()).toBe(true);
        expect(await console.locator("[data-testid=bay-emergency-stop]").isDisabled()).toBe(true);
      }
    } finally {
      await other.close();
    }
    expect(received(stack.vehicleOutput(), "TakeoffGoal")).toBe(1);
  });
});

// The stop and its lock belong to the vehicle it was sent to, in every console, until that
// vehicle comes back in a new session that reports no stop. Two simulated UAVs: "other" stays
// flyable throughout; "stopped" is stopped, then restarted (SIGUSR2) and reconnected.
describe("an emergency stop belongs to the vehicle it was sent to", () => {
  let stack: Stack;
  let view: Console;
  let stopped: Awaited<ReturnType<typeof startSimVehicle>>;
  let otherKey = "";
  let stoppedKey = "";
  const UAV_ARGS = ["--uav-contract", "complete", "--control-streams"];

  interface Seen {
    descriptor: { vehicleKey: string; connectionId: string };
    flightControlState?: { controlState?: number } | null;
  }
  const vehiclesSeen = async () => (await stack.api<{ vehicles: Seen[]; connections: { connectionId: string; sessionId: number; state: string }[] }>("GET", "/tessnet/snapshot"));

  async function select(page: Page, key: string): Promise<void> {
    await page.locator(`.gcs-header [data-card="${key}"] .gcs-card__select`).click({ timeout: 60000 });
    await page.waitForFunction((k) => window.__VANTOR_SHELL__!.store.getState().tessnetMonitor.snapshot?.selectedVehicleKey === k, key, { timeout: 60000 });
    await page.locator("[data-testid=command-bay]").waitFor({ timeout: 60000 });
  }

  async function attach(key: string): Promise<void> {
    // A session just made active lists its vehicles once their directory has come: the station
    // refuses to attach a vehicle it does not know yet.
    await until(`${key} listed`, async () => ((await vehiclesSeen()).vehicles.some((v) => v.descriptor.vehicleKey === key) ? true : undefined), 60000);
    await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: key });
    await stack.api("POST", "/tessnet/authority/request", { vehicleKey: key }).catch(() => undefined);
  }

  // The vehicle's own flight controls and stop button, as this console shows them.
  async function flyable(page: Page, enabled: boolean): Promise<void> {
    for (const selector of ["[data-quick-action=takeoff]", "[data-testid=bay-emergency-stop]"]) {
      await until(`${selector} ${enabled ? "enabled" : "disabled"}`, async () => ((await page.locator(selector).isEnabled()) === enabled ? true : undefined));
    }
    expect(await page.locator("[data-testid=bay-safety-lock]").count()).toBe(enabled ? 0 : 1);
  }

  beforeAll(async () => {
    stack = await startStack({ vehicleArgs: UAV_ARGS });
    await startMonitor(stack);
    view = await openConsole(stack);
    await connectThroughManager(view.page, stack.vehiclePort);
    stopped = await startSimVehicle(["--endpoint-uid", "SIMSTOP", ...UAV_ARGS]);
    await connectThroughManager(view.page, stopped.port);
    const keys = await until("both vehicles", async () => {
      const list = (await vehiclesSeen()).vehicles.map((v) => v.descriptor.vehicleKey);
      return list.length === 2 ? list : undefined;
    }, 90000);
    stoppedKey = keys.find((key) => key.includes("SIMSTOP"))!;
    otherKey = keys.find((key) => key !== stoppedKey)!;
  });
  afterAll(async () => {
    await stopped?.stop();
    await stack?.stop();
  });

  it("the dialog is a wait; the stop locks its vehicle alone, in every console, and a take-off to it never reaches it", async () => {
    const { page } = view;
    await select(page, stoppedKey);
    await flyable(page, true);
    await page.click("[data-testid=bay-emergency-stop]");
    const dialog = page.locator("[data-testid=bay-emergency-dialog]");
    await dialog.waitFor();
    // Still the operator's decision: the bay waits, it does not read as stopped.
    await page.locator("[data-testid=bay-safety-wait]").waitFor();
    expect(await page.locator("[data-testid=bay-safety-lock]").count()).toBe(0);
    expect(await page.locator("[data-testid=command-bay]").textContent()).not.toContain("已触发急停");
    expect(await page.locator("[data-quick-action=takeoff]").isDisabled()).toBe(true);
    await dialog.locator("button.bay-emergency").click();
    await until("the kill at the vehicle", async () => (stopped.received("EmergencyKillGoal") === 1 ? true : undefined));
    await page.locator("[data-testid=bay-safety-lock]").waitFor();
    await flyable(page, false);

    // The other vehicle keeps its controls and its own stop, in the console that sent it.
    await select(page, otherKey);
    await flyable(page, true);

    // A console in a second browser knows the stop only from the vehicle's report.
    const other = await stack.browser.newContext();
    try {
      const second = await other.newPage();
      await second.goto(stack.base + "/");
      await second.waitForSelector("[data-startup=running]");
      await select(second, stoppedKey);
      await second.locator("[data-testid=bay-safety-lock]").waitFor({ timeout: 30000 });
      await flyable(second, false);
      await select(second, otherKey);
      await flyable(second, true);
    } finally {
      await other.close();
    }

    // Nor does a client of the gateway reach it: the station refuses the take-off.
    await until("the vehicle's own report of the stop", async () =>
      (await vehiclesSeen()).vehicles.find((v) => v.descriptor.vehicleKey === stoppedKey)?.flightControlState?.controlState === 6 ? true : undefined,
    );
    const refused = await stack.api("POST", "/tessnet/commands", { vehicleKey: stoppedKey, command: { kind: "takeoff", takeoffRelativeHeightM: 0, takeoffMaxVelocityMps: 0 } }).then(
      () => "sent",
      (error: unknown) => String(error),
    );
    expect(refused).toContain("emergency stop");
    await pollsLater(view, 2);
    expect(stopped.received("TakeoffGoal")).toBe(0);
  });

  it("the lock lifts in the console that sent it once the vehicle is back in a new session reporting no stop", async () => {
    const { page } = view;
    await select(page, stoppedKey);
    const sessionOf = async () => (await vehiclesSeen()).connections.find((c) => c.connectionId.includes("SIMSTOP"));
    const before = (await sessionOf())!.sessionId;
    stopped.signal("SIGUSR2");
    // The operator reconnects, as the lock's own text tells him to, unless the station already
    // has: either way the vehicle comes back in a new session.
    await until("the station to see the link end", async () => ((await sessionOf())?.sessionId !== before || (await sessionOf())?.state !== "ACTIVE" ? true : undefined));
    if ((await sessionOf())?.state !== "ACTIVE") await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: stopped.port }).catch(() => undefined);
    await until("a new session", async () => {
      const connection = await sessionOf();
      return connection?.state === "ACTIVE" && connection.sessionId !== before ? true : undefined;
    }, 60000);
    await attach(stoppedKey);
    await select(page, stoppedKey);
    await until("the lock to lift", async () => ((await page.locator("[data-testid=bay-safety-lock]").count()) === 0 ? true : undefined), 60000);
    await flyable(page, true);
  });

  // The vehicle's program starts again on another port: the same vehicle under a new key. Its
  // stop goes with it and ends there; nothing stays behind under the key that is gone.
  it("a stopped vehicle back under a new key leaves no stop behind, and its lock lifts there", async () => {
    const { page } = view;
    const stops = () => page.evaluate(() => Object.keys(window.__VANTOR_SHELL__!.store.getState().emergencyStop.stops));
    await select(page, stoppedKey);
    await flyable(page, true);
    const kills = stopped.received("EmergencyKillGoal");
    await page.click("[data-testid=bay-emergency-stop]");
    await page.locator("[data-testid=bay-emergency-dialog] button.bay-emergency").click();
    await until("the kill at the vehicle", async () => (stopped.received("EmergencyKillGoal") === kills + 1 ? true : undefined));
    await page.locator("[data-testid=bay-safety-lock]").waitFor();
    expect(await stops()).toEqual([stoppedKey]);

    const old = (await vehiclesSeen()).vehicles.find((v) => v.descriptor.vehicleKey === stoppedKey)!.descriptor.connectionId;
    await stopped.stop();
    await stack.api("POST", "/tessnet/disconnect", { connectionId: old });
    await until("the old key gone", async () => ((await vehiclesSeen()).vehicles.some((v) => v.descriptor.vehicleKey === stoppedKey) ? undefined : true));
    // Gone, it keeps its lock: nothing has said the stop is over.
    expect(await stops()).toEqual([stoppedKey]);

    stopped = await startSimVehicle(["--endpoint-uid", "SIMSTOP", ...UAV_ARGS]);
    await connectThroughManager(page, stopped.port);
    const movedKey = await until("the vehicle under its new key", async () =>
      (await vehiclesSeen()).vehicles.map((v) => v.descriptor.vehicleKey).find((key) => key.includes("SIMSTOP") && key !== stoppedKey),
    90000);
    await attach(movedKey);
    await until("the stop to end under the new key", async () => ((await stops()).length === 0 ? true : undefined), 60000);
    await select(page, movedKey);
    await flyable(page, true);
    stoppedKey = movedKey;
  });
});

const MANUAL = "shell.objectPanel.commandBay.ugv.manual";

// UGV goals are vendor types sent under the mobility lease the simulated UGV grants for them.
// Its goals stay open (no terminal report), so a hold is never confirmed; the cases count what
// the console sends at the gateway.
describe("a UGV holding its mobility lease", () => {
  let stack: Stack;
  let view: Console;

  beforeAll(async () => {
    stack = await startStack({
      vehicleArgs: [
        "--kind", "ugv", "--drive-type", "0", "--control-streams", "--open-actions", "--rule", "refuse:PlannerCancelTaskRequest",
        "--pose", "2,3,0", "--scene-from-local", "10,-4,0.5,90",
      ],
    });
    await startMonitor(stack);
    view = await openConsole(stack);
    await connectThroughManager(view.page, stack.vehiclePort);
  });
  afterAll(async () => {
    await stack?.stop();
  });
  it("drives with the pad open and, on drive type 0, without strafe buttons", async () => {
    const { page } = view;
    await page.click("[data-tab=ugvControl]");
    await enabled(page, "[data-direction=forward]");
    const directions = await page.locator(".bay-pad [data-direction]").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("data-direction")));
    expect(directions).toEqual(["park", "turnLeft", "forward", "turnRight", "backward"]);
    expect(await page.locator("[data-testid=ugv-current-action]").textContent()).toContain(zh(`${MANUAL}.idle`));
  });

  // A direction drives only while it is held: the pointer goes down on it and stays there.
  async function hold(page: Page, direction: string): Promise<void> {
    const box = (await page.locator(`[data-direction=${direction}]`).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
  }

  it("a held direction sends one velocity action and renews it under its id; letting go sends the hold at once", async () => {
    const { page, commands } = view;
    const current = page.locator("[data-testid=ugv-current-action]");
    await enabled(page, "[data-direction=forward]");
    await hold(page, "forward");
    await until("the forward action", async () => ((await current.textContent())?.endsWith(zh(`${MANUAL}.forward`)) ? true : undefined));
    await until("two renewals", async () => (ofKind(commands, "ugvVelocity").length >= 3 ? true : undefined));
    const [first, ...renewals] = ofKind(commands, "ugvVelocity");
    expect(first).toMatchObject({ target: { kind: "body", xMps: 0.3, yMps: 0, yawRateRadps: 0 }, leaseMs: 750 });
    expect(first.correlationId).toBeUndefined();
    expect(typeof renewals[0].correlationId).toBe("number");
    for (const renewal of renewals) expect(renewal).toEqual({ ...first, correlationId: renewals[0].correlationId });
    await page.mouse.up();
    await until("the hold", async () => (ofKind(commands, "ugvHold").length === 1 ? true : undefined));
    await until("the idle pad", async () => ((await current.textContent())?.endsWith(zh(`${MANUAL}.idle`)) ? true : undefined));
    expect(await page.locator(".bay-pad [aria-pressed=true]").count()).toBe(0);
    const atRelease = ofKind(commands, "ugvVelocity").length;
    await pollsLater(view, 2);
    expect(ofKind(commands, "ugvVelocity")).toHaveLength(atRelease);
    expect(ofKind(commands, "cancelUgvAction")).toHaveLength(0);
  });

  it("letting go of one direction and holding another parks the first and drives the second under a new id, never two at once", async () => {
    const { page, commands } = view;
    const current = page.locator("[data-testid=ugv-current-action]");
    const from = commands.length;
    await enabled(page, "[data-direction=forward]");
    await hold(page, "forward");
    await until("the forward action", async () => ((await current.textContent())?.endsWith(zh(`${MANUAL}.forward`)) ? true : undefined));
    await until("a renewal of the forward action", async () =>
      commands.slice(from).some((command) => command.kind === "ugvVelocity" && command.correlationId !== undefined) ? true : undefined,
    );
    await page.mouse.up();
    await until("the hold", async () => (commands.slice(from).some((command) => command.kind === "ugvHold") ? true : undefined));
    try {
      await hold(page, "turnLeft");
      await until("the turn", async () => ((await current.textContent())?.endsWith(zh(`${MANUAL}.turnLeft`)) ? true : undefined));
      await until("a renewal of the turn", async () =>
        commands.slice(from).some((command) => command.kind === "ugvVelocity" && command.correlationId !== undefined && (command.target as { yawRateRadps: number }).yawRateRadps !== 0) ? true : undefined,
      );
    } finally {
      await page.mouse.up();
    }
    await until("the idle pad", async () => ((await current.textContent())?.endsWith(zh(`${MANUAL}.idle`)) ? true : undefined));
    const drive = commands.slice(from).filter((command) => command.kind === "ugvVelocity" || command.kind === "ugvHold" || command.kind === "cancelUgvAction");
    // Starts (no id) and holds alternate: each velocity action is parked before the next starts.
    const shape = drive.filter((command) => command.kind !== "ugvVelocity" || command.correlationId === undefined).map((command) =>
      command.kind === "ugvVelocity" ? ((command.target as { yawRateRadps: number }).yawRateRadps !== 0 ? "turn" : "forward") : command.kind,
    );
    expect(shape).toEqual(["forward", "ugvHold", "turn", "ugvHold"]);
    const ids = new Set(drive.filter((command) => command.correlationId !== undefined).map((command) => command.correlationId));
    expect(ids.size).toBe(2);
  });

  it("a planner that refuses the stop shows its message as the planning feedback", async () => {
    const { page } = view;
    await page.click("[data-tab=ugvPlanning]");
    await enabled(page, "[data-testid=ugv-planner-stop]");
    await page.click("[data-testid=ugv-planner-stop]");
    const notice = page.locator(`[data-testid=notification-stack] [data-notification^="action:ugv-planning:"]`);
    await notice.waitFor({ timeout: 30000 });
    expect(await notice.textContent()).toContain("refused by the simulated vehicle");
    await until("the cancel at the vehicle", async () => (received(stack.vehicleOutput(), "PlannerCancelTaskRequest") === 1 ? true : undefined));
  });

  it("a navigation goal picked in the scene is confirmed, then published in the controller frame", async () => {
    const { page, commands } = view;
    const pick = (x: number, y: number) =>
      page.evaluate(([px, py]) => {
        const probe = (window as unknown as { __VANTOR_SCENE__: { stores: { navGoalMode: { getState(): { press(p: { x: number; y: number; z: number }): void } } } } }).__VANTOR_SCENE__;
        probe.stores.navGoalMode.getState().press({ x: px, y: py, z: 0 });
      }, [x, y]);
    await enabled(page, "[data-testid=scene-nav-goal]");
    await page.click("[data-testid=scene-nav-goal]");
    await until("the scene's picking mode", async () => ((await page.locator("[data-testid=scene-nav-goal]").getAttribute("aria-pressed")) === "true" ? true : undefined));
    const dialog = page.locator("[data-testid=nav-goal-dialog]");
    // The goal at scene (10, -3); a heading point 0.1 m away gives no direction, 0.2 m does.
    await pick(10, -3);
    await pick(10, -2.9);
    expect(await page.evaluate(() => (window as unknown as { __VANTOR_SCENE__: { stores: { navGoalMode: { getState(): { mode: string } } } } }).__VANTOR_SCENE__.stores.navGoalMode.getState().mode)).toBe("heading");
    expect(await dialog.count()).toBe(0);
    await pick(10, -2.8);
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain(zh("shell.viewport.navGoal.confirmTitle"));
    expect(ofKind(commands, "ugvNavGoal")).toEqual([]);
    await dialog.locator("button", { hasText: zh("shell.viewport.navGoal.confirm") }).click();
    await until("the goal at the gateway", async () => (ofKind(commands, "ugvNavGoal").length === 1 ? true : undefined));
    // The local frame sits at scene (10, -4) turned 90° left: scene +y is local +x.
    const [goal] = ofKind(commands, "ugvNavGoal");
    const snapshot = await stack.api<{ vehicles: { localization: { localPose: { frameId: string } } }[] }>("GET", "/tessnet/snapshot");
    expect(Object.keys(goal).sort()).toEqual(["expectedControllerFrameId", "kind", "xM", "yM", "yawRad"]);
    expect(goal.expectedControllerFrameId).toBe(snapshot.vehicles[0].localization.localPose.frameId);
    expect([goal.xM, goal.yM, goal.yawRad].map((v) => Math.round(Number(v) * 1e6) / 1e6 + 0)).toEqual([1, 0, 0]);
    await dialog.waitFor({ state: "detached" });
  });

  it("the protocol monitor shows the UGV's gates, authority passing on its lease", async () => {
    const { page } = view;
    await page.click("[data-workspace=tessnet]");
    await page.locator("[data-testid=tessnet-workspace]").waitFor();
    await page.click("[data-testid=tessnet-workspace] [role=tab] >> text=连接与实体");
    const gates = page.locator("[data-testid=tessnet-gates] tr[data-gate]");
    await until("every gate passing", async () => {
      const states = await gates.evaluateAll((rows) => rows.map((row) => `${row.getAttribute("data-gate")}:${row.getAttribute("data-state")}`));
      return states.length === 8 && states.every((s) => s.endsWith(":pass")) ? states : undefined;
    });
    expect(await page.locator("[data-testid=tessnet-gates] tr[data-gate=authority]").textContent()).toContain("CONTROLLER");
  });

  it("entering the monitor page with the monitor stopped starts it and scans once; a later stop starts it again without a scan", async () => {
    // The bay's page would start the monitor again itself: only the new page may.
    await view.page.close();
    await stack.api("POST", "/tessnet/stop");
    const fresh = await openConsole(stack);
    const { page, calls } = fresh;
    const count = (path: string) => calls.filter((call) => call === path).length;
    await page.click("[data-workspace=tessnet]");
    await until("the start and the scan", async () => (count("/tessnet/start") === 1 && count("/tessnet/discovery/start") === 1 ? true : undefined)).catch((error) => {
      throw new Error(`${error instanceof Error ? error.message : String(error)}; the page asked for ${calls.join(", ") || "nothing"}`);
    });
    const refresh = page.locator("[data-testid=tessnet-workspace] header button");
    await enabled(page, "[data-testid=tessnet-workspace] header button");

    await stack.api("POST", "/tessnet/stop");
    await until("the second start", async () => (count("/tessnet/start") === 2 ? true : undefined));
    await until("the monitor running again", async () => ((await stack.api<{ runtimeStarted: boolean }>("GET", "/tessnet/snapshot")).runtimeStarted ? true : undefined));
    await enabled(page, "[data-testid=tessnet-workspace] header button");
    await refresh.click();
    expect(count("/tessnet/discovery/start")).toBe(1);
    await page.close();
  });
});

// Velocity direct control on a flying vehicle whose actions run until cancelled: the console
// keeps the control alive at the station, the station feeds the vehicle (the cancel travels
// under the same type).
describe("a UAV whose actions stay open until cancelled", () => {
  let stack: Stack;

  beforeAll(async () => {
    stack = await startStack({ vehicleArgs: ["--uav-contract", "complete", "--control-streams", "--open-actions"] });
    await startMonitor(stack);
    // The program keeps the connection; each case's page finds the vehicle selected.
    await connectThroughManager((await openConsole(stack)).page, stack.vehiclePort);
    const vehicleKey = await uavReadyToMove(stack);
    await stack.api("POST", "/tessnet/commands", { vehicleKey, command: { kind: "takeoff", takeoffRelativeHeightM: 0, takeoffMaxVelocityMps: 0 } });
    await until("the take-off at the vehicle", async () => (received(stack.vehicleOutput(), "TakeoffGoal") > 0 ? true : undefined));
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it("height lock 1.5: the console renews every 250 ms under the action's id, the vehicle gets one stream, and Stop ends both", async () => {
    const before = received(stack.vehicleOutput(), "UavDirectControlGoal");
    const view = await openConsole(stack);
    const { page, commands } = view;
    await page.locator("[data-testid=command-bay]").waitFor({ timeout: 60000 });
    await page.click("[data-tab=control]");
    await page.click("[data-mode=worldVelocity]");
    await enabled(page, "[data-testid=direct-control-send]");
    await page.locator("input[data-field=height]").fill("1.5");
    await pressTwice(page, "[data-testid=direct-control-send]", zh("shell.objectPanel.commandBay.directControl.confirm"), () => ofKind(commands, "uavDirectControl").length > 0);
    await page.locator(".bay-feedback[data-phase=accepted], .bay-feedback[data-phase=running]").first().waitFor({ timeout: 30000 });
    const atVehicle = () => received(stack.vehicleOutput(), "UavDirectControlGoal") - before;
    await until("a stream at the vehicle and the console's renewals", async () => (atVehicle() >= 5 && ofKind(commands, "uavDirectControl").length >= 3 ? true : undefined), 30000);

    await page.click("[data-testid=direct-control-stop]");
    await page.locator(".bay-feedback[data-phase=cancelled]").waitFor({ timeout: 30000 });
    await pollsLater(view, 2);
    // Nothing renews a cancelled action: in the order the page sent them (a renewal already in
    // flight when Stop was pressed may be reported after the cancel).
    const kinds = (await view.issued()).map((command) => command.kind).filter((kind) => kind === "uavDirectControl" || kind === "cancelUavAction");
    expect(kinds.at(-1)).toBe("cancelUavAction");
    expect(kinds.filter((kind) => kind === "cancelUavAction")).toHaveLength(1);
    const sends = ofKind(commands, "uavDirectControl");
    expect(sends.length).toBeGreaterThanOrEqual(3);
    const root = ofKind(commands, "cancelUavAction")[0].correlationId;
    expect(typeof root).toBe("number");
    expect(sends[0].correlationId).toBeUndefined();
    expect(sends.slice(1).every((command) => command.correlationId === root && (command.target as { fixedHeightM: number }).fixedHeightM === 1.5)).toBe(true);
    // The renewals keep the control alive at the station; the vehicle's stream is the
    // station's one goal per 200 ms, and it ends with the cancel.
    const atStop = atVehicle();
    await pollsLater(view, 2);
    expect(atVehicle()).toBe(atStop);
    await page.close();
  });
});

describe("a UAV without the complete control contract", () => {
  let stack: Stack;
  let view: Console;

  beforeAll(async () => {
    stack = await startStack({ vehicleArgs: ["--control-streams"] });
    await startMonitor(stack);
    view = await openConsole(stack);
    await connectThroughManager(view.page, stack.vehiclePort);
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it("shows the contract mismatch instead of the tabs, and the monitor names the missing capabilities", async () => {
    const { page, commands } = view;
    for (const tab of ["control", "planning"]) {
      await page.click(`[data-tab=${tab}]`);
      await page.locator("[data-testid=bay-contract-mismatch]").waitFor();
    }
    expect(await page.locator("[data-testid=direct-control-send]").count()).toBe(0);
    await page.click("[data-quick-action=takeoff]", { force: true }).catch(() => undefined);
    expect(await page.locator("[data-quick-action=takeoff]").isDisabled()).toBe(true);
    expect(await page.locator("[data-testid=bay-emergency-stop]").isDisabled()).toBe(true);
    expect(commands).toEqual([]);

    await page.click("[data-workspace=tessnet]");
    await page.click("[data-testid=tessnet-workspace] [role=tab] >> text=连接与实体");
    const capability = page.locator("[data-testid=tessnet-gates] tr[data-gate=capability]");
    await capability.waitFor();
    expect(await capability.getAttribute("data-state")).toBe("fail");
    expect(await capability.textContent()).toContain("缺少：");
  });
});

describe("a UGV of drive type 1", () => {
  let stack: Stack;

  beforeAll(async () => {
    stack = await startStack({ vehicleArgs: ["--kind", "ugv", "--drive-type", "1", "--control-streams"] });
    await startMonitor(stack);
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it("has the strafe buttons in the pad", async () => {
    const { page } = await openConsole(stack);
    await connectThroughManager(page, stack.vehiclePort);
    await page.click("[data-tab=ugvControl]");
    await until("the strafe buttons", async () => {
      const directions = await page.locator(".bay-pad [data-direction]").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("data-direction")));
      return directions.length === 7 ? directions : undefined;
    });
    const directions = await page.locator(".bay-pad [data-direction]").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("data-direction")));
    expect(directions).toEqual(["park", "turnLeft", "forward", "turnRight", "strafeLeft", "backward", "strafeRight"]);
    await page.close();
  });
});
