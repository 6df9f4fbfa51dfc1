// The connect dialog's rules: what it shows of the target before the session answers, and
// which phase an attempt is in. A broadcast attempt is over only once the first vehicle it
// attached has an answer to the station's control claim: granted closes the dialog, a lease
// held by another station (result code 11) is "occupied".

import type { JsonObject, TessnetMonitorSnapshot } from "../../../platform/bridge/records";
import { objectList } from "../../../platform/runtime/connections/candidates";
import type { EndpointGroup } from "./groups";
import { descriptorOf, findVehicle } from "../../../platform/runtime/connections/snapshotView";
import { leaseHeldElsewhere, primaryScopeOf, vehicleKindOf } from "../../../platform/runtime/commands/snapshotView";
import { currentLocale } from "../../../platform/runtime/texts";
import { backendErrorText, CONNECTION_ERRORS as ERRORS, type Translate } from "../../../platform/runtime/connections/backendErrors";

export type ConnectSource = "manual" | "tessnet";
export type ConnectPhase = "connecting" | "failed" | "occupied" | "done";

// The texts that carry the library's answer of a lease held by another session.
export const OCCUPIED_TEXTS = ["设备当前正被其他控制端占用", "authority is held by another session"];

// How long a finished attempt waits for the claim's answer before it closes anyway: the
// monitor gives an authority request 8 s.
export const AUTHORITY_ANSWER_WAIT_MS = 10000;

export interface ConnectTarget {
  source: ConnectSource;
  // Display name, else node name; null while the identity is still unknown.
  name: string | null;
  address: string;
  agentType: string | null;
  agentId: number | null;
  // Shown only when it differs from the name.
  nodeName: string | null;
  endpointId: string | null;
}

const text = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);

export function manualTarget(ip: string, port: number): ConnectTarget {
  return { source: "manual", name: null, address: `${ip}:${port}`, agentType: null, agentId: null, nodeName: null, endpointId: null };
}

// A discovered endpoint as its broadcast describes it.
export function broadcastTarget(group: EndpointGroup): ConnectTarget {
  const device = group.device ?? {};
  const displayName = text(device.displayName) ?? text(group.candidate.title);
  const nodeName = text(device.nodeName);
  const name = displayName ?? nodeName;
  const agentId = typeof device.agentId === "number" && Number.isFinite(device.agentId) ? device.agentId : null;
  const ip = text(device.sourceIp) ?? group.candidate.ip;
  const port = typeof device.tcpListenPort === "number" ? device.tcpListenPort : group.candidate.tcpPort;
  return {
    source: "tessnet",
    name,
    address: ip ? `${ip}:${port}` : "",
    agentType: text(device.agentType),
    agentId,
    nodeName: nodeName !== null && nodeName !== name ? nodeName : null,
    endpointId: text(device.endpointId) ?? text(group.candidate.endpointId),
  };
}

// "UAV · 3"; "AGENT" without a type; null without an id (the dialog spins instead).
export function agentIdText(target: ConnectTarget): string | null {
  if (target.agentId === null) return null;
  return `${target.agentType ? target.agentType.toUpperCase() : "AGENT"} · ${target.agentId}`;
}

export function isOccupiedText(value: string | null | undefined): boolean {
  return typeof value === "string" && OCCUPIED_TEXTS.some((t) => value.includes(t));
}

function primaryLease(vehicle: JsonObject): JsonObject | undefined {
  const scope = primaryScopeOf(vehicleKindOf(vehicle));
  return objectList(vehicle.authorityLeases).find((lease) => lease.scope === scope);
}

export type ClaimAnswer = "granted" | "occupied" | "waiting" | "unclaimed";

