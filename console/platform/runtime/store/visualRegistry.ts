// Live visual samples: the newest sample per stream and vehicle. The registry sits beside the
// store with subscribers of its own, because samples arrive far more often than anything else
// changes and only the 3-D scene reads them; `liveVisualSamples` in the store is the slower copy.

import type { TessnetVisualSampleEvent } from "../../bridge/records";
import { connectionEvidence, registryLinkState } from "./connectionEvidence";
import type { MonitorSnapshot, TessnetConnectionSnapshot, TessnetVehicleSnapshot, VisualSampleView } from "./snapshotTypes";
import type { LiveVisualSamples, ShellData } from "./types";

export type RegistryLinkState = "active" | "interrupted" | "disconnected" | "unknown";

export interface RegistryEntry {
  connectionId: string;
  sessionEpoch: string;
  linkState: RegistryLinkState;
  samples: Record<string, VisualSampleView>;
  sampleList: VisualSampleView[];
}

const EMPTY_LIST: VisualSampleView[] = [];

const seq = (sample: VisualSampleView | undefined): number => (sample && typeof sample.sequence === "number" ? sample.sequence : -Infinity);

export function isVisualSample(value: unknown): value is VisualSampleView {
  return typeof value === "object" && value !== null && typeof (value as VisualSampleView).streamUid === "string" && (value as VisualSampleView).streamUid !== "";
}

// The streams a vehicle owns on its connection; null means every stream of the connection.
export function vehicleStreams(connection: TessnetConnectionSnapshot | undefined, vehicle: TessnetVehicleSnapshot, snapshot: MonitorSnapshot): Set<string> | null {
  const topics = connection?.topicList?.topics;
  if (!Array.isArray(topics)) return (snapshot.vehicles ?? []).length === 1 ? null : new Set();
  const out = new Set<string>();
  for (const topic of topics) {
    if (topic.visualRole && topic.ownerEntityUid === vehicle.descriptor.entityUid && typeof topic.streamUid === "string") out.add(topic.streamUid);
  }
  return out;
}

// Streams the connection still knows: its samples and the visual topics of its list.
export function knownStreams(connection: TessnetConnectionSnapshot | undefined): Set<string> | null {
  const samples = Array.isArray(connection?.visualSamples) ? connection.visualSamples : [];
  const topics = Array.isArray(connection?.topicList?.topics) ? connection.topicList.topics : [];
  if (!samples.length && !topics.length) return null;
  const out = new Set<string>();
  for (const sample of samples) if (isVisualSample(sample)) out.add(sample.streamUid);
  for (const topic of topics) if (topic.visualRole && typeof topic.streamUid === "string") out.add(topic.streamUid);
  return out;
}

function sessionEpochOf(snapshot: MonitorSnapshot, connection: TessnetConnectionSnapshot | undefined): string {
  if (!(snapshot.connections ?? []).length) return "legacy";
  const id = connection?.sessionId;
  return typeof id === "number" && id > 0 ? String(id) : "unknown";
}

export class VisualSampleRegistry {
  private readonly entries = new Map<string, RegistryEntry>();
  private readonly listeners = new Map<string, Set<() => void>>();

  entry(vehicleKey: string): RegistryEntry | undefined {
    return this.entries.get(vehicleKey);
  }

  sampleList(vehicleKey: string): VisualSampleView[] {
    return this.entries.get(vehicleKey)?.sampleList ?? EMPTY_LIST;
  }

  vehicleKeys(): string[] {
    return [...this.entries.keys()];
  }

  subscribe(vehicleKey: string, listener: () => void): () => void {
    const set = this.listeners.get(vehicleKey) ?? new Set();
    set.add(listener);
    this.listeners.set(vehicleKey, set);
    return () => {
      set.delete(listener);
      if (!set.size) this.listeners.delete(vehicleKey);
    };
  }

  reset(): void {
    const keys = [...this.entries.keys()];
    this.entries.clear();
    keys.forEach((key) => this.notify(key));
  }

