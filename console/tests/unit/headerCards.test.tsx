// The header's vehicle cards over the page's store: template cards of a hand-over under their
// candidates' titles, then the real vehicle's card under its own name and the operator's label.
import { act, createElement, type ComponentProps } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellHeader } from "../../components/layout/ShellHeader";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { setDesktopBridge } from "../../platform/bridge/desktopBridge";
import type { JsonObject } from "../../platform/bridge/records";
import { MANUAL_CANDIDATE, type DiscoveryCandidate } from "../../platform/runtime/connections/candidates";
import { setMonitorClock } from "../../platform/runtime/store/connectionsOps";
import { connectSelectedDevices } from "../../platform/runtime/store/connectionManager";
import { newConnectionSession } from "../../platform/runtime/store/connectionsSession";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { initialShellData } from "../../platform/runtime/store/initialState";
import { firstVehicle, recorded, recordedNow } from "./storeRecords";

// Counts the cards' state icons drawn: a card drawn again draws its icons again.
const iconDraws = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../components/layout/StateMark", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../components/layout/StateMark")>();
  return {
    ...actual,
    StateIcon: (props: ComponentProps<typeof actual.StateIcon>) => {
      iconDraws.count += 1;
      return createElement(actual.StateIcon, props);
    },
  };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLElement;
const KEY = firstVehicle(recorded("attached")).descriptor.vehicleKey;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(recordedNow(recorded("attached")));
  setMonitorClock({ sleep: async () => {}, schedule: () => () => {} });
  setDesktopBridge(createInPageFixture({ scenario: null }));
  shellStore.setState(initialShellData());
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = "";
  vi.useRealTimers();
});

const titles = () => [...container.querySelectorAll(".gcs-card__title")].map((e) => e.textContent);

async function handOver(chosen: DiscoveryCandidate[]) {
  const ids = chosen.map((c) => c.id);
  await act(async () => {
    shellStore.getState().ingestTessnetSnapshot(recorded("connected"), false);
    shellStore.setState({ connectionSession: { ...newConnectionSession(null), candidates: chosen, selectedIds: ids, groupDraft: ids, primaryId: ids[0] } as unknown as JsonObject });
    await connectSelectedDevices();
  });
}

