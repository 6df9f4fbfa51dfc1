// The selected vehicle as the page shows it (the header's current card, the object panel) and
// as the station holds it, over the real program's snapshots of two attached vehicles
// (testdata/selection-*.json, written by tools/record-selection-testdata.mjs): at start-up
// with none selected at the station, and when a snapshot poll crosses the operator's click.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import Workbench from "../../components/layout/Workbench";
import { ShellHeader } from "../../components/layout/ShellHeader";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import type { TessnetMonitorSnapshot } from "../../platform/bridge/records";
import type { MonitorSnapshot } from "../../platform/runtime/store/snapshotTypes";
import { bootstrapShell, resetShellBootstrap } from "../../platform/runtime/shellBootstrap";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { initialShellData } from "../../platform/runtime/store/initialState";
import { drawOnPage, pageWithoutLayout } from "./drawOnPage";

pageWithoutLayout();

type Held = "none" | "first" | "second";
const record = (name: Held): MonitorSnapshot =>
  JSON.parse(readFileSync(join(__dirname, "..", "..", "testdata", `selection-${name}.json`), "utf8")) as MonitorSnapshot;
const [A, B] = (record("none").vehicles ?? []).map((v) => v.descriptor.vehicleKey);
const RECORDED_AT = Math.max(...(record("none").connections ?? []).map((c) => c.lastProbeConfirmedAtMs ?? 0));

// The station as the recordings show it: its selected vehicle, what it answers a poll and a
// selection with, and, when asked, answers held back until the test lets them go.
function station(selected: string | null) {
  const s = {
    selected,
    holdPolls: false,
    holdSelects: false,
    held: [] as { kind: "poll" | "select"; go(): void }[],
    selects: [] as string[],
    // Vehicles another console detached since the recording.
    detached: new Set<string>(),
    // Selection commands that fail before the station takes them (a lost request).
    failSelects: 0,
  };
  const answer = (): TessnetMonitorSnapshot => {
    const snapshot = record(s.selected === A ? "first" : s.selected === B ? "second" : "none");
    for (const v of snapshot.vehicles ?? []) if (s.detached.has(v.descriptor.vehicleKey)) v.descriptor.attached = false;
    return snapshot as unknown as TessnetMonitorSnapshot;
  };
  const later = (kind: "poll" | "select", hold: boolean, value: TessnetMonitorSnapshot) =>
    hold ? new Promise<TessnetMonitorSnapshot>((resolve) => s.held.push({ kind, go: () => resolve(value) })) : Promise.resolve(value);
  const bridge: DesktopBridge = {
    ...createInPageFixture({ scenario: null }),
    // The station answers with what it holds when it takes the request, whenever the answer lands.
    getTessnetMonitorSnapshot: () => later("poll", s.holdPolls, answer()),
    selectTessnetVehicle: (vehicleKey: string) => {
      s.selects.push(vehicleKey);
      if (s.failSelects > 0) {
        s.failSelects -= 1;
        return Promise.reject(new Error("the request was lost"));
      }
      s.selected = vehicleKey;
      return later("select", s.holdSelects, answer());
    },
    requestTessnetMonitorAuthority: async () => answer(),
  };
  const release = async (kind: "poll" | "select") => {
    const at = s.held.findIndex((h) => h.kind === kind);
    s.held.splice(at, 1)[0].go();
    await settle();
  };
  return { s, bridge, release };
}

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));

function shown(container: HTMLElement, held: { selected: string | null }) {
  return {
    active: [...container.querySelectorAll<HTMLElement>(".gcs-card[data-active=true]")].map((e) => e.dataset.card),
    panel: container.querySelector("[data-testid=object-panel]")?.getAttribute("data-focused") ?? null,
    station: held.selected,
  };
}

async function openPage(bridge: DesktopBridge): Promise<HTMLElement> {
  shellStore.setState(initialShellData());
  await bootstrapShell(bridge);
  const container = await drawOnPage(
    <>
      <ShellHeader />
      <Workbench />
    </>,
  );
  await settle();
  return container;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(RECORDED_AT);
});
afterEach(() => {
  resetShellBootstrap();
  vi.useRealTimers();
});

describe("the selected vehicle", () => {
  it("a page opened on two attached vehicles, none selected at the station, selects the first at the station too and keeps it through the polls", async () => {
    const { s, bridge } = station(null);
    const container = await openPage(bridge);
    for (let poll = 0; poll < 3; poll += 1) {
      await act(async () => void (await shellStore.getState().refreshTessnetSnapshot()));
      await settle();
      expect(shown(container, s), `after poll ${poll}`).toEqual({ active: [A], panel: A, station: A });
    }
    // The console's pick is no operator action: it asks the station once, and claims nothing.
    expect(s.selects).toEqual([A]);
  });

  it("a selection command that failed is offered again with the next snapshot", async () => {
    const { s, bridge } = station(null);
    s.failSelects = 1;
    const container = await openPage(bridge);
    expect(shown(container, s)).toEqual({ active: [A], panel: A, station: null });
    await act(async () => void (await shellStore.getState().refreshTessnetSnapshot()));
    await settle();
    expect(shown(container, s)).toEqual({ active: [A], panel: A, station: A });
    expect(s.selects).toEqual([A, A]);
  });

  it("a page opened while the station holds a vehicle shows that one and asks nothing", async () => {
    const { s, bridge } = station(B);
    const container = await openPage(bridge);
    await act(async () => void (await shellStore.getState().refreshTessnetSnapshot()));
    expect(shown(container, s)).toEqual({ active: [B], panel: B, station: B });
    expect(s.selects).toEqual([]);
  });

  it("the selected vehicle detached elsewhere: the console takes the one vehicle left attached, and the station follows", async () => {
    const { s, bridge } = station(A);
    const container = await openPage(bridge);
    s.detached.add(A);
    await act(async () => void (await shellStore.getState().refreshTessnetSnapshot()));
    await settle();
    // The station named its detached vehicle, which no console can use: it is told of B.
    expect(shown(container, s)).toEqual({ active: [B], panel: B, station: B });
    expect([...container.querySelectorAll<HTMLElement>(".gcs-card")].map((e) => e.dataset.card)).toEqual([B]);
    expect(s.selects).toEqual([B]);
  });

  it.each([
    { order: "the poll answered first", first: "poll", then: "select" },
    { order: "the selection answered first", first: "select", then: "poll" },
  ] as const)("a poll the station took before the operator's click keeps the clicked vehicle: $order", async ({ first, then }) => {
    const { s, bridge, release } = station(A);
    const container = await openPage(bridge);
    expect(shown(container, s)).toEqual({ active: [A], panel: A, station: A });
    s.holdPolls = true;
    s.holdSelects = true;
    // The shell's poll goes out and the station answers it with A still selected ...
    const poll = shellStore.getState().refreshTessnetSnapshot();
    // ... then the operator clicks B's card; the station takes it, its answer still on the way.
    await act(async () => container.querySelector<HTMLElement>(`.gcs-card[data-card="${B}"] .gcs-card__select`)!.click());
    expect(shown(container, s)).toEqual({ active: [B], panel: B, station: B });
    await release(first);
    expect(shown(container, s), `after the ${first}`).toEqual({ active: [B], panel: B, station: B });
    await release(then);
    await act(async () => void (await poll));
    expect(shown(container, s), `after the ${then}`).toEqual({ active: [B], panel: B, station: B });
    s.holdPolls = false;
    await act(async () => void (await shellStore.getState().refreshTessnetSnapshot()));
    expect(shown(container, s)).toEqual({ active: [B], panel: B, station: B });
    expect(s.selects).toEqual([B]);
  });
});
