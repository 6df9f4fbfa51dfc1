// The workbench rail drawn on the page's store: which entries it offers.

import { describe, expect, it } from "vitest";
import Workbench from "../../components/layout/Workbench";
import { setDesktopBridge } from "../../platform/bridge/desktopBridge";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { recorded } from "./storeRecords";
import { drawOnPage } from "./drawOnPage";

// jsdom lays nothing out: the panels' size observers have nothing to report.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver;
window.matchMedia ??= ((query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;

describe("workbench rail", () => {
  // The Fleet entry takes the same test as the Fleet workspace's visibility: a UAV or UGV,
  // attached, not offline, in swarm mode.
  const cases = [
    { kind: "uav", usable: true },
    { kind: "ugv", usable: true },
    { kind: "other", usable: false },
  ];
  for (const { kind, usable } of cases) {
    it(`Fleet is ${usable ? "offered" : "disabled"} for an attached swarm-mode vehicle of kind ${kind}`, async () => {
      setDesktopBridge(createInPageFixture({ scenario: null }));
      const snapshot = recorded("attached");
      const descriptor = snapshot.vehicles![0].descriptor;
      Object.assign(descriptor, { vehicleKind: kind, swarmMode: true, attached: true, availability: "online" });
      shellStore.getState().ingestTessnetSnapshot(snapshot, false);
      shellStore.setState({ connectedDroneIds: [descriptor.vehicleKey], selectedDroneId: descriptor.vehicleKey, sessionStage: "live" });
      const container = await drawOnPage(<Workbench />);
      const fleet = container.querySelector("[data-workspace=fleet]");
      expect(fleet).not.toBeNull();
      expect(fleet!.getAttribute("aria-disabled")).toBe(usable ? null : "true");
    });
  }
});
