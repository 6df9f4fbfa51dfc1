// The hand-over from discovery to the workbench on recorded snapshots of the real program:
// which subjects it opens cards for (attached vehicles, else template cards for the chosen
// candidates), what it dials first, and how a template card gives way to the real vehicle.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import { setDesktopBridge } from "../../platform/bridge/desktopBridge";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import type { JsonObject, TessnetMonitorSnapshot } from "../../platform/bridge/records";
import { MANUAL_CANDIDATE, type DiscoveryCandidate } from "../../platform/runtime/connections/candidates";
import type { WaitClock } from "../../platform/runtime/connections/monitorWaits";
import { attachTessnetEntity, connectTessnetEndpoint, setMonitorClock } from "../../platform/runtime/store/connectionsOps";
import { connectSelectedDevices } from "../../platform/runtime/store/connectionManager";
import { newConnectionSession, type ConnectionSession } from "../../platform/runtime/store/connectionsSession";
import { initialShellData, TEMPLATE_CARDS } from "../../platform/runtime/store/initialState";
import { shellStore } from "../../platform/runtime/store/shellStore";
import type { OperationMode } from "../../platform/runtime/store/types";
import { bootstrapShell, resetShellBootstrap } from "../../platform/runtime/shellBootstrap";
import { firstVehicle, recorded, recordedNow, type RecordName } from "./storeRecords";

const KEY = firstVehicle(recorded("attached")).descriptor.vehicleKey;
const CONNECTION = firstVehicle(recorded("attached")).descriptor.connectionId;
const PORT = Number(recorded("attached").connections?.[0]?.remoteTcpPort);

// Waits end at once: the recorded snapshots answer every look.
const instant: WaitClock = { sleep: async () => {}, schedule: () => () => {} };

function candidate(id: string, title: string, extra: Partial<DiscoveryCandidate> = {}): DiscoveryCandidate {
  return { id, title, kind: "UAV", source: "tessnet", ip: "127.0.0.1", udpPort: 9697, tcpPort: PORT, status: "discovered", endpointId: `ep-${id}`, lastSeenMs: 1, stale: false, ...extra };
}
// The recorded endpoint, found by discovery.
const SIMULATED = candidate("dev-sim", "Simulated UAV 1", { endpointId: "BROWSER1" });
const ROVER = candidate("dev-rover", "Rover 2", { kind: "UGV", ip: "", tcpPort: 0 });

// A bridge that answers the monitor calls with recorded snapshots and notes each call.
function recordedBridge(answers: Partial<Record<"start" | "stop" | "connect" | "device" | "features" | "snapshot" | "attach", RecordName>> = {}) {
  const calls: string[] = [];
  const fixture = createInPageFixture({ scenario: null });
  const answer = (name: string, record: RecordName | undefined): Promise<TessnetMonitorSnapshot> => {
    calls.push(name);
    return record ? Promise.resolve(recorded(record) as unknown as TessnetMonitorSnapshot) : Promise.reject(new Error(`no recorded answer for ${name}`));
  };
  const bridge: DesktopBridge = {
    ...fixture,
    startTessnetMonitor: () => answer("start", answers.start),
    stopTessnetMonitor: () => answer("stop", answers.stop),
    connectTessnetMonitor: () => answer("connect", answers.connect),
    connectTessnetDiscoveredDevice: (id) => answer(`device:${id}`, answers.device),
    requestTessnetFeatureList: (id) => answer(`features:${id}`, answers.features),
    getTessnetMonitorSnapshot: () => answer("snapshot", answers.snapshot),
    attachTessnetEntity: (key) => answer(`attach:${key}`, answers.attach),
  };
  return { bridge, calls };
}

function begin(start: RecordName, chosen: DiscoveryCandidate[], bridge: DesktopBridge = recordedBridge().bridge) {
  const snapshot = recorded(start);
  vi.setSystemTime(recordedNow(recorded("attached")));
  shellStore.setState(initialShellData());
  setDesktopBridge(bridge);
  shellStore.getState().ingestTessnetSnapshot(snapshot, false);
  const session: ConnectionSession = { ...newConnectionSession(null), candidates: [MANUAL_CANDIDATE, ...chosen.filter((c) => c !== MANUAL_CANDIDATE)] };
  const ids = chosen.map((c) => c.id);
  shellStore.setState({
    sessionStage: "connection",
    connectionManagerOpen: true,
    connectionManagerView: "discover",
    connectionSession: { ...session, selectedIds: ids, groupDraft: ids, primaryId: ids[0] ?? "" } as unknown as JsonObject,
  });
}

