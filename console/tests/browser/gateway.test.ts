// The console in Chromium on the real gateway, with the simulated vehicle behind it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page, WebSocketRoute } from "playwright-core";
import { connectVehicle, startStack, until, type Stack } from "./harness";

let stack: Stack;
let vehicle: { vehicleKey: string; connectionId: string };

beforeAll(async () => {
  stack = await startStack();
  vehicle = await connectVehicle(stack);
});
afterAll(async () => {
  await stack?.stop();
});

async function openConsole(page: Page, suffix = "/"): Promise<void> {
  await page.goto(stack.base + suffix);
  await page.waitForSelector("[data-startup=running], [data-startup=failed]");
}

type BridgeCall = { method: string; params: unknown[] };
// Calls a bridge method in the page: {resolved} or {rejected: message}.
function callInPage(page: Page, call: BridgeCall) {
  return page.evaluate(async ({ method, params }) => {
    const bridge = window.__VANTOR_CONSOLE__?.bridge as unknown as Record<string, (...p: unknown[]) => Promise<unknown>>;
    try {
      return { resolved: (await bridge[method](...params)) ?? null };
    } catch (error) {
      return { rejected: error instanceof Error ? error.message : String(error) };
    }
  }, call);
}

describe("the access token", () => {
  it.each([
    ["a token", "#gatewayToken=tok-abc123", "tok-abc123"],
    ["a blank token", "#gatewayToken=%20%20", null],
  ])("with %s in the fragment", async (_name, fragment, stored) => {
    const context = await stack.browser.newContext();
    const page = await context.newPage();
    const authorizations: string[] = [];
    const sockets: string[] = [];
    page.on("request", (request) => {
      if (new URL(request.url()).pathname.startsWith("/api/v1/")) authorizations.push(request.headers()["authorization"] ?? "");
    });
    page.on("websocket", (ws) => sockets.push(ws.url()));
    await openConsole(page, "/" + fragment);
    expect(await page.getAttribute("[data-startup=running]", "data-bridge")).toBe("gateway");
    expect(await page.evaluate(() => sessionStorage.getItem("vantor.gatewayToken"))).toBe(stored);
    expect(await page.evaluate(() => window.location.href)).toBe(stack.base + "/");
    expect(await page.evaluate(() => window.location.hash)).toBe("");
    await page.evaluate(() => window.__VANTOR_CONSOLE__?.bridge?.onTelemetrySnapshot(() => {}));
    await until("the event socket", async () => (sockets.length > 0 ? true : undefined));
    expect(authorizations.length).toBeGreaterThan(0);
    for (const header of authorizations) expect(header).toBe(stored ? `Bearer ${stored}` : "");
    expect(sockets[0]).toBe(`ws://127.0.0.1:${stack.port}/api/v1/events` + (stored ? `?access_token=${stored}` : ""));
    // The token reaches no other address of the page.
    await context.close();
  });
});

describe("routes and their errors", () => {
  it.each<[string, BridgeCall, (o: { resolved?: unknown; rejected?: string }) => void]>([
    ["the snapshot lists the simulated vehicle", { method: "getTessnetMonitorSnapshot", params: [] }, (o) =>
      expect(JSON.stringify(o.resolved)).toContain(vehicle.vehicleKey)],
    ["an unknown discovered device is the route's own error text", { method: "connectTessnetDiscoveredDevice", params: ["nope"] }, (o) =>
      expect(o.rejected).toBe("unknown discovered TessNet endpoint: nope")],
    ["a team goal with a fractional stamp never leaves the page", {
      method: "requestTessnetTeamGoal",
      params: [{ teamId: "t", vehicleKey: "v", frameId: "map", sourceStampNs: 1.5, pose: { xM: 0, yM: 0, zM: 0, qx: 0, qy: 0, qz: 0, qw: 1 } }],
    }, (o) => expect(o.rejected).toBe("TeamGoal requires a valid frame and finite pose")],
    ["upload is refused in a browser", { method: "uploadTessnetDataFile", params: ["v"] }, (o) =>
      expect(o.rejected).toBe("point-cloud upload is only available in the desktop app")],
  ])("%s", async (_name, call, check) => {
    const page = await stack.browser.newPage();
    const posted: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/tessnet/team/goal")) posted.push(r.url());
    });
    await openConsole(page);
    check(await callInPage(page, call));
    expect(posted).toEqual([]);
    await page.close();
  });
});