// The answer to the station's control claim on a vehicle, as the snapshot shows it.
export function claimAnswer(vehicle: JsonObject | undefined): ClaimAnswer {
  if (!vehicle) return "unclaimed";
  const lease = primaryLease(vehicle);
  if (leaseHeldElsewhere(vehicle) || isOccupiedText(text(lease?.detail))) return "occupied";
  if (vehicle.authorityState === "CONTROLLER" || (lease?.state === "CONTROLLER" && lease.pending !== true)) return "granted";
  const descriptor = descriptorOf(vehicle);
  const kind = String(descriptor.vehicleKind ?? "").toLowerCase();
  // The console claims control only of attached, reachable UAVs and UGVs.
  if (descriptor.attached !== true || descriptor.availability === "offline" || (kind !== "uav" && kind !== "ugv")) return "unclaimed";
  return "waiting";
}

export interface ConnectAttempt {
  // The run has returned (with or without failures).
  finished: boolean;
  // When it returned, on the dialog's clock.
  finishedAtMs: number | null;
  // The run's failure text, or the text that stopped it; null on success.
  failure: string | null;
  // The failure is the run's own report, already in the operator's words (a failure it
  // threw is the back end's, and gets the lead-in).
  failureWorded?: boolean;
  // The vehicle keys the run attached, in order.
  attachedKeys: string[];
}

export function connectPhase(snapshot: TessnetMonitorSnapshot | null, attempt: ConnectAttempt, monitorError: string | null, nowMs: number): ConnectPhase {
  const answers = attempt.attachedKeys.map((key) => claimAnswer(findVehicle(snapshot, key)));
  if (answers.includes("occupied") || isOccupiedText(attempt.failure) || isOccupiedText(monitorError)) return "occupied";
  if (!attempt.finished) return "connecting";
  if (attempt.failure !== null) return "failed";
  const first = answers[0];
  if (first === undefined || first === "granted" || first === "unclaimed") return "done";
  return attempt.finishedAtMs !== null && nowMs - attempt.finishedAtMs >= AUTHORITY_ANSWER_WAIT_MS ? "done" : "connecting";
}

// The text under the copy: the run's failure, else the lease's own words for an occupied one.
export function connectErrorText(snapshot: TessnetMonitorSnapshot | null, attempt: ConnectAttempt, monitorError: string | null): string | null {
  if (attempt.failure !== null) return attempt.failure;
  for (const key of attempt.attachedKeys) {
    const vehicle = findVehicle(snapshot, key);
    if (vehicle && claimAnswer(vehicle) === "occupied") return text(primaryLease(vehicle)?.detail) ?? monitorError;
  }
  return isOccupiedText(monitorError) ? monitorError : null;
}

// The entities a broadcast attempt connects: the ticked rows of that endpoint, else every
// entity the endpoint advertises.
export function broadcastEntityUids(group: EndpointGroup, ticked: string[]): string[] {
  if (ticked.length > 0) return ticked;
  return objectList(group.device?.managedEntities)
    .map((e) => text(e.entityUid))
    .filter((uid): uid is string => uid !== null);
}

// The monitor's error when the endpoint never answered the session hand-shake (it answers only
// once this station's shared secret matched its own).
export const NOT_AUTHENTICATED_PREFIX = "Wire v2 session not authenticated";

// What the dialog shows for a failure: the console's own text where it knows the cause, else
// the back end's words after a lead-in in the operator's language.
export function connectFailureText(error: string, translate: Translate, locale: string = currentLocale()): string {
  if (error.startsWith(NOT_AUTHENTICATED_PREFIX)) return translate(`${ERRORS}.notAuthenticated`);
  return backendErrorText(error, translate, locale);
}

// The text under the dialog's copy, as shown.
export function shownConnectError(
  snapshot: TessnetMonitorSnapshot | null,
  attempt: ConnectAttempt,
  monitorError: string | null,
  translate: Translate,
  locale: string = currentLocale(),
): string | null {
  const error = connectErrorText(snapshot, attempt, monitorError);
  if (error === null) return null;
  return attempt.failure !== null && attempt.failureWorded === true ? error : connectFailureText(error, translate, locale);
}