const state = () => shellStore.getState();
const attempts = () => (state().connectionSession as unknown as ConnectionSession | null)?.connectionAttempts;
const openCards = () => state().connectedDroneIds.map((id) => state().fleet.find((c) => c.id === id));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  setMonitorClock(instant);
});
afterEach(() => {
  vi.useRealTimers();
  setDesktopBridge(createInPageFixture({ scenario: null }));
});

describe("the hand-over's subjects", () => {
  interface Case {
    name: string;
    start: RecordName;
    chosen: DiscoveryCandidate[];
    cards: { id: string; title: string; kind: "UAV" | "UGV"; template: boolean }[];
    mode: OperationMode;
  }
  const cases: Case[] = [
    {
      name: "an attached vehicle is the subject, whatever was chosen",
      start: "attached",
      chosen: [SIMULATED, ROVER],
      cards: [{ id: KEY, title: "Simulated UAV 1", kind: "UAV", template: false }],
      mode: "single-uav",
    },
    {
      name: "with nothing attached each chosen candidate gets a template card under its title",
      start: "connected",
      chosen: [SIMULATED, ROVER],
      cards: [
        { id: "Simulated UAV 1", title: "Simulated UAV 1", kind: "UAV", template: true },
        { id: "Rover 2", title: "Rover 2", kind: "UGV", template: true },
      ],
      mode: "multi-uav",
    },
    {
      name: "template cards of UGVs only make a UGV session",
      start: "connected",
      chosen: [ROVER],
      cards: [{ id: "Rover 2", title: "Rover 2", kind: "UGV", template: true }],
      mode: "ugv",
    },
    {
      name: "the manual entry with a peer already ready",
      start: "connected",
      chosen: [MANUAL_CANDIDATE],
      cards: [{ id: "手动输入", title: "手动输入", kind: "UAV", template: true }],
      mode: "single-uav",
    },
    {
      name: "a candidate without a title is keyed by its id, and two of one title share a card",
      start: "connected",
      chosen: [candidate("dev-blank", "  ", { ip: "" }), candidate("dev-a", "Twin", { ip: "" }), candidate("dev-b", "Twin", { ip: "" })],
      cards: [
        { id: "dev-blank", title: "dev-blank", kind: "UAV", template: true },
        { id: "Twin", title: "Twin", kind: "UAV", template: true },
      ],
      mode: "multi-uav",
    },
  ];
  it.each(cases)("$name", async (c) => {
    const { bridge, calls } = recordedBridge();
    begin(c.start, c.chosen, bridge);
    const camera = state().sceneCameraState;
    shellStore.setState({ sceneCameraState: { ...camera, preset: "top", distance: 40, orthographicZoom: 80, target: { x: 3, y: 4, z: 0 } } });
    shellStore.setState({ activeSceneSelection: { kind: "drone", id: "x", title: "x", position: null, detail: null } });
    await connectSelectedDevices();
    // Every chosen device here is connected already or has no address: nothing is dialled.
    expect(calls).toEqual([]);
    expect(openCards().map((card) => card && { id: card.id, title: card.title, kind: card.kind, template: card.template })).toEqual(c.cards);
    expect(state().sessionStage).toBe("live");
    expect(state().operationMode).toBe(c.mode);
    expect(state().selectedDroneId).toBe(c.cards[0].id);
    expect(state().readinessGate?.subjects).toEqual(c.cards.map((x) => x.id));
    expect(state().connectionManagerView).toBe("manage");
    expect(attempts()).toBe(1);
    expect(state().activeSceneSelection.kind).toBe("none");
    expect(state().sceneCameraState).toMatchObject({ preset: "iso", projection: "perspective", orthographicZoom: 36, target: { x: 0, y: 0, z: 0 }, distance: 5 });
    for (const card of openCards().filter((x) => x?.template)) {
      // A template card shows nothing of a vehicle until one takes it over.
      expect(card?.spatial).toEqual(TEMPLATE_CARDS[0].spatial);
      expect(card?.telemetry.battery).toBeNull();
      expect(card?.videoChannels).toEqual([{ id: `${card?.id}:main`, title: "main" }]);
    }
  });

  it("with nothing attached and nothing chosen only the attempt is counted", async () => {
    begin("connected", []);
    await connectSelectedDevices({ preserveConnectionManagerView: true });
    expect([state().sessionStage, state().connectedDroneIds, state().operationMode, state().connectionManagerView, attempts()]).toEqual(["connection", [], null, "discover", 1]);
  });

  it("a UGV template subject blocks the gate until a vehicle answers for it", async () => {
    begin("connected", [ROVER]);
    await connectSelectedDevices();
    expect(state().readinessGate?.allRequiredPassed).toBe(false);
  });
});