  private notify(vehicleKey: string): void {
    for (const listener of [...(this.listeners.get(vehicleKey) ?? [])]) {
      try {
        listener();
      } catch {
        // one failing subscriber must not starve the others
      }
    }
  }

  applySample(event: TessnetVisualSampleEvent): boolean {
    const sample = event.sample as unknown;
    if (!isVisualSample(sample) || typeof event.vehicleKey !== "string" || !event.vehicleKey) return false;
    const epoch = typeof event.sessionId === "number" ? String(event.sessionId) : null;
    let entry = this.entries.get(event.vehicleKey);
    if (entry) {
      if (entry.linkState === "interrupted" || entry.linkState === "disconnected") return false;
      if (entry.connectionId === event.connectionId && epoch !== null && entry.sessionEpoch !== "unknown" && entry.sessionEpoch !== "legacy" && entry.sessionEpoch !== epoch) return false;
    } else {
      entry = { connectionId: event.connectionId, sessionEpoch: epoch ?? "unknown", linkState: "unknown", samples: {}, sampleList: EMPTY_LIST };
      this.entries.set(event.vehicleKey, entry);
    }
    if (seq(sample) <= seq(entry.samples[sample.streamUid])) return false;
    const samples = { ...entry.samples, [sample.streamUid]: sample };
    this.entries.set(event.vehicleKey, { ...entry, samples, sampleList: Object.values(samples) });
    this.notify(event.vehicleKey);
    return true;
  }

  applySnapshot(snapshot: MonitorSnapshot, nowMs: number): void {
    const connections = snapshot.connections ?? [];
    const byId = new Map(connections.map((c) => [c.connectionId, c]));
    const keep = new Set<string>();
    for (const vehicle of snapshot.vehicles ?? []) {
      const d = vehicle.descriptor;
      if (d.attached !== true) continue;
      const connection = byId.get(d.connectionId);
      let link: RegistryLinkState;
      if (!connections.length) {
        if (snapshot.peerReady !== true) continue;
        link = "active";
      } else {
        const evidence = connectionEvidence(connection, nowMs);
        if (!evidence.retainsScene) continue;
        link = registryLinkState(evidence);
      }
      keep.add(d.vehicleKey);
      const epoch = sessionEpochOf(snapshot, connection);
      const before = this.entries.get(d.vehicleKey);
      const fresh = !before || before.sessionEpoch !== epoch || before.connectionId !== d.connectionId;
      let samples: Record<string, VisualSampleView> = fresh ? {} : before.samples;
      const scope = vehicleStreams(connection, vehicle, snapshot);
      const hasNeither = !connection?.topicList && !(connection?.visualSamples ?? []).length;
      if (link !== "interrupted" && !hasNeither && scope !== null) {
        const kept = Object.fromEntries(Object.entries(samples).filter(([uid]) => scope.has(uid)));
        if (Object.keys(kept).length !== Object.keys(samples).length) samples = kept;
      }
      if (link === "active") {
        for (const sample of connection?.visualSamples ?? []) {
          if (!isVisualSample(sample) || (scope !== null && !scope.has(sample.streamUid))) continue;
          if (seq(sample) > seq(samples[sample.streamUid])) samples = { ...samples, [sample.streamUid]: sample };
        }
      }
      const streamsChanged = !before || Object.keys(before.samples).join("\u0000") !== Object.keys(samples).join("\u0000");
      const changed = fresh || before.linkState !== link || samples !== before.samples;
      if (!changed) continue;
      this.entries.set(d.vehicleKey, {
        connectionId: d.connectionId,
        sessionEpoch: epoch,
        linkState: link,
        samples,
        sampleList: samples === before?.samples ? before.sampleList : Object.values(samples),
      });
      if (fresh || before.linkState !== link || streamsChanged) this.notify(d.vehicleKey);
    }
    for (const key of [...this.entries.keys()]) {
      if (keep.has(key)) continue;
      this.entries.delete(key);
      this.notify(key);
    }
  }
}

