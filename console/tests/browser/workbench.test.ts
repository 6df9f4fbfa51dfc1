// The console's start-up and connection manager in Chromium on the real gateway, with the
// simulated vehicle behind it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { SECRET, startStack, until, type Stack } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;

let stack: Stack;

beforeAll(async () => {
  stack = await startStack();
  const defaults = await stack.api<Record<string, unknown>>("GET", "/tessnet/defaults");
  await stack.api("POST", "/tessnet/start", { ...defaults, tcpListenPort: 0, udpTargetPort: 9, sharedSecret: SECRET });
});
afterAll(async () => {
  await stack?.stop();
});

async function openWorkbench(page: Page): Promise<void> {
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running], [data-startup=failed]");
}

const visibleModal = (page: Page, testId: string) => page.locator(`[data-testid=${testId}].is-visible`);

describe("start-up in a browser", () => {
  it("shows the four phases in order, publishes the marks, and sends no host report", async () => {
    const page = await stack.browser.newPage();
    const paths: string[] = [];
    page.on("request", (r) => paths.push(new URL(r.url()).pathname));
    await openWorkbench(page);
    expect(await page.getAttribute("[data-startup=running]", "data-bridge")).toBe("gateway");
    await until("the first frame mark", async () =>
      (await page.evaluate(() => window.__VANTOR_STARTUP_METRICS__?.firstFrameMs !== undefined)) ? true : undefined,
    );
    expect(await page.evaluate(() => window.__VANTOR_STARTUP_PHASES__)).toEqual(["runtime", "bridge", "settings", "interface"]);
    const metrics = (await page.evaluate(() => window.__VANTOR_STARTUP_METRICS__)) ?? {};
    const order = ["entryEvaluatedMs", "bridgeReadyMs", "criticalBootstrapReadyMs", "renderRequestedMs", "firstFrameMs", "modeSelectionReadyMs"] as const;
    for (let i = 1; i < order.length; i += 1) expect(metrics[order[i]]!).toBeGreaterThanOrEqual(metrics[order[i - 1]]!);
    expect(metrics.startupShellFrameMs).toBeGreaterThan(0);
    expect(metrics.maxMainThreadStallMs).toBeGreaterThanOrEqual(0);
    // The report and the session log belong to the desktop host only.
    expect(paths.filter((p) => /startup|session-event|session_event/.test(p))).toEqual([]);
    await page.close();
  });

  // Held at the gateway's probe (so only what the page kept from before can tell it the theme),
  // then refused: both screens as the operator sees them, by the luminance of their colours.
  it.each<[string, "light" | "dark", "light" | "dark", { settings?: Record<string, unknown>; look?: Record<string, unknown> }]>([
    ["the light theme stored", "dark", "light", { settings: { themeMode: "light" } }],
    ["the dark theme stored", "light", "dark", { settings: { themeMode: "dark" } }],
    ["the automatic theme", "light", "light", {}],
    ["the automatic theme", "dark", "dark", { settings: { themeMode: "auto" } }],
    ["the light theme the last run remembered (the desktop window keeps no browser copy)", "dark", "light", { look: { themeMode: "light", locale: "en-US" } }],
  ])("with %s on a %s system the start-up screens are %s", async (_name, system, theme, stored) => {
    const page = await stack.browser.newPage({ colorScheme: system });
    await page.addInitScript(([settings, look]) => {
      if (settings) localStorage.setItem("vantor-gcs-shell-settings", settings);
      if (look) localStorage.setItem("vantor-gcs-startup-look", look);
    }, [stored.settings ? JSON.stringify(stored.settings) : "", stored.look ? JSON.stringify(stored.look) : ""] as const);
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route("**/api/v1/gateway/status", async (route) => {
      await held;
      await route.fulfill({ status: 401, body: "" });
    });
    await page.goto(stack.base + "/");
    // Relative luminance (0 black to 1 white) of the screen's ground and of its heading.
    const look = (screen: string) =>
      page.locator(screen).evaluate((element) => {
        const luminance = (colour: string) => {
          const [r, g, b] = (colour.match(/[\d.]+/g) ?? ["0", "0", "0"]).slice(0, 3).map((v) => Number(v) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        return { ground: luminance(getComputedStyle(element).backgroundColor), heading: luminance(getComputedStyle(element.querySelector("h1")!).color) };
      });
    const expectTheme = (seen: { ground: number; heading: number }) => {
      if (theme === "light") expect(seen.ground, JSON.stringify(seen)).toBeGreaterThan(0.8);
      else expect(seen.ground, JSON.stringify(seen)).toBeLessThan(0.05);
      // The words stand out from the ground in either theme.
      expect(Math.abs(seen.ground - seen.heading), JSON.stringify(seen)).toBeGreaterThan(0.6);
    };
    await page.locator("[data-startup=loading]").waitFor();
    expectTheme(await look("[data-startup=loading]"));
    release();
    await page.locator("[data-startup=failed]").waitFor();
    expectTheme(await look("[data-startup=failed]"));
    if (stored.look) expect(await page.locator("[data-startup=failed] h1").textContent()).toBe(textAt(TEXT_TABLES["en-US"], "shell.startup.failedTitle"));
    await page.close();
  });

  it("an unreadable first snapshot ends on the failed screen in phase interface", async () => {
    const page = await stack.browser.newPage();
    await page.route("**/api/v1/tessnet/snapshot", (route) => route.fulfill({ status: 500, body: "{\"error\":\"snapshot broken\"}" }));
    await openWorkbench(page);
    const failed = page.locator("[data-startup=failed]");
    expect(await failed.getAttribute("data-phase")).toBe("interface");
    expect(await failed.getAttribute("role")).toBe("alert");
    const text = await failed.textContent();
    for (const part of ["地面站启动失败", "必要资源未能完整加载", "重新加载"]) expect(text).toContain(part);
    expect(await page.locator("[data-testid=startup-access-refused]").count()).toBe(0);
    await page.close();
  });
});

describe("the shell without a card", () => {
  it("Data Monitor asks for a device first while TessNet Monitor opens", async () => {
    const page = await stack.browser.newPage();
    await openWorkbench(page);
    await page.click("[data-workspace=diagnostics]");
    await visibleModal(page, "connection-required").waitFor();
    expect(await visibleModal(page, "connection-required").textContent()).toContain(zh("shell.connectionRequired.title"));
    await page.keyboard.press("Escape");
    await page.click("[data-workspace=tessnet]");
    await page.waitForSelector(".gcs-workbench[data-workspace=tessnet]");
    // The rail's collapsed state marks the workbench root, both ways.
    await page.waitForSelector(".gcs-workbench[data-rail-collapsed=false]");
    await page.click("[data-testid=rail-collapse]");
    await page.waitForSelector(".gcs-workbench[data-rail-collapsed=true]");
    await page.click("[data-testid=rail-collapse]");
    await page.waitForSelector(".gcs-workbench[data-rail-collapsed=false]");
    expect(await page.locator(".gcs-workbench[data-priority-recovery]").count()).toBe(0);
    await page.close();
  });

  it("discovery without a card is the connection stage; leaving it returns to the workbench", async () => {
    const page = await stack.browser.newPage();
    await openWorkbench(page);
    await page.click("[data-testid=connection-manager-button]");
    await page.click("[data-testid=add-connection]");
    await page.waitForSelector("[data-testid=discover-view]");
    await page.waitForSelector(".gcs-stage[data-stage=connection] [data-testid=connection-stage]");
    expect(await page.locator(".gcs-workbench").count()).toBe(0);
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-testid=discover-view]", { state: "detached" });
    await page.waitForSelector(".gcs-stage[data-stage=live] .gcs-workbench", { timeout: 60000 });
    await page.close();
  });

  it("Ctrl and + stops at 125 %, Ctrl and 0 returns to 100 %", async () => {
    const page = await stack.browser.newPage();
    await openWorkbench(page);
    const size = () => page.evaluate(() => getComputedStyle(document.documentElement).fontSize);
    for (let i = 0; i < 8; i += 1) await page.keyboard.press("Control+Equal");
    expect(await size()).toBe("20px");
    await page.keyboard.press("Control+Digit0");
    expect(await size()).toBe("16px");
    await page.close();
  });
});

describe("connecting the simulated vehicle", () => {
  it("manual connection shows its devices; connecting attaches it and the workbench shows its card; closing the last card disconnects", async () => {
    const page = await stack.browser.newPage();
    await openWorkbench(page);
    await page.click("[data-testid=connection-manager-button]");
    await page.click("[data-testid=add-connection]");
    await page.waitForSelector("[data-testid=discover-view]");
    await page.click("[data-testid=manual-connection]");
    await page.fill("#manual-ip", "127.0.0.1");
    await page.fill("#manual-port", String(stack.vehiclePort));
    await visibleModal(page, "manual-dialog").locator(".cds--modal-footer .cds--btn--primary").click();
    const row = page.locator(`[data-testid=discover-view] [data-group^="manual:127.0.0.1:${stack.vehiclePort}"] tr[data-entity]`).first();
    await row.waitFor({ timeout: 60000 });
    await row.click();
    expect(await page.textContent("[data-testid=connect-selected]")).toBe(zh("shell.entry.connection.managedEntities.connectSelected").replace("{{count}}", "1"));
    await page.click("[data-testid=connect-selected]");
    const card = page.locator(".gcs-header [data-card]");
    await card.first().waitFor({ timeout: 60000 });
    expect(await page.textContent("[data-testid=connection-count]")).toBe("1");
    const connectionId = await until("the live connection", async () => {
      const snapshot = await stack.api<{ connections: { connectionId: string; state: string }[] }>("GET", "/tessnet/snapshot");
      return snapshot.connections.find((c) => c.state === "ACTIVE")?.connectionId;
    });

    await card.first().locator("button[aria-label]").last().click();
    await page.waitForSelector(".gcs-header [data-card]", { state: "detached" });
    await until("the disconnect", async () => {
      const snapshot = await stack.api<{ connections: { connectionId: string; state: string }[] }>("GET", "/tessnet/snapshot");
      const state = snapshot.connections.find((c) => c.connectionId === connectionId)?.state;
      return state === undefined || state === "DISCONNECTED" ? true : undefined;
    });
    await page.close();
  });
});
