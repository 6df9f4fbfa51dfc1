// Following an odometry topic as the virtual leader's target: whose topic it is, whether a
// subscription must be made, and the leader position read from the newest sample. Pure.

import { decodeJsonPayload } from "../../../platform/bridge/jsonStreamDecoder";
import type { JsonObject } from "../../../platform/bridge/records";
import type { TessnetConnectionSnapshot, TessnetVehicleSnapshot } from "../../../platform/runtime/store/snapshotTypes";
import type { TopicHolds } from "../../../platform/runtime/topicHolds";
import { t } from "../../../platform/runtime/texts";

export const FOLLOW_MAX_RATE_HZ = 10;
export const FOLLOW_MAX_PAYLOAD_BYTES = 65_536;
const F = "shell.fleetWorkspace.formation";
export const ownerMissingText = (topic: string, owner: string) => t(`${F}.leaderOwnerMissing`, { topic, owner });
export const attachUnconfirmedText = (name: string) => t(`${F}.leaderAttachUnconfirmed`, { name });
export const unreadableText = (topic: string, message: string) => t(`${F}.leaderUnreadable`, { topic, message: message || t(`${F}.unknownError`) });

const objects = (value: unknown): JsonObject[] => (Array.isArray(value) ? (value.filter((v) => v && typeof v === "object" && !Array.isArray(v)) as JsonObject[]) : []);

export type OwnerState = { kind: "none" } | { kind: "missing"; message: string } | { kind: "detached"; vehicleKey: string; name: string } | { kind: "attached" };

// The topic's owner entity must be in the connection's directory and attached.
export function topicOwner(connection: TessnetConnectionSnapshot, vehicles: Record<string, TessnetVehicleSnapshot>, topic: string): OwnerState {
  const record = objects(connection.topicList?.topics).find((t) => t.name === topic);
  const owner = typeof record?.ownerEntityUid === "string" ? record.ownerEntityUid.trim() : "";
  if (!owner) return { kind: "none" };
  const vehicle = Object.values(vehicles).find((v) => v.descriptor.connectionId === connection.connectionId && v.descriptor.entityUid === owner);
  if (!vehicle) return { kind: "missing", message: ownerMissingText(topic, owner) };
  if (vehicle.descriptor.attached === true) return { kind: "attached" };
  const name = (typeof vehicle.descriptor.displayName === "string" && vehicle.descriptor.displayName.trim()) || owner;
  return { kind: "detached", vehicleKey: vehicle.descriptor.vehicleKey, name };
}

// A subscription that is subscribed and successful, or still pending, serves the following.
export function hasUsableSubscription(connection: TessnetConnectionSnapshot, topic: string): boolean {
  return objects(connection.topicSubscriptions).some((s) => s.topicName === topic && s.subscribed === true && (s.success === true || s.pending === true));
}

export const subscriptionRequest = (connectionId: string, topic: string, subscribe: boolean): JsonObject => ({
  connectionId,
  topicName: topic,
  subscribe,
  maxRateHz: FOLLOW_MAX_RATE_HZ,
  maxPayloadBytes: FOLLOW_MAX_PAYLOAD_BYTES,
});

// Following made the subscription, so it undoes it when following stops, unless another
// consumer of the console (the Data Monitor) holds the topic by then.
export function owesUnsubscribe(made: boolean, holds: Pick<TopicHolds, "heldByOthers">, connectionId: string, topic: string): boolean {
  return made && !holds.heldByOthers("fleet", connectionId, topic);
}

export type LeaderRead = { kind: "waiting" } | { kind: "position"; x: number; y: number } | { kind: "error"; message: string };

// The newest sample of the topic: an untruncated JSON odometry message, x and y of pose.pose.position.
export function readLeaderTopic(connection: TessnetConnectionSnapshot, topic: string): LeaderRead {
  const samples = objects(connection.topicSamples).filter((s) => s.topicName === topic);
  if (!samples.length) return { kind: "waiting" };
  const newest = samples.reduce((a, b) => (Number(b.receivedAtMs ?? 0) > Number(a.receivedAtMs ?? 0) ? b : a));
  const fail = (message: string): LeaderRead => ({ kind: "error", message: unreadableText(topic, message) });
  if (newest.typeName !== "nav_msgs/Odometry") return fail(`unexpected type ${String(newest.typeName ?? "")}`.trim());
  if (newest.dataTruncated === true) return fail("sample truncated");
  if (newest.encoding !== "application/json") return fail(`unexpected encoding ${String(newest.encoding ?? "")}`.trim());
  const decoded = decodeJsonPayload(typeof newest.dataBase64 === "string" ? newest.dataBase64 : "");
  if (decoded.error) return fail(decoded.error);
  const at = (value: unknown, key: string): unknown => (value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>)[key] : undefined);
  const position = at(at(at(decoded.value, "pose"), "pose"), "position");
  const x = at(position, "x");
  const y = at(position, "y");
  if (typeof x !== "number" || typeof y !== "number" || !Number.isFinite(x) || !Number.isFinite(y)) return fail("pose.pose.position has no finite x and y");
  return { kind: "position", x, y };
}