describe("header cards", () => {
  it("template cards of a hand-over carry their candidates' titles", async () => {
    await act(async () => root.render(<ShellHeader />));
    await handOver([{ ...MANUAL_CANDIDATE }, { ...MANUAL_CANDIDATE, id: "dev-r", title: "Rover 2", kind: "UGV", source: "tessnet" }]);
    expect(titles()).toEqual(["手动输入", "Rover 2"]);
    expect(container.querySelector('[data-testid="connection-count"]')?.textContent).toBe("2");
  });

  it.each([
    { name: "a vehicle without an agent id reads as its name", label: null, want: "Simulated UAV 1" },
    // The card is titled by the label already; the label is not repeated after it.
    { name: "the operator's label titles it, once", label: "north", want: "north" },
  ])("$name", async ({ label, want }) => {
    if (label) shellStore.getState().setTessnetEntityLabel(KEY, label);
    shellStore.getState().ingestTessnetSnapshot(recorded("attached"), false);
    await act(async () => root.render(<ShellHeader />));
    expect(shellStore.getState().connectedDroneIds).toEqual([KEY]);
    expect(titles()).toEqual([want]);
  });

  it.each([
    { name: "a lease another station holds shows on the card", authorityState: "CONFLICT", conflict: true },
    { name: "a lease of our own shows the localization line", authorityState: "CONTROLLER", conflict: false },
  ])("$name", async ({ authorityState, conflict }) => {
    const snapshot = recorded("attached");
    firstVehicle(snapshot).authorityState = authorityState;
    shellStore.getState().ingestTessnetSnapshot(snapshot, false);
    await act(async () => root.render(<ShellHeader />));
    const mark = container.querySelector('[data-testid="card-authority-conflict"]');
    expect(mark !== null).toBe(conflict);
    const select = container.querySelector(".gcs-card__select");
    if (conflict) {
      expect(mark?.getAttribute("data-tone")).toBe("warning");
      expect(mark?.textContent).toBe("控制权被占用");
      expect(select?.getAttribute("aria-label")).toContain("控制权被占用");
      expect(container.querySelector(".gcs-card")?.getAttribute("title")).toContain("该设备当前正被其他控制端使用。");
    } else {
      expect(select?.getAttribute("aria-label")).not.toContain("控制权被占用");
    }
  });

  it.each([
    { name: "a vehicle reporting its emergency stop reads as stopped on its card", report: 6, ours: false, stopped: true },
    { name: "this console's stop reads on its card before the vehicle reports it", report: 0, ours: true, stopped: true },
    { name: "a vehicle without a stop shows its localization line", report: 0, ours: false, stopped: false },
  ])("$name", async ({ report, ours, stopped }) => {
    const snapshot = recorded("attached");
    const vehicle = firstVehicle(snapshot) as unknown as JsonObject;
    vehicle.flightControlState = { ...((vehicle.flightControlState as JsonObject | null) ?? {}), controlState: report };
    // Another station's lease as well: the stop still comes first.
    vehicle.authorityState = "CONFLICT";
    shellStore.getState().ingestTessnetSnapshot(snapshot, false);
    if (ours) shellStore.setState({ emergencyStop: { open: false, vehicleKey: "", stops: { [KEY]: { status: "command-sent", connectionId: "", sessionId: "", newSessionBaselineMs: null, identity: "" } } } });
    await act(async () => root.render(<ShellHeader />));
    const mark = container.querySelector('[data-testid="card-emergency-stopped"]');
    expect(mark !== null).toBe(stopped);
    if (stopped) {
      expect(mark?.getAttribute("data-tone")).toBe("error");
      expect(mark?.textContent).toBe("已急停");
      expect(container.querySelector(".gcs-card__select")?.getAttribute("aria-label")).toContain("已急停");
    } else {
      expect(container.querySelector('[data-testid="card-authority-conflict"]')).not.toBeNull();
    }
  });

  it("a change the card does not show leaves it undrawn; one it shows draws it again", async () => {
    shellStore.getState().ingestTessnetSnapshot(recorded("attached"), false);
    await act(async () => root.render(<ShellHeader />));
    expect(titles()).toEqual(["Simulated UAV 1"]);
    const drawn = iconDraws.count;
    expect(drawn).toBeGreaterThan(0);
    await act(async () => shellStore.getState().setTessnetEntityLabel("another-vehicle", "south"));
    expect(iconDraws.count).toBe(drawn);
    await act(async () => shellStore.getState().setTessnetEntityLabel(KEY, "north"));
    expect(titles()[0]).toContain("north");
    expect(iconDraws.count).toBeGreaterThan(drawn);
  });

  it("with a fleet, a card away from the strip's view keeps what it showed until it comes near; then it shows the vehicle's state", async () => {
    // The strip's observer, answered by the test: which cards are near its view.
    const observers: { callback: IntersectionObserverCallback; targets: Element[] }[] = [];
    class StripObserver {
      targets: Element[] = [];
      constructor(readonly callback: IntersectionObserverCallback) {
        observers.push(this);
      }
      observe(target: Element) {
        this.targets.push(target);
      }
      disconnect() {
        this.targets = [];
      }
    }
    vi.stubGlobal("IntersectionObserver", StripObserver);
    try {
      const fleet = (conflict: boolean) => {
        const snapshot = recorded("attached");
        const first = firstVehicle(snapshot) as unknown as JsonObject;
        const vehicles = ["a", "b", "c"].map((suffix) => {
          const copy = structuredClone(first);
          (copy.descriptor as JsonObject).vehicleKey = `${KEY}-${suffix}`;
          copy.authorityState = conflict ? "CONFLICT" : "CONTROLLER";
          return copy;
        });
        (snapshot as unknown as JsonObject).vehicles = vehicles;
        return snapshot;
      };
      const near = async (...suffixes: string[]) => {
        const observer = observers[observers.length - 1];
        const entries = observer.targets.map((target) => ({
          target,
          isIntersecting: suffixes.some((x) => (target as HTMLElement).dataset.card === `${KEY}-${x}`),
        }));
        await act(async () => observer.callback(entries as unknown as IntersectionObserverEntry[], observer as unknown as IntersectionObserver));
      };
      const conflicted = () =>
        [...container.querySelectorAll(".gcs-card")].filter((card) => card.querySelector('[data-testid="card-authority-conflict"]')).map((card) => (card as HTMLElement).dataset.card);
      shellStore.getState().ingestTessnetSnapshot(fleet(false), false);
      await act(async () => root.render(<ShellHeader />));
      expect(container.querySelectorAll(".gcs-card")).toHaveLength(3);
      await near("a", "b");
      await act(async () => shellStore.getState().ingestTessnetSnapshot(fleet(true), false));
      expect(conflicted()).toEqual([`${KEY}-a`, `${KEY}-b`]);
      await near("b", "c");
      expect(conflicted()).toEqual([`${KEY}-a`, `${KEY}-b`, `${KEY}-c`]);
      // Every card is still there to be scrolled to.
      expect(container.querySelectorAll(".gcs-card")).toHaveLength(3);
      // The station's loss greys every card at once, near the view or not.
      await act(async () => shellStore.setState({ stationReachable: false }));
      expect([...container.querySelectorAll(".gcs-card")].map((card) => card.getAttribute("data-station"))).toEqual(["lost", "lost", "lost"]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
