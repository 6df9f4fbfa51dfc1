// The discover view's ticks as the session's selected candidates, and a connect run that is
// cancelled or loses its session on the way, on recorded snapshots of the real program.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import { setDesktopBridge } from "../../platform/bridge/desktopBridge";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import type { JsonObject, TessnetMonitorSnapshot } from "../../platform/bridge/records";
import { MANUAL_CANDIDATE, type DiscoveryCandidate } from "../../platform/runtime/connections/candidates";
import { effectivePicks, pickKey, togglePick, type Pick } from "../../components/workspaces/connections/picks";
import { connectCancelledText, connectInterrupted } from "../../platform/runtime/connections/monitorWaits";
import { disconnectTessnetConnection, setMonitorClock, startTessnetDiscovery } from "../../platform/runtime/store/connectionsOps";
import { closeConnectionManager, connectSelectedEntities, openAddConnection, releaseOccupiedVehicles, removeConnectedDrone, toggleConnectionCandidate } from "../../platform/runtime/store/connectionManager";
import { newConnectionSession, type ConnectionSession } from "../../platform/runtime/store/connectionsSession";
import { initialShellData } from "../../platform/runtime/store/initialState";
import { shellStore } from "../../platform/runtime/store/shellStore";
import type { MonitorSnapshot } from "../../platform/runtime/store/types";
import { firstVehicle, recorded, recordedNow } from "./storeRecords";

const KEY = firstVehicle(recorded("attached")).descriptor.vehicleKey;
const CONNECTION = firstVehicle(recorded("attached")).descriptor.connectionId;
const PORT = Number(recorded("attached").connections?.[0]?.remoteTcpPort);
const ADDRESS = { ip: "127.0.0.1", port: PORT };

const SIM: DiscoveryCandidate = { id: CONNECTION, title: "Simulated UAV 1", kind: "UAV", source: "tessnet", ip: "127.0.0.1", udpPort: 9697, tcpPort: PORT, status: "discovered", endpointId: "BROWSER1", lastSeenMs: 1, stale: false };
const pick = (candidateId: string, entityUid: string): Pick => ({ candidateId, deviceId: candidateId, address: ADDRESS, entityUid, label: entityUid });

const session = () => shellStore.getState().connectionSession as unknown as ConnectionSession | null;

describe("ticks and the session's selected candidates", () => {
  interface Case {
    name: string;
    held: Pick[];
    selected: string[];
    toggle: Pick;
    picks: string[];
    flip: string | null;
  }
  const cases: Case[] = [
    { name: "the first tick of a group selects its candidate", held: [], selected: [], toggle: pick("a", "uav-1"), picks: ["a/uav-1"], flip: "a" },
    { name: "a second tick of the same group keeps it selected", held: [pick("a", "uav-1")], selected: ["a"], toggle: pick("a", "uav-2"), picks: ["a/uav-1", "a/uav-2"], flip: null },
    { name: "untick one of two keeps the group selected", held: [pick("a", "uav-1"), pick("a", "uav-2")], selected: ["a"], toggle: pick("a", "uav-1"), picks: ["a/uav-2"], flip: null },
    { name: "the last untick of a group deselects it", held: [pick("a", "uav-1"), pick("b", "uav-1")], selected: ["a", "b"], toggle: pick("a", "uav-1"), picks: ["b/uav-1"], flip: "a" },
    { name: "one entity id on two endpoints is two ticks", held: [pick("a", "uav-1")], selected: ["a"], toggle: pick("b", "uav-1"), picks: ["a/uav-1", "b/uav-1"], flip: "b" },
    { name: "ticks of a candidate that left the selection are forgotten", held: [pick("a", "uav-1"), pick("b", "uav-1")], selected: ["b"], toggle: pick("a", "uav-2"), picks: ["b/uav-1", "a/uav-2"], flip: "a" },
  ];
  it.each(cases)("$name", ({ held, selected, toggle, picks, flip }) => {
    const map = new Map(held.map((p) => [pickKey(p.candidateId, p.entityUid), p]));
    const next = togglePick(map, selected, toggle);
    expect([...next.picks.values()].map((p) => `${p.candidateId}/${p.entityUid}`)).toEqual(picks);
    expect(next.flip).toBe(flip);
  });

  it("the flips keep the session's selection, primary and draft in step with the ticks", () => {
    shellStore.setState(initialShellData());
    shellStore.setState({ connectionSession: { ...newConnectionSession(null), candidates: [MANUAL_CANDIDATE, SIM] } as unknown as JsonObject });
    let picks: Map<string, Pick> = new Map();
    const tick = (p: Pick) => {
      const next = togglePick(picks, session()?.selectedIds ?? [], p);
      picks = next.picks;
      if (next.flip) toggleConnectionCandidate(next.flip);
    };
    tick(pick(SIM.id, "uav-1"));
    tick(pick(SIM.id, "uav-2"));
    expect([session()?.selectedIds, session()?.primaryId, session()?.groupDraft]).toEqual([[SIM.id], SIM.id, [SIM.id]]);
    tick(pick(SIM.id, "uav-1"));
    tick(pick(SIM.id, "uav-2"));
    expect([session()?.selectedIds, session()?.primaryId, effectivePicks(picks, session()?.selectedIds ?? [])]).toEqual([[], "", []]);
  });
});

