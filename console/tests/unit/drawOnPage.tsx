// Draws a component into the page for a test and takes it down after each test, with the
// page's store back at its first state, so one test's screen and store never reach the next.

import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach } from "vitest";
import { initialShellData } from "../../platform/runtime/store/initialState";
import { shellStore } from "../../platform/runtime/store/shellStore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  shellStore.setState(initialShellData());
});

// jsdom lays nothing out: the panels' size observers have nothing to report, and no media
// query matches. For tests that draw whole workspaces.
export function pageWithoutLayout(): void {
  globalThis.ResizeObserver ??= class {
    observe(): void {}
    unobserve(): void {}
    disconnect(): void {}
  } as unknown as typeof ResizeObserver;
  window.matchMedia ??= ((query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
}

// The container the component was drawn in; a second call replaces the first drawing.
export async function drawOnPage(node: ReactNode): Promise<HTMLDivElement> {
  act(() => root?.unmount());
  const container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(node));
  return container;
}