export const liveVisualSampleRegistry = new VisualSampleRegistry();

// `liveVisualSamples` takes a streamed sample only for a known, attached vehicle on the
// named connection while that connection gives real-time evidence.
export function foldVisualSample(state: ShellData, event: TessnetVisualSampleEvent, nowMs: number): Partial<ShellData> | null {
  const sample = event.sample as unknown;
  if (!isVisualSample(sample)) return null;
  const monitor = state.tessnetMonitor;
  const vehicle = monitor.vehiclesById[event.vehicleKey];
  if (!vehicle || vehicle.descriptor.connectionId !== event.connectionId || vehicle.descriptor.attached !== true) return null;
  const snapshot = monitor.snapshot;
  const realtime = snapshot && (snapshot.connections ?? []).length
    ? connectionEvidence(monitor.connectionsById[event.connectionId], nowMs).allowsRealtime
    : snapshot?.peerReady === true;
  if (!realtime) return null;
  const sessionId = monitor.connectionsById[event.connectionId]?.sessionId;
  if (typeof event.sessionId === "number" && typeof sessionId === "number" && event.sessionId !== sessionId) return null;
  const held = state.liveVisualSamples[event.vehicleKey] ?? {};
  if (seq(sample) <= seq(held[sample.streamUid])) return null;
  return { liveVisualSamples: { ...state.liveVisualSamples, [event.vehicleKey]: { ...held, [sample.streamUid]: sample } } };
}

// The store's copy after a snapshot intake.
export function intakeLiveVisualSamples(previous: LiveVisualSamples, previousSnapshot: MonitorSnapshot | null, snapshot: MonitorSnapshot, connectionsById: Record<string, TessnetConnectionSnapshot>, nowMs: number): LiveVisualSamples {
  const oldSessions = new Map((previousSnapshot?.connections ?? []).map((c) => [c.connectionId, c.sessionId]));
  const noConnections = !(snapshot.connections ?? []).length;
  let out: LiveVisualSamples = previous;
  const put = (key: string, value: Record<string, VisualSampleView> | undefined) => {
    if (out[key] === value) return;
    if (out === previous) out = { ...previous };
    if (value === undefined) delete out[key];
    else out[key] = value;
  };
  const vehicles = new Map((snapshot.vehicles ?? []).map((v) => [v.descriptor.vehicleKey, v]));
  for (const key of Object.keys(previous)) {
    const vehicle = vehicles.get(key);
    const connection = vehicle ? connectionsById[vehicle.descriptor.connectionId] : undefined;
    if (vehicle && connection && oldSessions.has(connection.connectionId) && oldSessions.get(connection.connectionId) !== connection.sessionId) put(key, undefined);
  }
  for (const vehicle of vehicles.values()) {
    const key = vehicle.descriptor.vehicleKey;
    const connection = connectionsById[vehicle.descriptor.connectionId];
    const evidence = connectionEvidence(connection, nowMs);
    const retains = noConnections ? snapshot.peerReady === true : evidence.retainsScene;
    if (vehicle.descriptor.attached !== true || !retains) {
      put(key, undefined);
      continue;
    }
    let streams = out[key];
    const realtime = noConnections ? snapshot.peerReady === true : evidence.allowsRealtime;
    if (realtime) {
      const scope = vehicleStreams(connection, vehicle, snapshot);
      for (const sample of connection?.visualSamples ?? []) {
        if (!isVisualSample(sample) || (scope !== null && !scope.has(sample.streamUid))) continue;
        if (seq(sample) > seq(streams?.[sample.streamUid])) streams = { ...(streams ?? {}), [sample.streamUid]: sample };
      }
    }
    const known = knownStreams(connection);
    if (streams && known) {
      const kept = Object.entries(streams).filter(([uid]) => known.has(uid));
      if (kept.length !== Object.keys(streams).length) streams = Object.fromEntries(kept);
    }
    put(key, streams);
  }
  for (const key of Object.keys(out)) if (!vehicles.has(key)) put(key, undefined);
  return out;
}