describe("a connect run that ends early", () => {
  const calls: string[] = [];
  // The attach answer decides what the run sees after attaching; `during` runs meanwhile.
  function begin(answer: (snapshot: MonitorSnapshot) => MonitorSnapshot, during: () => void = () => {}) {
    calls.length = 0;
    vi.setSystemTime(recordedNow(recorded("attached")));
    shellStore.setState(initialShellData());
    const fixture = createInPageFixture({ scenario: null });
    const reply = (name: string, snapshot: MonitorSnapshot) => {
      calls.push(name);
      return Promise.resolve(snapshot as unknown as TessnetMonitorSnapshot);
    };
    const bridge: DesktopBridge = {
      ...fixture,
      attachTessnetEntity: (key) => {
        during();
        return reply(`attach:${key}`, answer(recorded("attached")));
      },
      getTessnetMonitorSnapshot: () => reply("snapshot", recorded("attached")),
      disconnectTessnetConnection: (id) => reply(`disconnect:${id}`, recorded("disconnected")),
      connectTessnetDiscoveredDevice: (id) => reply(`device:${id}`, recorded("connected")),
    };
    setDesktopBridge(bridge);
    shellStore.getState().ingestTessnetSnapshot(recorded("connected"), false);
    shellStore.setState({
      sessionStage: "connection",
      connectionManagerOpen: true,
      connectionManagerView: "discover",
      connectionSession: { ...newConnectionSession(null), candidates: [MANUAL_CANDIDATE, SIM], selectedIds: [SIM.id], groupDraft: [SIM.id], primaryId: SIM.id } as unknown as JsonObject,
    });
  }
  const selection = [{ deviceId: SIM.id, address: ADDRESS, entityUid: "uav-1", label: "uav1" }];
  const withConnection = (patch: JsonObject | null) => (s: MonitorSnapshot): MonitorSnapshot =>
    ({ ...s, connections: patch === null ? [] : (s.connections ?? []).map((c) => ({ ...c, ...patch })) }) as MonitorSnapshot;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    setMonitorClock({ sleep: async () => {}, schedule: () => () => {} });
  });
  afterEach(() => {
    vi.useRealTimers();
    setDesktopBridge(createInPageFixture({ scenario: null }));
  });

  it.each([
    { name: "the connection leaves ACTIVE", answer: withConnection({ state: "INTERRUPTED" }), text: connectInterrupted("INTERRUPTED") },
    { name: "the connection comes back under another session", answer: withConnection({ sessionId: 2 }), text: connectInterrupted("ACTIVE") },
    { name: "the connection is gone", answer: withConnection(null), text: "连接会话已中断（DISCONNECTED），请重试连接。" },
  ])("$name: the run fails as interrupted and does not go live", async ({ answer, text }) => {
    begin(answer);
    const result = await connectSelectedEntities(selection);
    expect(result).toEqual({ failures: [], stopped: text, attached: [] });
    expect(calls).toEqual([`attach:${KEY}`]);
    expect([shellStore.getState().sessionStage, shellStore.getState().tessnetMonitor.busy]).toEqual(["connection", false]);
  });

  it("the operator disconnecting the endpoint meanwhile interrupts the run", async () => {
    begin((s) => s, () => void disconnectTessnetConnection(CONNECTION));
    const result = await connectSelectedEntities(selection);
    expect(result.stopped).toBe(connectInterrupted("DISCONNECTED"));
    expect(shellStore.getState().sessionStage).toBe("connection");
  });

  it("an abort before the run starts cancels it without a bridge call", async () => {
    begin((s) => s);
    const controller = new AbortController();
    controller.abort();
    expect(await connectSelectedEntities(selection, { signal: controller.signal })).toEqual({ failures: [], stopped: connectCancelledText(), attached: [] });
    expect(calls).toEqual([]);
  });

  it("closing the view while attaching cancels before the hand-over", async () => {
    const controller = new AbortController();
    begin((s) => s, () => controller.abort());
    const result = await connectSelectedEntities(selection, { signal: controller.signal });
    expect(result.stopped).toBe(connectCancelledText());
    expect([shellStore.getState().sessionStage, shellStore.getState().connectedDroneIds]).toEqual(["connection", [KEY]]);
  });

  it("a run that keeps its session goes live", async () => {
    begin((s) => s);
    const result = await connectSelectedEntities(selection, { signal: new AbortController().signal });
    expect(result).toEqual({ failures: [], stopped: null, attached: [KEY] });
    expect([shellStore.getState().sessionStage, shellStore.getState().connectedDroneIds, shellStore.getState().connectionManagerOpen]).toEqual(["live", [KEY], false]);
  });

  it("a run for a dialog that still waits goes live and leaves the manager on discovery", async () => {
    begin((s) => s);
    const result = await connectSelectedEntities(selection, { keepManagerOpen: true });
    expect(result).toEqual({ failures: [], stopped: null, attached: [KEY] });
    const s = shellStore.getState();
    expect([s.sessionStage, s.connectedDroneIds, s.connectionManagerOpen, s.connectionManagerView]).toEqual(["live", [KEY], true, "discover"]);

    // Giving up an occupied vehicle closes its card, the endpoint's session with its last card,
    // and returns to the connection stage while discovery stays open.
    await releaseOccupiedVehicles(result.attached);
    const after = shellStore.getState();
    expect(calls).toContain(`disconnect:${CONNECTION}`);
    expect([after.sessionStage, after.connectedDroneIds, after.connectionManagerOpen, after.connectionManagerView]).toEqual(["connection", [], true, "discover"]);
  });
});

