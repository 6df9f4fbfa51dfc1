// A LAN browser that loses the ground station itself (here: the browser goes offline) says
// so within seconds: the vehicle cards grey with "Ground station unreachable", control locks
// for that reason, and one notice says the station, not the vehicle, went silent; back
// online, the console is live again. A screenshot of each language and theme lands under the
// build tree (VANTOR_LOOK_DIR).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { connectVehicle, startStack, until, type Stack } from "./harness";
import { SETTINGS_STORAGE_KEY } from "../../platform/runtime/shellSettings";

const SHOTS = process.env.VANTOR_LOOK_DIR ?? join(process.cwd(), "look-shots");
let stack: Stack;
let vehicleKey = "";

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  stack = await startStack({ vehicleArgs: ["--uav-contract", "complete", "--control-streams", "--status-summary"] });
  ({ vehicleKey } = await connectVehicle(stack));
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey });
}, 180000);

afterAll(async () => {
  await stack?.stop();
});

describe("a browser that lost the ground station", () => {
  it.each([
    { locale: "zh-CN", theme: "dark", unreachable: "地面站不可达" },
    { locale: "en-US", theme: "light", unreachable: "Ground station unreachable" },
    { locale: "zh-CN", theme: "light", unreachable: "地面站不可达" },
    { locale: "en-US", theme: "dark", unreachable: "Ground station unreachable" },
  ])("says so in $locale ($theme) and comes back live", async ({ locale, theme, unreachable }) => {
    const context = await stack.browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    await page.addInitScript(
      ([key, lang, mode]) => localStorage.setItem(key, JSON.stringify({ locale: lang, themeMode: mode })),
      [SETTINGS_STORAGE_KEY, locale, theme] as const,
    );
    await page.goto(stack.base + "/");
    await page.waitForSelector("[data-startup=running]");
    const card = page.locator(`[data-card="${vehicleKey}"]`);
    await card.waitFor({ state: "visible" });
    await until("the card live", async () => ((await card.getAttribute("data-link")) === "ok" ? true : undefined), 60000);

    const lostAt = Date.now();
    await context.setOffline(true);
    const lostCard = page.locator(`[data-card="${vehicleKey}"][data-station="lost"]`);
    await lostCard.waitFor({ state: "visible", timeout: 15000 });
    const seconds = (Date.now() - lostAt) / 1000;
    expect(seconds).toBeLessThan(12);
    // Read from the greyed card itself: an answer to a request sent before the browser went
    // offline can still arrive and show the station reachable until the next probe fails.
    expect(await lostCard.textContent()).toContain(unreachable);
    await expect.poll(() => page.locator(".gcs-notices").textContent(), { timeout: 5000 }).toContain(unreachable);
    // Nothing blames the vehicle meanwhile.
    expect(await page.locator("body").textContent()).not.toMatch(/Bridge not responding|Bridge 无响应|桥接无响应/);
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(SHOTS, `${locale}-${theme}-station-unreachable.png`) });

    await context.setOffline(false);
    await page.locator(`[data-card="${vehicleKey}"]:not([data-station])`).waitFor({ state: "visible", timeout: 20000 });
    await until("the card live again", async () => ((await card.getAttribute("data-link")) === "ok" ? true : undefined), 30000);
    await context.close();
  }, 180000);
});
