// The log console's rows under a reader who scrolled down: a new entry at the top leaves the
// row he reads where it is on screen, also once the list holds all the entries it keeps and
// the oldest one leaves as the newest arrives.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LogConsole } from "../../components/layout/LogConsole";
import type { ConsoleLogEntry } from "../../platform/runtime/store/types";
import { setDesktopBridge } from "../../platform/bridge/desktopBridge";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { drawOnPage } from "./drawOnPage";

const ROW_PX = 20;
// A list that keeps few entries fills as a long one does, only sooner.
const LIMIT = 200;
const entry = (n: number): ConsoleLogEntry => ({ id: `log-${n}`, code: "", createdAtMs: n, message: `entry ${n}`, title: `entry ${n}`, timestamp: "12:00:00", severity: "info", lane: "audit" });
// Newest first, as the store keeps them.
const entries = (newest: number, count: number) => Array.from({ length: count }, (_, i) => entry(newest - i));

// A laid-out list: rows of 20 px from the list's top, moved by its scroll position.
const original = HTMLElement.prototype.getBoundingClientRect;
beforeEach(() => {
  setDesktopBridge(createInPageFixture({ scenario: null }));
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const list = this.closest("[data-testid=log-rows]") as HTMLElement | null;
    let top = 0;
    if (list && this !== list) top = Array.prototype.indexOf.call(list.children, this) * ROW_PX - list.scrollTop;
    return { top, bottom: top + (this === list ? 400 : ROW_PX), left: 0, right: 0, width: 0, height: ROW_PX, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  };
});
afterEach(() => {
  HTMLElement.prototype.getBoundingClientRect = original;
});

function firstVisible(list: HTMLElement): string | undefined {
  return (list.children[Math.floor(list.scrollTop / ROW_PX)] as HTMLElement | undefined)?.dataset.log;
}

describe("log console reading position", () => {
  it.each([
    { name: "while it fills", before: 120, after: 121 },
    { name: "once it is full", before: LIMIT, after: LIMIT },
  ])("a new entry keeps the first visible row in place $name", async ({ before, after }) => {
    shellStore.setState({ logs: entries(5000, before), consoleExpanded: true, consoleLogLimit: LIMIT });
    const container = await drawOnPage(<LogConsole />);
    const list = container.querySelector<HTMLElement>("[data-testid=log-rows]")!;
    let scrollTop = 0;
    Object.defineProperty(list, "scrollTop", { configurable: true, get: () => scrollTop, set: (v: number) => void (scrollTop = Math.max(0, v)) });
    Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => list.children.length * ROW_PX });
    scrollTop = 50 * ROW_PX;
    await act(async () => list.dispatchEvent(new Event("scroll")));
    const reading = firstVisible(list);
    expect(reading).toBe("log-4950");

    await act(async () => shellStore.setState({ logs: entries(5001, after) }));
    expect(firstVisible(list)).toBe(reading);
    await act(async () => shellStore.setState({ logs: entries(5003, after) }));
    expect(firstVisible(list)).toBe(reading);
  });

  it("near the top the list follows the newest entry", async () => {
    shellStore.setState({ logs: entries(100, 100), consoleExpanded: true, consoleLogLimit: LIMIT });
    const container = await drawOnPage(<LogConsole />);
    const list = container.querySelector<HTMLElement>("[data-testid=log-rows]")!;
    await act(async () => shellStore.setState({ logs: entries(101, 101) }));
    expect(list.scrollTop).toBe(0);
    expect(firstVisible(list)).toBe("log-101");
  });
});
