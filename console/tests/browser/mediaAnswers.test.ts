// What the Media workspace shows of the vehicle's answers, in Chromium on the real program: a
// refused photo, a started recording that the vehicle's camera list does not report, and a stop
// the vehicle never answers within the program's wait.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { connectVehicle, startStack, until, type Stack } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const en = (key: string) => textAt(TEXT_TABLES["en-US"], key) ?? key;
const W = "shell.videoWorkspace";

let stack: Stack;
let page: Page;

beforeAll(async () => {
  stack = await startStack({
    vehicleArgs: [
      // The camera is offered; no live view is opened, so nothing serves the address.
      "--camera-rtsp", "rtsp://127.0.0.1:9/unused",
      "--rule", "refuse:CameraTakePhotoRequest",
      "--rule", "silent:CameraStopRecordingRequest",
    ],
  });
  const vehicle = await connectVehicle(stack);
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: vehicle.vehicleKey });
  page = await stack.browser.newPage();
  await page.addInitScript(() => localStorage.setItem("vantor-gcs-shell-settings", JSON.stringify({ locale: "en-US" })));
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  await page.waitForFunction((key) => window.__VANTOR_SHELL__!.store.getState().tessnetMonitor.vehiclesById[key]?.descriptor.attached === true, vehicle.vehicleKey, { timeout: 60000 });
  await page.evaluate((key) => {
    const state = window.__VANTOR_SHELL__!.store.getState();
    if (state.tessnetMonitor.snapshot?.selectedVehicleKey !== key) state.selectDrone(key);
    state.selectWorkspace("video");
  }, vehicle.vehicleKey);
  await page.waitForSelector("[data-testid=camera-photo]:not([disabled])", { timeout: 60000 });
}, 180000);

afterAll(async () => {
  await stack?.stop();
});

const received = (type: string) => (stack.vehicleOutput().match(new RegExp(`received ${type}\\b`, "g")) ?? []).length;
const notice = (kind: "error" | "success") => page.textContent(`[data-testid=media-notice-${kind}] [data-testid=media-notice-text]`);
const details = (label: string) => page.locator(`[data-testid=camera-details] button:text-is("${label}")`);

describe("the vehicle's answers in the Media workspace", () => {
  it("a refused photo says so", async () => {
    await page.click("[data-testid=camera-photo]");
    await page.waitForSelector("[data-testid=media-notice-error]", { timeout: 60000 });
    // the vehicle's output reaches the test a moment after the page's answer
    await until("the photo at the vehicle", async () => (received("CameraTakePhotoRequest") === 1 ? true : undefined));
    expect(await notice("error")).not.toBe("");
    expect(await page.locator("[data-testid=media-notice-success]").count()).toBe(0);
  });

  it("a started recording reads as recording though the camera list does not say so", async () => {
    await details(en(`${W}.actions.startRecording`)).click();
    await details(en(`${W}.actions.stopRecording`)).waitFor({ timeout: 60000 });
    await until("the start at the vehicle", async () => (received("CameraStartRecordingRequest") === 1 ? true : undefined));
    expect(await notice("success")).toBe(en(`${W}.notice.recordingStarted`));
    expect(await page.locator("[data-testid=camera-details] .gcs-media__rec").count()).toBe(1);
  });

  it("a stop the vehicle never answers fails after the program's wait and leaves the recording shown", async () => {
    await details(en(`${W}.actions.stopRecording`)).click();
    await page.waitForSelector("[data-testid=camera-working]", { timeout: 10000 });
    await until("the stop at the vehicle", async () => (received("CameraStopRecordingRequest") === 1 ? true : undefined));
    await page.waitForSelector("[data-testid=media-notice-error]", { timeout: 60000 });
    const text = (await notice("error")) ?? "";
    expect(text.length).toBeGreaterThan(0);
    expect(await details(en(`${W}.actions.stopRecording`)).count()).toBe(1);
    console.log(`the unanswered stop reads: ${text}`);
  });
});
