// The Data Monitor's rules without a page: which connection the page looks at, the streams
// it offers, how each one is received, how the catalog reads and sorts, and what an
// inspection asks the endpoint for. Snapshot records are read defensively: a peer or an
// older back end may leave any field out.

import type { JsonObject } from "../../../platform/bridge/records";
import { classifyVisualTopic } from "../../../platform/visual/visualTopicSubscriptions";

export type Texts = (key: string, values?: Record<string, unknown>) => string;

export const DM = "shell.diagnosticsWorkspace.topicMonitor";
export const STALE_AFTER_MS = 2500;
export const VISUAL_LIMITS = { maxRateHz: 10, maxPayloadBytes: 8 * 1024 * 1024 } as const;
export const PLAIN_LIMITS = { maxRateHz: 10, maxPayloadBytes: 65_536 } as const;

export interface TopicRecord {
  name: string;
  typeName: string;
  streamUid: string;
  schemaDigest: string;
  encoding: string;
  visualKind: string;
  visualRole: string;
  streamClass: string;
  metadata: Record<string, string>;
  publisherNodes: string[] | null;
  sourceSystem: string;
  ownerEntityUid: string;
}

export interface SubscriptionRecord {
  topicName: string;
  subscribed: boolean;
  pending: boolean;
  success: boolean;
  message: string;
  maxRateHz: number | null;
  maxPayloadBytes: number | null;
}

export interface TopicSampleRecord {
  topicName: string;
  typeName: string;
  streamUid: string;
  schemaDigest: string;
  receiveCount: number;
  receivedAtMs: number;
  dataSize: number;
  dataBase64: string;
  sequence: number | null;
  metadata: Record<string, string>;
}

export interface VisualSampleRecord {
  topicName: string;
  streamUid: string;
  visualKind: string;
  encoding: string;
  frameId: string;
  dataSize: number;
  sequence: number | null;
  receivedAtMs: number;
  receiveCount: number;
  metadata: Record<string, string>;
  // What the preview decodes, when the host sends it.
  dataBase64: string;
  dataTruncated: boolean;
  pointCount: number | null;
  width: number;
  height: number;
  rowStride: number;
  pixelFormat: string;
}

// ---- reading records -------------------------------------------------------------------

const isObject = (v: unknown): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const num = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const numOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const objects = (v: unknown): JsonObject[] => (Array.isArray(v) ? v.filter(isObject) : []);

function stringMap(v: unknown): Record<string, string> {
  if (!isObject(v)) return {};
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(v)) if (typeof value === "string") out[key] = value;
  return out;
}

export function readTopic(raw: JsonObject): TopicRecord {
  return {
    name: text(raw.name),
    typeName: text(raw.typeName),
    streamUid: text(raw.streamUid),
    schemaDigest: text(raw.schemaDigest),
    encoding: text(raw.encoding),
    visualKind: text(raw.visualKind),
    visualRole: text(raw.visualRole),
    streamClass: text(raw.streamClass),
    metadata: stringMap(raw.metadata),
    publisherNodes: Array.isArray(raw.publisherNodes) ? raw.publisherNodes.filter((n): n is string => typeof n === "string") : null,
    sourceSystem: text(raw.sourceSystem),
    ownerEntityUid: text(raw.ownerEntityUid),
  };
}

export function readSubscription(raw: JsonObject): SubscriptionRecord {
  return {
    topicName: text(raw.topicName),
    subscribed: raw.subscribed === true,
    pending: raw.pending === true,
    success: raw.success !== false,
    message: text(raw.message),
    maxRateHz: numOrNull(raw.maxRateHz),
    maxPayloadBytes: numOrNull(raw.maxPayloadBytes),
  };
}

export function readTopicSample(raw: JsonObject): TopicSampleRecord {
  return {
    topicName: text(raw.topicName),
    typeName: text(raw.typeName),
    streamUid: text(raw.streamUid),
    schemaDigest: text(raw.schemaDigest),
    receiveCount: num(raw.receiveCount),
    receivedAtMs: num(raw.receivedAtMs),
    dataSize: num(raw.dataSize),
    dataBase64: text(raw.dataBase64),
    sequence: numOrNull(raw.sequence),
    metadata: stringMap(raw.metadata),
  };
}

