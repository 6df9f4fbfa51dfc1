// What each session heartbeat tells the host about the session: open cards, the selection,
// the selected vehicle's planner family and, per connection, its link figures and the rates
// of up to 12 topics worth watching.

import type { JsonObject, JsonValue } from "../../bridge/records";
import { PLANNER_FAMILIES, featureDetailsByName } from "../commands/moduleManagement";

export type PlannerFamily = "vantor" | "ego" | "super" | "fuel" | "none";

export const OCCUPANCY_ROLE = "scene.planner.occupancy_inflate";
export const OCCUPANCY_LIVE_MS = 3000;
export const HEARTBEAT_TOPIC_LIMIT = 12;

const objectOf = (value: unknown): JsonObject | null => (value && typeof value === "object" && !Array.isArray(value) ? (value as JsonObject) : null);
const listOf = (value: unknown): JsonObject[] => (Array.isArray(value) ? value.map(objectOf).filter((v): v is JsonObject => v !== null) : []);
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");
const numberOr = (value: unknown, fallback: number | null): number | null => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

function planningFresh(vehicle: JsonObject): boolean {
  return (objectOf(vehicle.planningState) !== null && vehicle.planningStateFresh === true) || (objectOf(vehicle.ugvPlanningState) !== null && vehicle.ugvPlanningStateFresh === true);
}

function hasPlanningMetric(vehicle: JsonObject): boolean {
  return listOf(objectOf(vehicle.statusSummary)?.metrics).some((m) => textOf(m.key).startsWith("com.kestrane.vantor.planning."));
}

function runningFeatureNames(connection: JsonObject): string[] {
  return [...featureDetailsByName(connection.featureDetails)]
    .filter(([, d]) => d.healthState === "running" || d.healthState === "running_unhealthy")
    .map(([name]) => name);
}

// The planner family of the selected vehicle on its connection.
export function plannerFamily(vehicle: JsonObject | null, connection: JsonObject | null, nowMs: number): PlannerFamily {
  if (!vehicle) return "none";
  const fresh = planningFresh(vehicle);
  if (fresh && hasPlanningMetric(vehicle)) return "vantor";
  if (!connection) return "none";
  const families = new Set(runningFeatureNames(connection).map((name) => PLANNER_FAMILIES[name]).filter((f): f is string => f !== undefined));
  if (families.size !== 1) return "none";
  const family = [...families][0] as PlannerFamily;
  const owner = textOf(objectOf(vehicle.descriptor)?.entityUid);
  const occupancyLive = listOf(connection.visualSamples).some((s) => {
    const sampleOwner = textOf(s.ownerEntityUid);
    const at = numberOr(s.receivedAtMs, null);
    return s.visualRole === OCCUPANCY_ROLE && s.visualKind === "point_cloud" && (sampleOwner === "" || sampleOwner === owner) && at !== null && nowMs - at < OCCUPANCY_LIVE_MS;
  });
  return occupancyLive || (family === "vantor" && fresh) ? family : "none";
}

const WATCHED_NAME = /occupancy|scan|marker|odom|imu|cloud|tf|status|control/i;
const WATCHED_KINDS = new Set(["point_cloud", "marker_array", "image"]);

const lastSegments = (path: string, count: number) => path.split("/").filter((p) => p !== "").slice(-count).join("/");

export interface HeartbeatTopic {
  name: string;
  kind: string;
  owner?: string | null;
  hz: number | null;
  bytes: number | null;
  n: number | null;
  truncated?: boolean;
  [key: string]: JsonValue | undefined;
}

// Receive counts of the previous beat, for the rates of the next one. Topics come and go with
// connections and sessions, so a key unseen for a minute is forgotten, and at most 256 are kept.
export const TOPIC_RATE_KEEP_MS = 60000;
export const TOPIC_RATE_LIMIT = 256;

export class TopicRates {
  private readonly last = new Map<string, { count: number; atMs: number }>();

  get size(): number {
    return this.last.size;
  }

  rate(key: string, count: number | null, nowMs: number): number | null {
    if (count === null) return null;
    const before = this.last.get(key);
    // Kept in the order of their last use: the first entry is the stalest.
    this.last.delete(key);
    this.last.set(key, { count, atMs: nowMs });
    for (const [oldest, entry] of this.last) {
      if (this.last.size <= TOPIC_RATE_LIMIT && nowMs - entry.atMs <= TOPIC_RATE_KEEP_MS) break;
      this.last.delete(oldest);
    }
    if (!before) return null;
    const seconds = (nowMs - before.atMs) / 1000;
    if (count < before.count || seconds < 0.2) return null;
    return Math.round(((count - before.count) / seconds) * 10) / 10;
  }
}

export function heartbeatTopics(connection: JsonObject, rates: TopicRates, nowMs: number): HeartbeatTopic[] {
  const id = textOf(connection.connectionId);
  const out: HeartbeatTopic[] = [];
  for (const s of listOf(connection.visualSamples)) {
    const topic = textOf(s.topicName);
    const kind = textOf(s.visualKind);
    if (!WATCHED_NAME.test(topic) && !WATCHED_KINDS.has(kind)) continue;
    const n = numberOr(s.receiveCount, null);
    out.push({
      name: lastSegments(topic, 2),
      kind,
      owner: textOf(s.ownerEntityUid) || null,
      hz: rates.rate(`${id}|visual|${textOf(s.streamUid) || topic}`, n, nowMs),
      bytes: numberOr(s.dataSize, null),
      n,
      truncated: s.dataTruncated === true,
    });
  }
  for (const s of listOf(connection.topicSamples)) {
    const topic = textOf(s.topicName);
    if (!WATCHED_NAME.test(topic)) continue;
    const n = numberOr(s.receiveCount, null);
    out.push({
      name: lastSegments(topic, 2),
      kind: lastSegments(textOf(s.typeName), 1),
      hz: rates.rate(`${id}|topic|${textOf(s.streamUid) || topic}`, n, nowMs),
      bytes: numberOr(s.dataSize, null),
      n,
    });
  }
  return out.slice(0, HEARTBEAT_TOPIC_LIMIT);
}

export interface HeartbeatInput {
  cards: number;
  selected: string;
  vehicle: JsonObject | null;
  connections: JsonObject[];
  nowMs: number;
}

export function heartbeatSummary(input: HeartbeatInput, rates: TopicRates): JsonObject {
  const vehicleConnection = textOf(objectOf(input.vehicle?.descriptor)?.connectionId);
  const connection = input.connections.find((c) => c.connectionId === vehicleConnection) ?? null;
  return {
    cards: input.cards,
    selected: input.selected,
    planner: plannerFamily(input.vehicle, connection, input.nowMs),
    connections: input.connections.map((c) => ({
      id: (c.connectionId ?? null) as JsonValue,
      state: (c.state ?? null) as JsonValue,
      sessionId: (c.sessionId ?? null) as JsonValue,
      inboundBps: (c.inboundPayloadBytesPerSecond ?? null) as JsonValue,
      rttMs: (c.lastProbeRttMs ?? null) as JsonValue,
      inboundAgeMs: (c.lastInboundAgeMs ?? null) as JsonValue,
      topics: heartbeatTopics(c, rates, input.nowMs) as unknown as JsonValue,
    })),
  };
}
