// The selected vehicle in Chromium on the real program with two simulated vehicles attached
// beside the page and none of them selected at the station (the operator chooses): the
// header's current card, the object panel and the station's own selected vehicle tell one
// and the same vehicle, when the page opens and after the operator clicks another card. A
// screenshot of each language lands under the build tree (VANTOR_LOOK_DIR).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { startStack, until, type Stack } from "./harness";
import { attachUnselected } from "./unselectedPair";

interface SnapshotView {
  selectedVehicleKey: string | null;
}

const SHOTS = process.env.VANTOR_LOOK_DIR ?? join(process.cwd(), "look-shots");

let stack: Stack;
const extra: { stop(): Promise<void> }[] = [];
// The vehicles left attached, in the station's order.
let keys: string[] = [];

const snapshot = () => stack.api<SnapshotView>("GET", "/tessnet/snapshot");

beforeAll(async () => {
  stack = await startStack();
  const pair = await attachUnselected(stack, ["PICKA", "PICKB"]);
  extra.push(...pair.vehicles);
  keys = pair.keys;
}, 300000);

afterAll(async () => {
  for (const vehicle of extra) await vehicle.stop();
  await stack?.stop();
});

// What the page shows as the selected vehicle: the header's current cards and the panel's.
async function shown(page: Page): Promise<{ active: string[]; panel: string | null }> {
  return page.evaluate(() => ({
    active: [...document.querySelectorAll<HTMLElement>(".gcs-header__cards .gcs-card[data-active=true]")].map((e) => e.dataset.card ?? ""),
    panel: document.querySelector<HTMLElement>("[data-testid=object-panel]")?.dataset.focused ?? null,
  }));
}

// Over a few of the page's 500 ms polls, every look agrees with the station: one current card,
// the panel on that vehicle, and the station's selected vehicle the same.
async function agreesWithStation(page: Page, want: string): Promise<void> {
  for (let look = 0; look < 6; look += 1) {
    await new Promise((resolve) => setTimeout(resolve, 400));
    const seen = await shown(page);
    const station = (await snapshot()).selectedVehicleKey;
    expect({ ...seen, station }, `look ${look}`).toEqual({ active: [want], panel: want, station: want });
  }
}

describe("the selected vehicle", () => {
  it("a page opened on two attached vehicles shows the first selected, and the station has it selected", async () => {
    const page = await stack.browser.newPage();
    await page.goto(stack.base + "/");
    await page.waitForSelector("[data-startup=running]");
    await page.waitForSelector(".gcs-header__cards .gcs-card[data-active=true]", { timeout: 30000 });
    await agreesWithStation(page, keys[0]);

    // The operator picks the other card.
    await page.locator(`.gcs-header__cards .gcs-card[data-card="${keys[1]}"] .gcs-card__select`).click();
    await until("the station on the clicked vehicle", async () => ((await snapshot()).selectedVehicleKey === keys[1] ? true : undefined), 10000);
    await agreesWithStation(page, keys[1]);
    await page.close();
  });

  it.each(["zh-CN", "en-US"])("in %s a second page shows the station's vehicle current and its command bay", async (locale) => {
    const page = await stack.browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.addInitScript((l) => localStorage.setItem("vantor-gcs-shell-settings", JSON.stringify({ locale: l })), locale);
    await page.goto(stack.base + "/");
    await page.waitForSelector("[data-startup=running]");
    await page.waitForSelector("[data-testid=object-panel] [data-testid=command-bay]", { timeout: 30000 });
    await agreesWithStation(page, keys[1]);
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `${locale}-selected-vehicle.png`) });
    await page.close();
  });
});
