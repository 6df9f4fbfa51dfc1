// The settings dialog in Chromium on the real gateway: its sections, the notification cards,
// the seconds field, glass and the demo display panel, with the record stored by the page.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { startStack, until, type Stack } from "./harness";

let stack: Stack;

beforeAll(async () => {
  stack = await startStack();
});
afterAll(async () => {
  await stack?.stop();
});

const STORAGE_KEY = "vantor-gcs-shell-settings";

// A page whose browser record is `record` before the console reads it.
async function openWith(record: Record<string, unknown> | null): Promise<Page> {
  const page = await stack.browser.newPage();
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  if (record) {
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [STORAGE_KEY, JSON.stringify(record)] as const);
    await page.reload();
    await page.waitForSelector("[data-startup=running]");
  }
  await page.click("[data-testid=settings-button]");
  await page.waitForSelector("[data-testid=settings-dialog]");
  return page;
}

const state = <T>(page: Page, key: string) =>
  page.evaluate((k) => (window.__VANTOR_SHELL__!.store.getState() as unknown as Record<string, unknown>)[k], key) as Promise<T>;
const stored = (page: Page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "{}") as Record<string, unknown>, STORAGE_KEY);

describe("settings dialog in the browser", () => {
  it("reopens on the section last chosen after a restart", async () => {
    const page = await openWith(null);
    await page.click("nav [data-section='Console & Logs']");
    await until("the saved section", async () => ((await stored(page)).lastSettingsSection === "Console & Logs" ? true : undefined), 10000);
    await page.reload();
    await page.waitForSelector("[data-startup=running]");
    await page.click("[data-testid=settings-button]");
    await page.waitForSelector(".gcs-settings-detail[data-active-section='Console & Logs']");
    expect(await page.getAttribute("nav [data-section='Console & Logs']", "aria-current")).toBe("page");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-testid=settings-dialog]", { state: "detached" });
    await page.close();
  });

  it("with the overlay off the three cards are disabled and keep their values", async () => {
    const page = await openWith({ lastSettingsSection: "Notifications", notificationSuccessDismissMs: 7000, notificationWarningDismissMs: 0, notificationErrorDismissMs: -1 });
    await page.click("#settings-overlay");
    expect(await page.locator(".gcs-settings-card fieldset:disabled").count()).toBe(3);
    for (const [name, value] of [["policy-success", "timed"], ["policy-warning", "persist"], ["policy-error", "hidden"]]) {
      expect(await page.isChecked(`input[name=${name}][value=${value}]`)).toBe(true);
    }
    expect([await state(page, "notificationSuccessDismissMs"), await state(page, "notificationWarningDismissMs"), await state(page, "notificationErrorDismissMs")]).toEqual([7000, 0, -1]);
    await page.close();
  });

  it.each([
    { start: -1, first: [] as string[], expected: 10000 },
    { start: 12000, first: ["persist"], expected: 12000 },
  ])("timed for errors from $start writes $expected", async ({ start, first, expected }) => {
    const page = await openWith({ lastSettingsSection: "Notifications", notificationErrorDismissMs: start });
    for (const step of first) await page.check(`input[name=policy-error][value=${step}]`);
    await page.check("input[name=policy-error][value=timed]");
    expect(await state(page, "notificationErrorDismissMs")).toBe(expected);
    await page.close();
  });

  it.each(["1", "20"])("seconds %s is not committed", async (text) => {
    const page = await openWith({ lastSettingsSection: "Notifications", notificationErrorDismissMs: 10000 });
    await page.fill("#settings-seconds-error", text);
    expect(await state(page, "notificationErrorDismissMs")).toBe(10000);
    await page.press("#settings-seconds-error", "Enter");
    expect(await page.inputValue("#settings-seconds-error")).toBe("10");
    await page.close();
  });

  it("unified glass: one slider at 100 moves all four and shows the warning", async () => {
    const page = await openWith({ lastSettingsSection: "Preferences", glassMode: "unified", glassStrength: 60 });
    await page.locator("#glass-pointCloud-input-for-slider").fill("100");
    for (const region of ["sceneSettings", "statusOverview", "pointCloud", "viewportTools"]) {
      expect(await page.inputValue(`#glass-${region}-input-for-slider`)).toBe("100");
    }
    expect(await page.textContent("[data-testid=glass-warning]")).toBe("全透明可能让文字难以辨认。");
    await page.close();
  });

  const demo = {
    version: 1,
    unlocked: true,
    parameters: {
      tau: 0.3,
      rules: {
        sceneHeight: { enabled: true, threshold: 60, factor: 2 },
        altitude: { enabled: true, threshold: 60, factor: 2 },
        horizontalSpeed: { enabled: true, threshold: 0, factor: 2 },
        totalSpeed: { enabled: true, threshold: 0, factor: 2 },
        verticalSpeed: { enabled: false, threshold: 0, factor: 2 },
      },
    },
    presets: [{ name: "夜间", parameters: { tau: 0.3, rules: { sceneHeight: { enabled: true, threshold: 60, factor: 2 }, altitude: { enabled: true, threshold: 60, factor: 2 }, horizontalSpeed: { enabled: true, threshold: 0, factor: 2 }, totalSpeed: { enabled: true, threshold: 0, factor: 2 }, verticalSpeed: { enabled: false, threshold: 0, factor: 2 } } } }],
  };

  it("an empty demo threshold shows -- and stores nothing", async () => {
    const page = await openWith({ demoDisplay: demo });
    await page.click("nav [data-section=demo]");
    await page.fill("[data-testid=demo-threshold-sceneHeight]", "");
    const shown = await page.locator("[data-testid=demo-preview-sceneHeight] tr:nth-child(2) td").allTextContents();
    expect(shown).toEqual(["--", "--", "--", "--", "--"]);
    expect(await page.textContent("[data-testid=demo-status]")).toBe("参数无效，未保存；正在使用上次有效配置");
    const record = await state<{ parameters: { rules: { sceneHeight: { threshold: number } } } }>(page, "demoDisplay");
    expect(record.parameters.rules.sceneHeight.threshold).toBe(60);
    await page.close();
  });

  it("另存为 with an existing name keeps save disabled", async () => {
    const page = await openWith({ demoDisplay: demo });
    await page.click("nav [data-section=demo]");
    await page.click("button:text-is('另存为')");
    await page.fill("[data-testid=demo-preset-name]", "夜间");
    expect(await page.isDisabled("[data-testid=demo-name-submit]")).toBe(true);
    await page.fill("[data-testid=demo-preset-name]", "白天");
    expect(await page.isDisabled("[data-testid=demo-name-submit]")).toBe(false);
    await page.close();
  });

  it("the hidden key sequence unlocks the demo entry and stores it", async () => {
    const page = await openWith(null);
    expect(await page.locator("nav [data-section=demo]").count()).toBe(0);
    await page.keyboard.type("vantor");
    await page.waitForSelector("nav [data-section=demo]", { timeout: 60000 });
    expect(await page.textContent("[data-testid=demo-unlocked-note]")).toBe("已解锁");
    await until("the stored unlock", async () => ((await stored(page)).demoDisplay as { unlocked?: boolean } | undefined)?.unlocked === true ? true : undefined, 60000);
    await page.keyboard.type("vantor");
    await page.waitForSelector("nav [data-section=demo]", { state: "detached", timeout: 60000 });
    await page.close();
  });

  it("the About section in a browser leaves updates to the desktop program", async () => {
    const page = await openWith({ lastSettingsSection: "About" });
    await page.waitForSelector("[data-testid=updates-in-desktop]");
    expect(await page.textContent("[data-testid=updates-in-desktop]")).toBe("更新由桌面程序管理：请在地面站的桌面程序中检查和安装更新。");
    expect(await page.locator("button:text-is('检查更新')").count()).toBe(0);
    expect(await page.textContent("[data-testid=settings-about-line]")).toMatch(/^v\S+ · /);
    await page.close();
  });
});
