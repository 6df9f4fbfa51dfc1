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

export function bayRootPerCase(atMs: () => number): BayView {
  const view = {} as BayView;
  beforeEach(async () => {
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