describe("pushed events", () => {
  it("filters shell output by connection, drops repeated telemetry, polls while the socket is away and reopens it", async () => {
    const page = await stack.browser.newPage();
    const routes: WebSocketRoute[] = [];
    // Once the first socket is gone, reopening is refused until the polls have been seen: the
    // bridge's first retry comes after one polling interval, so a slow poll could otherwise be
    // the only one before the socket is back.
    let reopenAllowed = true;
    await page.routeWebSocket(/\/api\/v1\/events/, (ws) => {
      if (!reopenAllowed) {
        void ws.close({ code: 1011, reason: "held off by the test" });
        return;
      }
      routes.push(ws);
      ws.connectToServer();
    });
    // The workbench's own 500 ms refresh is held off (its snapshots say the runtime is stopped),
    // so that only the bridge's polling is counted.
    await page.route("**/api/v1/tessnet/snapshot", async (route) => {
      const response = await route.fetch();
      await new Promise((r) => setTimeout(r, 1500));
      const body = (await response.json()) as Record<string, unknown>;
      await route.fulfill({ response, json: { ...body, runtimeStarted: false } });
    });
    let snapshotPolls = 0;
    page.on("request", (r) => {
      if (r.url().endsWith("/api/v1/tessnet/snapshot")) snapshotPolls += 1;
    });
    const workers: string[] = [];
    page.on("worker", (worker) => workers.push(worker.url()));
    await openConsole(page);
    // The console's own bridge reads its socket in a worker, which the test cannot route: the
    // frames below go to a bridge of the test's making whose socket is read in the page, through
    // the same routing.
    await until("the console's event worker", async () => (workers.some((url) => url.includes("gatewayEventWorker")) ? true : undefined));
    await page.evaluate(async () => {
      const seen: string[] = [];
      (window as unknown as { __seen: string[] }).__seen = seen;
      const { createGatewayBridge } = await window.__VANTOR_CONSOLE__!.gateway!();
      const bridge = createGatewayBridge({ socketFactory: (url) => new WebSocket(url) });
      await bridge.onTessnetShellOutput("c1", (e) => seen.push("shell:" + e.connectionId));
      await bridge.onTelemetrySnapshot((e) => seen.push("telemetry:" + e.vehicleKey));
    });
    const seen = () => page.evaluate(() => (window as unknown as { __seen: string[] }).__seen.slice());
    await until("the socket", async () => (routes.length === 1 ? true : undefined));
    await until("live telemetry", async () => ((await seen()).includes("telemetry:" + vehicle.vehicleKey) ? true : undefined));

    const shell = (connectionId: string) =>
      JSON.stringify({ kind: "shell", payload: { connectionId, sessionUid: "s", dataBase64: "", eof: false, droppedBytes: 0 } });
    const telemetry = (at: number) =>
      JSON.stringify({ kind: "telemetry", payload: { connectionId: "inj", vehicleKey: "inj::x", telemetry: { receivedAtMs: at } } });
    for (const frame of [shell("c2"), shell("c1"), telemetry(5), telemetry(5), "not json", telemetry(6), shell("c2")]) routes[0].send(frame);
    await until("the injected frames", async () => ((await seen()).filter((s) => s === "telemetry:inj::x").length === 2 ? true : undefined));
    const injected = (await seen()).filter((s) => s.startsWith("shell:") || s === "telemetry:inj::x");
    expect(injected).toEqual(["shell:c1", "telemetry:inj::x", "telemetry:inj::x"]);

    // The socket goes away: telemetry comes from the snapshot, then the socket is back.
    const pollsBefore = snapshotPolls;
    const telemetryBefore = (await seen()).length;
    reopenAllowed = false;
    await routes[0].close();
    await until("polled telemetry", async () => (snapshotPolls >= pollsBefore + 2 && (await seen()).length > telemetryBefore ? true : undefined));
    reopenAllowed = true;
    await until("the reopened socket", async () => (routes.length === 2 ? true : undefined));
    await until("live telemetry again", async () => {
      const n = (await seen()).length;
      return n > telemetryBefore + 1 ? true : undefined;
    });
    const pollsAfterReopen = snapshotPolls;
    // Two polling intervals without a poll: the reopened socket ended the polling (one poll
    // may have been on its way when it opened).
    await page.waitForTimeout(2500);
    expect(snapshotPolls - pollsAfterReopen).toBeLessThanOrEqual(1);
    // A snapshot poll still being rewritten when the page closes ends with it.
    await page.unrouteAll({ behavior: "ignoreErrors" });
    await page.close();
  });
});

describe("error reports", () => {
  it("a page error is posted redacted and lands in the program's logs as frontend.error", async () => {
    const page = await stack.browser.newPage();
    const bodies: string[] = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/api/v1/diagnostics/frontend-error")) bodies.push(r.postData() ?? "");
    });
    await openConsole(page);
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error("browser boom Bearer secret-token-1 tail");
      }, 0);
    });
    await until("the report", async () => (bodies.length > 0 ? true : undefined));
    expect(JSON.parse(bodies[0])).toMatchObject({ kind: "error", message: "browser boom [REDACTED] tail" });
    await until("the log line", async () => (stack.logText().includes("browser boom [REDACTED] tail") ? true : undefined), 30000);
    expect(stack.logText()).toContain("frontend.error");
    expect(stack.logText()).not.toContain("secret-token-1");
    await page.close();
  });
});