export function readVisualSample(raw: JsonObject): VisualSampleRecord {
  return {
    topicName: text(raw.topicName),
    streamUid: text(raw.streamUid),
    visualKind: text(raw.visualKind),
    encoding: text(raw.encoding),
    frameId: text(raw.frameId),
    dataSize: num(raw.dataSize),
    sequence: numOrNull(raw.sequence),
    receivedAtMs: num(raw.receivedAtMs),
    receiveCount: num(raw.receiveCount),
    metadata: stringMap(raw.metadata),
    dataBase64: text(raw.dataBase64),
    dataTruncated: raw.dataTruncated === true,
    pointCount: numOrNull(raw.pointCount),
    width: num(raw.width),
    height: num(raw.height),
    rowStride: num(raw.rowStride),
    pixelFormat: text(raw.pixelFormat),
  };
}

// ---- scope -----------------------------------------------------------------------------

export interface MonitorScope {
  key: string;
  connectionId: string | null;
  connected: boolean;
  topics: TopicRecord[] | null;
  subscriptions: SubscriptionRecord[];
  topicSamples: TopicSampleRecord[];
  visualSamples: VisualSampleRecord[];
}

const NO_SCOPE: Omit<MonitorScope, "key"> = { connectionId: null, connected: false, topics: null, subscriptions: [], topicSamples: [], visualSamples: [] };

function topicsOf(list: unknown): TopicRecord[] | null {
  if (!isObject(list) || !Array.isArray(list.topics)) return null;
  return objects(list.topics).map(readTopic).filter((t) => t.name !== "");
}

function fieldsOf(holder: JsonObject): Omit<MonitorScope, "key" | "connectionId" | "connected"> {
  return {
    topics: topicsOf(holder.topicList),
    subscriptions: objects(holder.topicSubscriptions).map(readSubscription),
    topicSamples: objects(holder.topicSamples).map(readTopicSample),
    visualSamples: objects(holder.visualSamples).map(readVisualSample),
  };
}

// The selected vehicle's connection; without a selection the first connection; a selection the
// snapshot does not know gives none. Without connections, the snapshot's own fields.
export function scopeOf(snapshot: JsonObject | null | undefined): MonitorScope {
  if (!snapshot) return { key: "\u0000\u0000", ...NO_SCOPE };
  const selected = text(snapshot.selectedVehicleKey);
  const connections = objects(snapshot.connections);
  if (!connections.length) {
    return {
      key: ["", text(snapshot.sessionId), selected].join("\u0000"),
      connectionId: null,
      connected: snapshot.peerReady === true,
      ...fieldsOf(snapshot),
    };
  }
  let connection: JsonObject | undefined;
  if (selected) {
    const vehicle = objects(snapshot.vehicles).find((v) => isObject(v.descriptor) && v.descriptor.vehicleKey === selected);
    const connectionId = vehicle && isObject(vehicle.descriptor) ? text(vehicle.descriptor.connectionId) : "";
    connection = connectionId ? connections.find((c) => text(c.connectionId) === connectionId) : undefined;
  } else {
    connection = connections[0];
  }
  if (!connection) return { key: ["", "", selected].join("\u0000"), ...NO_SCOPE };
  return {
    key: [text(connection.connectionId), text(connection.sessionId), selected].join("\u0000"),
    connectionId: text(connection.connectionId),
    connected: text(connection.state).toUpperCase() === "ACTIVE",
    ...fieldsOf(connection),
  };
}

// ---- stream class and limits -----------------------------------------------------------

// The scene's classification: a stream is visual by its class, or by having a visual kind.
export function isVisualStream(topic: TopicRecord): boolean {
  const cls = classifyVisualTopic(topic);
  return cls === "visual.map" || cls === "visual.scan" || cls === "visual.marker" || topic.visualKind !== "";
}

export function limitsFor(topic: TopicRecord): { maxRateHz: number; maxPayloadBytes: number } {
  return isVisualStream(topic) ? { ...VISUAL_LIMITS } : { ...PLAIN_LIMITS };
}