describe("the connection stage", () => {
  it.each([
    { name: "discovery without an open card is the connection stage", cards: [] as string[], stage: "live" as const, opened: "connection", closed: "live" },
    { name: "discovery over open cards keeps the workbench", cards: ["uav-1"], stage: "live" as const, opened: "live", closed: "live" },
    { name: "the maintenance stage is left alone", cards: [] as string[], stage: "maintenance" as const, opened: "maintenance", closed: "maintenance" },
  ])("$name", ({ cards, stage, opened, closed }) => {
    setDesktopBridge(createInPageFixture({ scenario: null }));
    shellStore.setState({ ...initialShellData(), connectedDroneIds: cards, sessionStage: stage });
    openAddConnection();
    expect([shellStore.getState().sessionStage, shellStore.getState().connectionManagerView, session() !== null]).toEqual([opened, "discover", true]);
    closeConnectionManager();
    expect([shellStore.getState().sessionStage, session()]).toEqual([closed, null]);
  });
});

describe("retiring one of two live connections", () => {
  afterEach(() => {
    vi.useRealTimers();
    setDesktopBridge(createInPageFixture({ scenario: null }));
  });

  // A second endpoint that lists no vehicles must not keep the retired endpoint's vehicles alive.
  it.each([
    { name: "disconnect", retire: () => disconnectTessnetConnection(CONNECTION) },
    { name: "closing the last card of the endpoint after it was lost", retire: () => removeConnectedDrone(KEY), lost: true },
  ])("$name: the retired endpoint's vehicles stay gone on every later poll", async ({ retire, lost }) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(recordedNow(recorded("attached")));
    setMonitorClock({ sleep: async () => {}, schedule: () => () => {} });
    const attached = recorded("attached");
    const first = attached.connections![0];
    const other = { ...first, connectionId: "other-endpoint", endpointUid: "OTHER1", remoteTcpPort: PORT + 1, attachedVehicleKeys: [] };
    const both = { ...attached, connections: [lost ? { ...first, state: "LOST" } : first, other] } as MonitorSnapshot;
    const afterwards = { ...attached, connections: [other], vehicles: [], selectedVehicleKey: null } as unknown as MonitorSnapshot;
    const poll = () => Promise.resolve(afterwards as unknown as TessnetMonitorSnapshot);
    setDesktopBridge({ ...createInPageFixture({ scenario: null }), disconnectTessnetConnection: poll, getTessnetMonitorSnapshot: poll });
    shellStore.setState({ ...initialShellData(), connectedDroneIds: [KEY], selectedDroneId: KEY, sessionStage: "live" });
    shellStore.getState().ingestTessnetSnapshot(both, false);
    await retire();
    const keys = () => (shellStore.getState().tessnetMonitor.snapshot?.vehicles ?? []).map((v) => v.descriptor.vehicleKey);
    expect(keys()).toEqual([]);
    for (let i = 0; i < 3; i += 1) {
      shellStore.getState().ingestTessnetSnapshot(afterwards, false);
      expect(keys()).toEqual([]);
    }
  });
});

describe("a discovery scan that fails", () => {
  afterEach(() => setDesktopBridge(createInPageFixture({ scenario: null })));

  it.each([
    { name: "the bridge throws", scan: () => Promise.reject(new Error("socket closed")) },
    { name: "the snapshot carries the error", scan: () => Promise.resolve({ ...recorded("connected"), lastError: "discovery failed" } as unknown as TessnetMonitorSnapshot) },
  ])("$name: the session says so until a scan succeeds", async ({ scan }) => {
    shellStore.setState(initialShellData());
    shellStore.setState({ connectionSession: newConnectionSession(null) as unknown as JsonObject });
    setDesktopBridge({ ...createInPageFixture({ scenario: null }), startTessnetDiscovery: scan });
    expect(await startTessnetDiscovery(true)).toBe(false);
    expect([session()?.scanState, session()?.scanFailed]).toEqual(["complete", true]);
    setDesktopBridge({ ...createInPageFixture({ scenario: null }), startTessnetDiscovery: () => Promise.resolve({ ...recorded("connected"), lastError: null } as unknown as TessnetMonitorSnapshot) });
    expect(await startTessnetDiscovery(true)).toBe(true);
    expect(session()?.scanFailed).toBe(false);
  });
});
