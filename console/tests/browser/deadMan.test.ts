// Continuous controls live only while whoever started them keeps renewing them, checked at the
// simulated vehicle (its "received <type> at <unix ms>" lines) behind the real program: a page
// that stays open keeps a UAV velocity control alive, also when its own timers are slowed as a
// hidden tab's are; a page that closes, or an HTTP client that sends once, stops reaching the
// vehicle within 1700 ms; the UGV drive pad drives only while a direction is held.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { connectThroughManager, startMonitor, startStack, uavReadyToMove, until, type Stack } from "./harness";
import { pressTwice } from "./consolePage";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;
const LIMIT_MS = 1700;
const STOPPED = "console stopped renewing";

// When the vehicle took in each goal of a type.
function arrivals(output: string, type: string): number[] {
  const out: number[] = [];
  for (const line of output.split("\n")) {
    const match = /^received (\S+) at (\d+)$/.exec(line);
    if (match && match[1] === type) out.push(Number(match[2]));
  }
  return out;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Each request the vehicle took in, with when: its "received <type> at <ms>" line and the
// "request" line that follows it.
function timedRequests(output: string): { type: string; action?: string; at: number }[] {
  const out: { type: string; action?: string; at: number }[] = [];
  let at = 0;
  for (const line of output.split("\n")) {
    const match = /^received (\S+) at (\d+)$/.exec(line);
    if (match) at = Number(match[2]);
    else if (line.startsWith("request {")) {
      const request = JSON.parse(line.slice("request ".length)) as { type: string; action?: string };
      out.push({ type: request.type, action: request.action, at });
    }
  }
  return out;
}

// The station's silence stops, with their times.
async function silenceStops(stack: Stack): Promise<{ message: string; timestampMs: number }[]> {
  const snapshot = await stack.api<{ logs: { source: string; message: string; timestampMs: number }[] }>("GET", "/tessnet/snapshot");
  return snapshot.logs.filter((entry) => entry.source === "direct-control" && entry.message.endsWith(STOPPED));
}

// The page fails the next renewal it sends (a gateway error on the way), once. What the page's
// reaction is measured from is when the page itself took in that error (its own clock, read in
// its fetch), not when this process answered for the gateway: on a machine with two busy cores
// this process alone can take longer than the console's whole budget to be scheduled. Later
// requests go straight to the gateway, so the hold the page sends is not held up here either.
const PAGE_WATCH = `(() => {
  if (window.__renewalWatch) return;
  const watch = { failedAt: 0, stalls: [] };
  window.__renewalWatch = watch;
  const nativeFetch = window.fetch.bind(window);
  window.fetch = async (...args) => {
    const response = await nativeFetch(...args);
    const url = String(args[0] instanceof Request ? args[0].url : args[0]);
    if (response.status === 502 && url.includes("/tessnet/commands") && watch.failedAt === 0) watch.failedAt = Date.now();
    return response;
  };
  // Each turn of a 20 ms timer that came more than 150 ms late: the page's main thread stood still.
  let last = Date.now();
  setInterval(() => {
    const now = Date.now();
    if (now - last > 150) watch.stalls.push([last, now]);
    last = now;
  }, 20);
})()`;

interface RenewalWatch {
  // When the page took in the failed renewal (0 before).
  failedAt(): Promise<number>;
  // The longest the page's main thread stood still between two times, in ms.
  stoodStill(from: number, to: number): Promise<number>;
}

async function failNextRenewal(page: Page): Promise<RenewalWatch> {
  await page.evaluate(PAGE_WATCH);
  await page.evaluate(() => {
    const watch = (window as unknown as { __renewalWatch: { failedAt: number } }).__renewalWatch;
    watch.failedAt = 0;
  });
  let failed = false;
  const pattern = "**/api/v1/tessnet/commands";
  const handler = async (route: import("playwright-core").Route) => {
    const body = route.request().postDataJSON() as { command?: { correlationId?: number; kind?: string } } | null;
    if (!failed && body?.command?.correlationId !== undefined && !String(body.command.kind).startsWith("cancel")) {
      failed = true;
      await route.fulfill({ status: 502, contentType: "application/json", body: JSON.stringify({ error: "bad gateway" }) });
      await page.unroute(pattern, handler);
      return;
    }
    await route.continue();
  };
  await page.route(pattern, handler);
  const read = () => page.evaluate(() => (window as unknown as { __renewalWatch: { failedAt: number; stalls: [number, number][] } }).__renewalWatch);
  return {
    failedAt: async () => (await read()).failedAt,
    stoodStill: async (from, to) => Math.max(0, ...(await read()).stalls.map(([a, b]) => Math.min(b, to) - Math.max(a, from))),
  };
}

// A reaction the console owes within `limit` ms that came later is tried again (three attempts
// in all) only when the page's main thread stood still 150 ms or more in between; any other late
// reaction fails, saying when each step came.
const ATTEMPTS = 3;
async function reactsWithin(limit: number, attempt: () => Promise<{ decided: number; reached: number; still: number; what: string }>): Promise<void> {
  const lapses: string[] = [];
  for (let n = 1; n <= ATTEMPTS; n += 1) {
    const { decided, reached, still, what } = await attempt();
    const took = reached - decided;
    if (took <= limit) return;
    const line = `attempt ${n}: ${what} reached the vehicle ${took} ms after the page took in the failed renewal; the page stood still ${still} ms in between`;
    if (still < 150) throw new Error(`${line} (limit ${limit} ms)`);
    lapses.push(line);
  }
  throw new Error(`the page stood still in every attempt:\n${lapses.join("\n")}`);
}

// The page's own timers as a hidden tab's are after a few minutes in the background (about once a
// minute), switched on by `__slowTimers`; intervals made before the switch slow down too.
const HIDDEN_TAB_TIMERS = `(() => {
  const nativeInterval = window.setInterval.bind(window);
  const nativeTimeout = window.setTimeout.bind(window);
  const PERIOD = 60000;
  window.__slowTimers = false;
  window.setInterval = (run, period, ...args) => {
    let last = Date.now();
    return nativeInterval(() => {
      const now = Date.now();
      if (window.__slowTimers && now - last < PERIOD) return;
      last = now;
      if (typeof run === "function") run(...args);
    }, period);
  };
  window.setTimeout = (run, delay, ...args) => {
    const due = Date.now() + (delay ?? 0);
    const check = () => {
      const wait = window.__slowTimers ? Math.max(PERIOD, due - Date.now()) : due - Date.now();
      if (wait > 0) return nativeTimeout(check, Math.min(wait, 1000));
      if (typeof run === "function") run(...args);
    };
    return nativeTimeout(check, Math.min(Math.max(delay ?? 0, 0), 1000));
  };
})();`;

async function stoppedLines(stack: Stack): Promise<string[]> {
  const snapshot = await stack.api<{ logs: { source: string; message: string }[] }>("GET", "/tessnet/snapshot");
  return snapshot.logs.filter((entry) => entry.source === "direct-control" && entry.message.endsWith(STOPPED)).map((entry) => entry.message);
}

async function openConsole(stack: Stack, slowable = false): Promise<Page> {
  const page = await stack.browser.newPage();
  if (slowable) await page.addInitScript(HIDDEN_TAB_TIMERS);
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  return page;
}

async function enabled(page: Page, selector: string): Promise<void> {
  await until(`${selector} to be enabled`, async () => ((await page.locator(selector).isEnabled()) ? true : undefined), 60000);
}

// Every goal of the type after `from` came within `limit` ms of the one before: a stream.
function gapsWithin(times: number[], from: number, to: number, limit: number): boolean {
  const inside = times.filter((t) => t >= from && t <= to);
  if (inside.length === 0) return false;
  let previous = from;
  for (const t of inside) {
    if (t - previous > limit) return false;
    previous = t;
  }
  return to - previous <= limit;
}

describe("a UAV velocity control", () => {
  let stack: Stack;
  let vehicleKey: string;
  let first: Page;

  beforeAll(async () => {
    stack = await startStack({ vehicleArgs: ["--uav-contract", "complete", "--control-streams", "--open-actions", "--received-times"] });
    await startMonitor(stack);
    first = await openConsole(stack, true);
    await connectThroughManager(first, stack.vehiclePort);
    vehicleKey = await uavReadyToMove(stack);
    const takeoff = await stack.api<{ rootActionId: number }>("POST", "/tessnet/commands", { vehicleKey, command: { kind: "takeoff", takeoffRelativeHeightM: 0, takeoffMaxVelocityMps: 0 } });
    expect(takeoff.rootActionId).toBeGreaterThan(0);
    await until("the take-off at the vehicle", async () => (arrivals(stack.vehicleOutput(), "TakeoffGoal").length > 0 ? true : undefined));
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it("started in a page lives while the page is open, also with its timers slowed as a hidden tab's, and stops within 1700 ms of its close; another console shows the stop", async () => {
    const page = first;
    const watcher = await openConsole(stack);
    await watcher.locator("[data-testid=command-bay]").waitFor({ timeout: 60000 });
    await page.click("[data-tab=control]");
    await page.click("[data-mode=worldVelocity]");
    await page.locator("input[data-field=height]").fill("1.5");
    await pressTwice(page, "[data-testid=direct-control-send]", zh("shell.objectPanel.commandBay.directControl.confirm"), () => arrivals(stack.vehicleOutput(), "UavDirectControlGoal").length > 0);
    await until("the velocity goal at the vehicle", async () => (arrivals(stack.vehicleOutput(), "UavDirectControlGoal").length > 0 ? true : undefined));
    const started = arrivals(stack.vehicleOutput(), "UavDirectControlGoal")[0];

    // Five seconds as an open page, five as a hidden one.
    await sleep(5000);
    await page.evaluate(() => {
      (window as unknown as { __slowTimers: boolean }).__slowTimers = true;
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await sleep(5000);
    const tenSeconds = started + 10000;
    expect(gapsWithin(arrivals(stack.vehicleOutput(), "UavDirectControlGoal"), started, tenSeconds, 400)).toBe(true);
    expect(await stoppedLines(stack)).toEqual([]);

    const closedAt = Date.now();
    await page.close();
    await sleep(3000);
    const after = arrivals(stack.vehicleOutput(), "UavDirectControlGoal").filter((t) => t > closedAt);
    expect(Math.max(closedAt, ...after) - closedAt).toBeLessThanOrEqual(LIMIT_MS);
    const lines = await stoppedLines(stack);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toContain(`renewal stopped for ${vehicleKey} action #`);
    const notice = watcher.locator(`[data-testid=notification-stack] [data-notification^="control-stop:${vehicleKey}:"]`);
    await notice.waitFor({ timeout: 30000 });
    expect(await notice.textContent()).toContain(zh("shell.objectPanel.commandBay.controlStopped.title"));
    await watcher.close();
  });

  it.each<[string, number]>([
    ["sent once over HTTP stops reaching the vehicle within 1700 ms", 0],
    ["renewed every 250 ms over HTTP lives for 5 s, then stops within 1700 ms of the last renewal", 5000],
  ])("%s", async (_name, renewForMs) => {
    const command = { kind: "uavDirectControl", target: { kind: "worldVelocity", vxMps: 0.2, vyMps: 0, vzMps: 0, fixedHeightM: 1.5 }, yaw: { mode: "keep", valueRad: 0 }, leaseMs: 750 };
    const before = (await stoppedLines(stack)).length;
    const ack = await stack.api<{ rootActionId: number }>("POST", "/tessnet/commands", { vehicleKey, command });
    const sentAt = Date.now();
    let lastRenewal = sentAt;
    while (Date.now() - sentAt < renewForMs) {
      await sleep(250);
      await stack.api("POST", "/tessnet/commands", { vehicleKey, command: { ...command, correlationId: ack.rootActionId } });
      lastRenewal = Date.now();
    }
    await sleep(3000);
    const times = arrivals(stack.vehicleOutput(), "UavDirectControlGoal").filter((t) => t >= sentAt - 50);
    if (renewForMs > 0) expect(gapsWithin(times, sentAt, lastRenewal, 400)).toBe(true);
    expect(Math.max(...times) - lastRenewal).toBeLessThanOrEqual(LIMIT_MS);
    const lines = await stoppedLines(stack);
    expect(lines).toHaveLength(before + 1);
    expect(lines.at(-1)).toContain(`action #${ack.rootActionId}: ${STOPPED}`);
  });
});

describe("a UAV velocity control whose renewal fails", () => {
  let stack: Stack;

  beforeAll(async () => {
    stack = await startStack({ vehicleArgs: ["--uav-contract", "complete", "--control-streams", "--open-actions", "--received-times"] });
    await startMonitor(stack);
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it("is given up by the console, whose cancel reaches the vehicle within 300 ms", async () => {
    const page = await openConsole(stack);
    await connectThroughManager(page, stack.vehiclePort);
    const vehicleKey = await uavReadyToMove(stack);
    await stack.api("POST", "/tessnet/commands", { vehicleKey, command: { kind: "takeoff", takeoffRelativeHeightM: 0, takeoffMaxVelocityMps: 0 } });
    await until("the take-off at the vehicle", async () => (arrivals(stack.vehicleOutput(), "TakeoffGoal").length > 0 ? true : undefined));
    await page.click("[data-tab=control]");
    await page.click("[data-mode=worldVelocity]");
    await page.locator("input[data-field=height]").fill("1.5");
    await reactsWithin(300, async () => {
      const goalsBefore = arrivals(stack.vehicleOutput(), "UavDirectControlGoal").length;
      const from = timedRequests(stack.vehicleOutput()).length;
      const watch = await failNextRenewal(page);
      await pressTwice(page, "[data-testid=direct-control-send]", zh("shell.objectPanel.commandBay.directControl.confirm"), () => arrivals(stack.vehicleOutput(), "UavDirectControlGoal").length > goalsBefore);
      const decided = await until("the failed renewal", async () => ((await watch.failedAt()) || undefined));
      const cancel = await until("the cancel at the vehicle", async () => timedRequests(stack.vehicleOutput()).slice(from).find((r) => r.type === "UavDirectControlGoal" && r.action === "cancel"), 10000);
      return { decided, reached: cancel.at, still: await watch.stoodStill(decided, cancel.at), what: "the cancel" };
    });
    await page.locator(".bay-feedback[data-phase=failed]").waitFor({ timeout: 10000 });
    expect(await page.locator(".bay-feedback").textContent()).toContain(zh("shell.objectPanel.commandBay.directControl.feedbackDetails.renewalFailedCancelSent").split("（")[0]);
    await page.close();
  });
});

describe("the UGV drive pad", () => {
  let stack: Stack;
  let page: Page;

  beforeAll(async () => {
    stack = await startStack({ vehicleArgs: ["--kind", "ugv", "--drive-type", "0", "--control-streams", "--open-actions", "--received-times", "--pose", "2,3,0"] });
    await startMonitor(stack);
    page = await openConsole(stack);
    await connectThroughManager(page, stack.vehiclePort);
  });
  afterAll(async () => {
    await stack?.stop();
  });

  it("held for 2 s sends goals every ~200 ms, and its release the stop at once, then nothing", async () => {
    await page.click("[data-tab=ugvControl]");
    await enabled(page, "[data-direction=forward]");
    const forward = page.locator("[data-direction=forward]");
    const box = (await forward.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await until("the velocity goal at the vehicle", async () => (arrivals(stack.vehicleOutput(), "UgvVelocityGoal").length > 0 ? true : undefined));
    const started = arrivals(stack.vehicleOutput(), "UgvVelocityGoal")[0];
    expect(await forward.getAttribute("aria-pressed")).toBe("true");
    await sleep(2000);
    const releasedAt = Date.now();
    await page.mouse.up();
    await until("the hold at the vehicle", async () => (arrivals(stack.vehicleOutput(), "UgvHoldGoal").length > 0 ? true : undefined));
    const held = arrivals(stack.vehicleOutput(), "UgvHoldGoal")[0];
    expect(held - releasedAt).toBeLessThan(1000);
    const whileHeld = arrivals(stack.vehicleOutput(), "UgvVelocityGoal").filter((t) => t <= held);
    expect(whileHeld.length).toBeGreaterThanOrEqual(8);
    expect(gapsWithin(whileHeld, started, whileHeld.at(-1)!, 400)).toBe(true);
    await sleep(2500);
    expect(arrivals(stack.vehicleOutput(), "UgvVelocityGoal").filter((t) => t > held)).toEqual([]);
    expect(await page.locator(".bay-pad [aria-pressed=true]").count()).toBe(0);
    await page.close();
  });

  // A direction still held when its page goes, and one whose renewal the gateway fails: the
  // vehicle is told to hold within 300 ms of the decision, the station's or the console's.
  it.each<[string, "page goes" | "renewal fails"]>([
    ["held while its page goes: the station's silence stop holds the vehicle at once", "page goes"],
    ["a renewal the gateway fails: the console holds the vehicle at once", "renewal fails"],
  ])("%s", async (_name, how) => {
    // Opens a driver page and holds the forward direction until the vehicle drives.
    const holdForward = async (watched: boolean) => {
      const driver = await openConsole(stack);
      await driver.click("[data-tab=ugvControl]");
      await enabled(driver, "[data-direction=forward]");
      const watch = watched ? await failNextRenewal(driver) : undefined;
      const from = timedRequests(stack.vehicleOutput()).length;
      const box = (await driver.locator("[data-direction=forward]").boundingBox())!;
      await driver.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await driver.mouse.down();
      await until("the velocity goal at the vehicle", async () => (timedRequests(stack.vehicleOutput()).slice(from).some((r) => r.type === "UgvVelocityGoal") ? true : undefined));
      const hold = () => until("the hold at the vehicle", async () => timedRequests(stack.vehicleOutput()).slice(from).find((r) => r.type === "UgvHoldGoal"), 10000);
      return { driver, watch, hold };
    };
    if (how === "page goes") {
      const stopsBefore = (await silenceStops(stack)).length;
      const { driver, hold } = await holdForward(false);
      await sleep(500);
      await driver.close();
      const stop = await until("the station's silence stop", async () => (await silenceStops(stack))[stopsBefore], 10000);
      expect((await hold()).at - stop.timestampMs).toBeLessThanOrEqual(300);
      return;
    }
    await reactsWithin(300, async () => {
      const { driver, watch, hold } = await holdForward(true);
      const decided = await until("the failed renewal", async () => ((await watch!.failedAt()) || undefined));
      const reached = (await hold()).at;
      const still = await watch!.stoodStill(decided, reached);  // read before its page goes
      await driver.mouse.up();
      await driver.close();
      return { decided, reached, still, what: "the hold" };
    });
  });
});