// ---- receive state ---------------------------------------------------------------------

export type ReceiveState = "offline" | "pending" | "rejected" | "idle" | "stale" | "receiving" | "waiting";

export interface TopicSamples {
  visual: VisualSampleRecord | null;
  topic: TopicSampleRecord | null;
}

export function samplesFor(topic: TopicRecord, scope: MonitorScope): TopicSamples {
  const visual = topic.streamUid ? scope.visualSamples.find((s) => s.streamUid === topic.streamUid) ?? null : null;
  if (visual || topic.visualKind || topic.visualRole) return { visual, topic: null };
  const plain =
    scope.topicSamples.find(
      (s) => s.topicName === topic.name && s.typeName === topic.typeName && (s.streamUid ? s.streamUid === topic.streamUid : s.schemaDigest === topic.schemaDigest),
    ) ?? null;
  return { visual: null, topic: plain };
}

export function subscriptionFor(topic: TopicRecord, scope: MonitorScope): SubscriptionRecord | null {
  return scope.subscriptions.find((s) => s.topicName === topic.name) ?? null;
}

export interface TopicRow {
  topic: TopicRecord;
  subscription: SubscriptionRecord | null;
  samples: TopicSamples;
  state: ReceiveState;
  subscribed: boolean;
  ageMs: number | null;
}

export function rowOf(topic: TopicRecord, scope: MonitorScope, nowMs: number, locallyPending = false): TopicRow {
  const subscription = subscriptionFor(topic, scope);
  const samples = samplesFor(topic, scope);
  const sample = samples.visual ?? samples.topic;
  const ageMs = sample ? Math.max(0, nowMs - sample.receivedAtMs) : null;
  const subscribed = subscription?.subscribed === true;
  let state: ReceiveState;
  if (!scope.connected) state = "offline";
  else if (locallyPending || subscription?.pending) state = "pending";
  else if (!subscription) state = "idle";
  else if (!subscription.success) state = "rejected";
  else if (!subscription.subscribed) state = "idle";
  else if (sample) state = (ageMs ?? 0) > STALE_AFTER_MS ? "stale" : "receiving";
  else state = "waiting";
  return { topic, subscription, samples, state, subscribed, ageMs };
}

// Active means the stream is wanted: a stop is offered instead of an inspection.
export const isActiveState = (state: ReceiveState): boolean => state === "receiving" || state === "stale" || state === "waiting";

// The count belongs to the running subscription: once a stream is stopped (or was never
// subscribed here) its last sample stays in the snapshot, and its old count beside "Not
// subscribed" would read as data still arriving.
export function receivedText(row: TopicRow): string {
  if (!row.subscribed) return "—";
  const sample = row.samples.visual ?? row.samples.topic;
  return sample ? String(sample.receiveCount) : "0";
}

export function ageText(row: TopicRow): string {
  return row.ageMs === null ? "—" : `${(row.ageMs / 1000).toFixed(1)} s`;
}

export function bridgeCounters(row: TopicRow): string[] {
  const sample = row.samples.visual ?? row.samples.topic;
  const merged = { ...row.topic.metadata, ...(sample?.metadata ?? {}) };
  return Object.entries(merged)
    .filter(([key, value]) => (key.startsWith("bridge.drop.") || key === "bridge.tf.latest_fallback") && /^\d+$/.test(value))
    .map(([key, value]) => `${key}: ${value}`);
}

// ---- catalog texts ---------------------------------------------------------------------

const UNKNOWN_TYPES = new Set(["", "unknown", "stream.sample", "dynamic.json"]);

export function typeText(topic: TopicRecord, t: Texts): string {
  return UNKNOWN_TYPES.has(topic.typeName) ? t(`${DM}.table.unknownType`) : topic.typeName;
}

export function publisherNames(topic: TopicRecord): string[] | null {
  if (topic.publisherNodes === null) return null;
  return [...new Set(topic.publisherNodes.map((n) => n.trim()).filter((n) => n !== ""))].sort();
}

