// A fresh element and React root for each case of the calling suite, in English, with the
// page's clock set to the recording's time; unmounted and removed after each case.

import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";
import { changeLocale } from "../../../platform/runtime/texts";

export interface BayView {
  host: HTMLDivElement;
  root: Root;
}

// The kit's tab list measures itself and reads media queries; jsdom has neither, so the page
// gets inert ones (nothing here depends on sizes or queries).
function withKitDom(): void {
  if (!("ResizeObserver" in globalThis)) {
    (globalThis as Record<string, unknown>).ResizeObserver = class {
      observe(): void {}
      unobserve(): void {}
      disconnect(): void {}
    };
  }
  if (typeof window.matchMedia !== "function") {
    window.matchMedia = (query: string) =>
      ({ matches: false, media: query, onchange: null, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {}, dispatchEvent: () => false }) as MediaQueryList;
  }
}

export function bayRootPerCase(atMs: () => number): BayView {
  const view = {} as BayView;
  beforeEach(async () => {
    withKitDom();
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(atMs());
    await changeLocale("en-US");
    view.host = document.createElement("div");
    document.body.append(view.host);
    view.root = createRoot(view.host);
  });
  afterEach(() => {
    act(() => view.root.unmount());
    view.host.remove();
    vi.useRealTimers();
  });
  return view;
}
