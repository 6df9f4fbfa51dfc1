// What a page on the in-page demo data says about it: the banner on every screen, and no update
// flow outside the desktop program.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DemoDataBanner } from "../../components/layout/DemoDataBanner";
import { AboutSection } from "../../components/settings/dialog/AboutSection";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { setDesktopBridge } from "../../platform/bridge/desktopBridge";
import { changeLocale } from "../../platform/runtime/texts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLElement;
beforeEach(async () => {
  await changeLocale("en-US");
  setDesktopBridge(createInPageFixture({ scenario: null }));
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = "";
  delete window.__VANTOR_CONSOLE__;
});

describe("demo data", () => {
  it.each([
    { kind: "fixture" as const, banner: true, updates: false },
    { kind: "gateway" as const, banner: false, updates: false },
    { kind: "host" as const, banner: false, updates: true },
  ])("on the $kind bridge", async ({ kind, banner, updates }) => {
    window.__VANTOR_CONSOLE__ = { bridge: createInPageFixture({ scenario: null }), kind };
    await act(async () =>
      root.render(
        <>
          <DemoDataBanner />
          <AboutSection />
        </>,
      ),
    );
    expect(container.querySelector("[data-testid=demo-data-banner] .cds--inline-notification__title")?.textContent ?? null).toBe(
      banner ? "Demo data: no ground station gateway is connected. The vehicles and data shown are simulated; nothing is sent to any vehicle." : null,
    );
    expect(container.querySelector("[data-testid=updates-in-desktop]") === null).toBe(updates);
    expect([...container.querySelectorAll("button")].some((b) => b.textContent === "Check for updates")).toBe(updates);
  });
});