describe("what the hand-over dials first", () => {
  it("a chosen device without a connection is connected, then its attached vehicle goes live", async () => {
    const { bridge, calls } = recordedBridge({ start: "disconnected", device: "attached" });
    begin("idle", [SIMULATED], bridge);
    await connectSelectedDevices();
    expect(calls).toEqual(["start", "device:dev-sim"]);
    expect([state().sessionStage, state().connectedDroneIds, openCards()[0]?.template]).toEqual(["live", [KEY], false]);
  });

  it("the manual entry without a ready peer starts the monitor, connects and reads the feature list", async () => {
    const { bridge, calls } = recordedBridge({ start: "disconnected", connect: "connected", features: "connected" });
    begin("idle", [MANUAL_CANDIDATE], bridge);
    // The operator's configuration is the one the monitor runs: no restart is needed.
    shellStore.getState().setTessnetMonitorConfig(recorded("connected").config as never);
    await connectSelectedDevices();
    expect(calls).toEqual(["start", "connect", `features:${CONNECTION}`]);
    expect([state().sessionStage, state().connectedDroneIds]).toEqual(["live", ["手动输入"]]);
  });

  it("an earlier operation's error does not stop the manual entry on a started monitor", async () => {
    const { bridge, calls } = recordedBridge({ connect: "connected", features: "connected" });
    begin("disconnected", [MANUAL_CANDIDATE], bridge);
    shellStore.getState().setTessnetMonitorConfig(recorded("connected").config as unknown as JsonObject);
    shellStore.setState({ tessnetMonitor: { ...state().tessnetMonitor, error: "an earlier failure" } });
    await connectSelectedDevices();
    expect(calls).toEqual(["connect", `features:${CONNECTION}`]);
    expect(state().connectedDroneIds).toEqual(["手动输入"]);
  });

  it("a monitor running another configuration than the operator's is restarted before connecting", async () => {
    const { bridge, calls } = recordedBridge({ stop: "idle", start: "disconnected", connect: "connected", features: "connected" });
    begin("disconnected", [MANUAL_CANDIDATE], bridge);
    shellStore.getState().setTessnetMonitorConfig({ ...(recorded("connected").config as unknown as JsonObject), udpTargetPort: 9697 });
    await connectSelectedDevices();
    expect(calls).toEqual(["stop", "start", "connect", `features:${CONNECTION}`]);
  });

  it.each([
    { name: "a discovered device that cannot be connected", chosen: [SIMULATED], answers: { start: "disconnected" as const }, calls: ["start", "device:dev-sim"], text: "no recorded answer for device:dev-sim" },
    { name: "a monitor that does not start for the manual entry", chosen: [MANUAL_CANDIDATE], answers: {}, calls: ["start"], text: "no recorded answer for start" },
    { name: "a manual connection that fails", chosen: [MANUAL_CANDIDATE], answers: { start: "disconnected" as const }, calls: ["start", "connect"], text: "no recorded answer for connect" },
  ])("$name with nothing attached stays in discovery and gives the failure", async ({ chosen, answers, calls: want, text }) => {
    const { bridge, calls } = recordedBridge(answers);
    begin("idle", chosen, bridge);
    shellStore.getState().setTessnetMonitorConfig(recorded("connected").config as unknown as JsonObject);
    await expect(connectSelectedDevices()).rejects.toThrow(text);
    expect(calls).toEqual(want);
    expect([state().sessionStage, state().connectedDroneIds, attempts()]).toEqual(["connection", [], 1]);
  });

  it("in the single-UAV demo nothing is dialled", async () => {
    const { bridge, calls } = recordedBridge();
    begin("idle", [SIMULATED, MANUAL_CANDIDATE], bridge);
    shellStore.setState({ developerScenario: "single-uav-demo" });
    await connectSelectedDevices();
    expect(calls).toEqual([]);
    expect(state().connectedDroneIds).toEqual(["Simulated UAV 1", "手动输入"]);
  });

  it("connects at most four devices at a time", async () => {
    const base = recorded("connected");
    const devices = Array.from({ length: 6 }, (_, i) => candidate(`dev-${i}`, `UAV ${i}`, { ip: `127.0.0.${i + 2}`, tcpPort: 9696 }));
    let inFlight = 0;
    let most = 0;
    const releases: (() => void)[] = [];
    const dialled: string[] = [];
    const answered = (i: number): TessnetMonitorSnapshot =>
      ({
        ...base,
        config: { ...(base.config as unknown as JsonObject), remoteIp: `127.0.0.${i + 2}`, remoteTcpPort: 9696 },
        vehicles: [],
        connections: [{ ...base.connections![0], connectionId: `c-${i}`, endpointUid: `ep-dev-${i}`, remoteIp: `127.0.0.${i + 2}`, remoteTcpPort: 9696 }],
      }) as unknown as TessnetMonitorSnapshot;
    const bridge: DesktopBridge = {
      ...recordedBridge().bridge,
      connectTessnetDiscoveredDevice: (id) => {
        dialled.push(id);
        inFlight += 1;
        most = Math.max(most, inFlight);
        const i = Number(id.slice(4));
        return new Promise((resolve) =>
          releases.push(() => {
            inFlight -= 1;
            resolve(answered(i));
          }),
        );
      },
    };
    begin("connected", devices, bridge);
    const run = connectSelectedDevices();
    // Release the calls one by one, each once the next batch has had its turn to start.
    for (let released = 0; released < devices.length; released += 1) {
      await vi.waitFor(() => expect(releases.length).toBeGreaterThan(released));
      releases[released]();
    }
    await run;
    expect(most).toBe(4);
    expect(dialled.sort()).toEqual(devices.map((d) => d.id).sort());
  });
});