export function publisherText(topic: TopicRecord, t: Texts): string {
  const names = publisherNames(topic);
  if (names === null) return topic.sourceSystem === "ros1" ? t(`${DM}.publisher.unknown`) : "—";
  if (!names.length) return t(`${DM}.publisher.none`);
  return names.join(", ");
}

// ---- sorting and search ----------------------------------------------------------------

export type SortColumn = "name" | "typeName" | "publisher";
export type SortMode = "asc" | "desc" | "group";
export interface SortState {
  column: SortColumn;
  mode: SortMode;
}
export const INITIAL_SORT: SortState = { column: "name", mode: "asc" };

export function nextSort(current: SortState, column: SortColumn): SortState {
  if (current.column !== column) return { column, mode: "asc" };
  if (column === "publisher") return { column, mode: current.mode === "asc" ? "desc" : current.mode === "desc" ? "group" : "asc" };
  return { column, mode: current.mode === "asc" ? "desc" : "asc" };
}

const compareText = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

function publisherRank(topic: TopicRecord): number {
  const names = publisherNames(topic);
  return names === null ? 2 : names.length ? 0 : 1;
}
const publisherKey = (topic: TopicRecord): string => (publisherNames(topic) ?? []).join(", ");

export interface SortedTopic {
  topic: TopicRecord;
  groupStart: boolean;
}

export function sortTopics(topics: readonly TopicRecord[], sort: SortState): SortedTopic[] {
  const byName = (a: TopicRecord, b: TopicRecord) => compareText(a.name, b.name);
  let compare: (a: TopicRecord, b: TopicRecord) => number;
  if (sort.column === "publisher") {
    compare = (a, b) => publisherRank(a) - publisherRank(b) || compareText(publisherKey(a), publisherKey(b)) || byName(a, b);
  } else if (sort.column === "typeName") {
    compare = (a, b) => compareText(a.typeName, b.typeName) || byName(a, b);
  } else {
    compare = byName;
  }
  const sorted = [...topics].sort(sort.mode === "desc" ? (a, b) => compare(b, a) : compare);
  const grouped = sort.column === "publisher" && sort.mode === "group";
  return sorted.map((topic, i) => {
    const previous = sorted[i - 1];
    const groupStart = grouped && (!previous || publisherRank(previous) !== publisherRank(topic) || publisherKey(previous) !== publisherKey(topic));
    return { topic, groupStart };
  });
}

export function matchesSearch(topic: TopicRecord, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return topic.name.toLowerCase().includes(q) || topic.typeName.toLowerCase().includes(q);
}

// ---- totals ----------------------------------------------------------------------------

// The newest sample of each subscribed topic: topic samples, replaced by visual samples of the
// same name.
export function newestSamples(scope: MonitorScope): Map<string, { streamUid: string; receiveCount: number; receivedAtMs: number; dataSize: number }> {
  const subscribed = new Set(scope.subscriptions.filter((s) => s.subscribed).map((s) => s.topicName));
  const out = new Map<string, { streamUid: string; receiveCount: number; receivedAtMs: number; dataSize: number }>();
  for (const s of [...scope.topicSamples, ...scope.visualSamples]) {
    if (!subscribed.has(s.topicName)) continue;
    out.set(s.topicName, { streamUid: s.streamUid, receiveCount: s.receiveCount, receivedAtMs: s.receivedAtMs, dataSize: s.dataSize });
  }
  return out;
}

export function bandwidthText(bytesPerSecond: number): string {
  if (bytesPerSecond < 1000) return `${Math.round(bytesPerSecond)} B/s`;
  if (bytesPerSecond < 1_000_000) return `${(bytesPerSecond / 1000).toFixed(1)} kB/s`;
  return `${(bytesPerSecond / 1_000_000).toFixed(1)} MB/s`;
}

export function rateText(hz: number): string {
  return hz < 100 ? `${hz.toFixed(1)} Hz` : `${Math.round(hz)} Hz`;
}

export function dataSizeText(bytes: number): string {
  return `${Math.round(bytes).toLocaleString("en-US")} B`;
}

// ---- JSON tree paths -------------------------------------------------------------------

export function childPath(parent: string, key: string | number): string {
  return `${parent}/${String(key).replace(/~/g, "~0").replace(/\//g, "~1")}`;
}
