// The workbench rail drawn on the page's store: which entries it offers.

import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import Workbench from "../../components/layout/Workbench";
import { railEntries } from "../../components/layout/shellRules";
import { setDesktopBridge } from "../../platform/bridge/desktopBridge";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { recorded } from "./storeRecords";
import { drawOnPage, pageWithoutLayout } from "./drawOnPage";

pageWithoutLayout();

// The rail's entries are worked out once per drawing of the rail: counting them counts drawings.
vi.mock("../../components/layout/shellRules", async (original) => {
  const actual = await original<typeof import("../../components/layout/shellRules")>();
  return { ...actual, railEntries: vi.fn(actual.railEntries) };
});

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

  it("a telemetry batch draws neither the rail nor the workbench again; a change of what the rail offers does", async () => {
    setDesktopBridge(createInPageFixture({ scenario: null }));
    const snapshot = recorded("attached");
    // The recorded connection confirmed just now, so that its telemetry is taken.
    const live = (s: typeof snapshot) => void Object.assign(s.connections![0], { lastProbeConfirmedAtMs: Date.now(), lastInboundAgeMs: 0 });
    live(snapshot);
    const descriptor = snapshot.vehicles![0].descriptor;
    Object.assign(descriptor, { vehicleKind: "uav", swarmMode: true, attached: true, availability: "online" });
    shellStore.getState().ingestTessnetSnapshot(snapshot, false);
    const key = descriptor.vehicleKey;
    shellStore.setState({ connectedDroneIds: [key], selectedDroneId: key, sessionStage: "live" });
    const container = await drawOnPage(<Workbench />);
    const drawings = vi.mocked(railEntries);
    drawings.mockClear();
    for (const at of [1, 2, 3]) {
      const before = shellStore.getState().tessnetMonitor.vehiclesById[key];
      await act(async () => {
        shellStore.getState().applyTessnetTelemetryBatch([
          { connectionId: descriptor.connectionId, vehicleKey: key, telemetry: { receivedAtMs: Date.now() + at, batteryPercent: 50 + at } },
        ]);
      });
      expect(shellStore.getState().tessnetMonitor.vehiclesById[key]).not.toBe(before);
    }
    expect(drawings).not.toHaveBeenCalled();
    // The vehicle leaves swarm mode: the Fleet entry is disabled.
    const next = recorded("attached");
    live(next);
    Object.assign(next.vehicles![0].descriptor, { vehicleKind: "uav", swarmMode: false, attached: true, availability: "online" });
    await act(async () => void shellStore.getState().ingestTessnetSnapshot(next, false));
    expect(drawings).toHaveBeenCalled();
    expect(container.querySelector("[data-workspace=fleet]")!.getAttribute("aria-disabled")).toBe("true");
  });
});