describe("a template card gives way to the real vehicle", () => {
  async function handedOver(chosen: DiscoveryCandidate[]) {
    begin("connected", chosen, recordedBridge({ attach: "attached" }).bridge);
    await connectSelectedDevices();
  }

  it.each([
    { name: "the vehicle named like the card takes it over", chosen: [SIMULATED], open: [KEY], gate: [KEY] },
    { name: "a template card no vehicle took over leaves", chosen: [ROVER], open: [KEY], gate: [] },
    { name: "of two, the named one is taken over and the other leaves", chosen: [ROVER, SIMULATED], open: [KEY], gate: [KEY] },
  ])("$name", async ({ chosen, open, gate }) => {
    await handedOver(chosen);
    await attachTessnetEntity(KEY);
    expect(state().connectedDroneIds).toEqual(open);
    expect(state().fleet.map((c) => [c.id, c.title, c.template])).toEqual([[KEY, "Simulated UAV 1", false]]);
    expect(state().selectedDroneId).toBe(KEY);
    expect(state().readinessGate?.subjects).toEqual(gate);
  });

  it("the manual card takes the peer's label while no vehicle is open", async () => {
    await handedOver([MANUAL_CANDIDATE]);
    shellStore.getState().ingestTessnetSnapshot(recorded("connected"), false);
    const peer = String(recorded("connected").connections?.[0]?.peerId);
    expect(state().connectedDroneIds).toEqual(["手动输入"]);
    expect(state().fleet.map((c) => [c.id, c.title])).toEqual([["手动输入", peer]]);
  });

  it.each([
    { name: "outside a developer scenario an empty snapshot closes the template cards", scenario: null, open: [] },
    { name: "in the single-UAV demo they stay", scenario: "single-uav-demo", open: ["Simulated UAV 1"] },
  ])("$name", async ({ scenario, open }) => {
    await handedOver([SIMULATED]);
    shellStore.setState({ developerScenario: scenario });
    shellStore.getState().ingestTessnetSnapshot(recorded("disconnected"), false);
    expect(state().connectedDroneIds).toEqual(open);
    expect(state().fleet.map((c) => c.id)).toEqual(open);
  });
});

describe("the in-page fixture in the store", () => {
  afterEach(() => resetShellBootstrap());
  it.each([
    ["single-uav-demo", "single-uav-demo"],
    [null, null],
  ] as const)("start-up names the developer scenario of a fixture in scenario %s", async (scenario, want) => {
    shellStore.setState(initialShellData());
    await bootstrapShell(createInPageFixture({ scenario }));
    expect(state().developerScenario).toBe(want);
  });

  it("the single-UAV demo starts live on its vehicle's own card", async () => {
    shellStore.setState(initialShellData());
    const bridge = createInPageFixture({ scenario: "single-uav-demo" });
    await bootstrapShell(bridge);
    const key = String((await bridge.getTessnetMonitorSnapshot()).selectedVehicleKey);
    expect([state().sessionStage, state().connectedDroneIds, state().fleet.map((c) => [c.id, c.template])]).toEqual(["live", [key], [[key, false]]]);
  });

  it("a vehicle the fixture attaches shows attached and gets its card", async () => {
    shellStore.setState(initialShellData());
    await bootstrapShell(createInPageFixture({ scenario: null }));
    await connectTessnetEndpoint({ remoteIp: "127.0.0.1", remoteTcpPort: 9696 });
    const key = String(state().tessnetMonitor.snapshot?.vehicles?.[0]?.descriptor.vehicleKey);
    expect(state().tessnetMonitor.vehiclesById[key]?.descriptor.attached).toBe(false);
    await attachTessnetEntity(key);
    expect(state().tessnetMonitor.vehiclesById[key]?.descriptor.attached).toBe(true);
    expect(state().fleet.map((c) => c.id)).toEqual([key]);
  });
});
