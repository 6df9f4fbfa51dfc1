// Typed reading of the parts of a monitor snapshot the command bay, the readiness gates and the
// protocol monitor look at. The snapshot travels as plain JSON; every reader here tolerates a
// missing or mistyped field and answers with "absent" rather than throwing.

import type { JsonObject, JsonValue, TessnetMonitorSnapshot } from "../../bridge/records";

export type VehicleKind = "uav" | "ugv" | "other";

export interface FlightCapabilities {
  takeoff: boolean;
  land: boolean;
  hover: boolean;
  emergencyKill: boolean;
  directControl: boolean;
  waypointMission: boolean;
  returnHome: boolean;
  plannerCancelCurrent: boolean;
  plannerSetHome: boolean;
  navGoal: boolean;
  confirmedTerminal: boolean;
  confirmedCancel: boolean;
  contractComplete: boolean;
  missing: string[];
}

export type FlightOperation = "takeoff" | "land" | "hover" | "emergencyKill" | "directControl" | "waypointMission";

export interface UgvCapabilities {
  movePoint: boolean;
  velocityLease: boolean;
  hold: boolean;
  controlState: boolean;
}

export interface AuthorityLease {
  scope: string;
  state: string;
  requiresRevalidation: boolean;
  remainingMs: number | null;
  pending: boolean;
  detail: string;
  reasonCode: string;
}

export interface ActionState {
  correlationId: string;
  commandKind: string;
  phase: string;
  detail: string;
  progressPercent: number | null;
  updatedAtMs: number;
}

export interface MonitorEvent {
  id: string;
  eventType: string;
  correlationId: string;
  timestampMs: number;
  commandPhase: string;
  detail: string;
  summary: string;
  resultCode: number | null;
  vehicleKey: string;
  sessionId: string;
}

const FLIGHT_FLAGS = [
  "takeoff",
  "land",
  "hover",
  "emergencyKill",
  "directControl",
  "waypointMission",
  "returnHome",
  "plannerCancelCurrent",
  "plannerSetHome",
  "navGoal",
  "confirmedTerminal",
  "confirmedCancel",
  "contractComplete",
] as const;

export function asObject(value: JsonValue | undefined): JsonObject | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? value : null;
}

export function asList(value: JsonValue | undefined): JsonValue[] {
  return Array.isArray(value) ? value : [];
}

export function asText(value: JsonValue | undefined): string {
  return typeof value === "string" ? value : "";
}

// Identifiers (correlation, root action, session) arrive as numbers from the program and as
// texts from recorded or hand-made records; both compare as the same text.
export function idText(value: JsonValue | undefined): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

// An id as a command carries it back: the program reads correlation ids as whole numbers.
export function wireId(id: string): JsonValue {
  return /^\d{1,15}$/.test(id) ? Number(id) : id;
}

export function asNumber(value: JsonValue | undefined): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function asFlag(value: JsonValue | undefined): boolean {
  return value === true;
}

export function listOfObjects(value: JsonValue | undefined): JsonObject[] {
  return asList(value).filter((entry): entry is JsonObject => asObject(entry) !== null);
}

export function vehicles(snapshot: TessnetMonitorSnapshot | null): JsonObject[] {
  return snapshot ? listOfObjects(snapshot.vehicles) : [];
}

export function connections(snapshot: TessnetMonitorSnapshot | null): JsonObject[] {
  return snapshot ? listOfObjects(snapshot.connections) : [];
}

export function descriptorOf(vehicle: JsonObject | null): JsonObject {
  return asObject(vehicle?.descriptor) ?? {};
}

export function vehicleKeyOf(vehicle: JsonObject | null): string {
  return asText(descriptorOf(vehicle).vehicleKey);
}

export function findVehicle(snapshot: TessnetMonitorSnapshot | null, vehicleKey: string): JsonObject | null {
  if (!vehicleKey) return null;
  return vehicles(snapshot).find((vehicle) => vehicleKeyOf(vehicle) === vehicleKey) ?? null;
}

// The vehicle's own connection, else the connection that names it as its primary vehicle.
export function connectionOfVehicle(snapshot: TessnetMonitorSnapshot | null, vehicle: JsonObject | null): JsonObject | null {
  if (!vehicle) return null;
  const descriptor = descriptorOf(vehicle);
  const connectionId = asText(descriptor.connectionId);
  const all = connections(snapshot);
  const byId = connectionId ? all.find((connection) => asText(connection.connectionId) === connectionId) : undefined;
  if (byId) return byId;
  const key = asText(descriptor.vehicleKey);
  return all.find((connection) => key !== "" && asText(connection.primaryVehicleKey) === key) ?? null;
}

export function vehicleKindOf(vehicle: JsonObject | null): VehicleKind {
  const kind = asText(descriptorOf(vehicle).vehicleKind).toLowerCase();
  return kind === "uav" || kind === "ugv" ? kind : "other";
}

// A vehicle that declares no contract counts as declaring nothing, with every main flag missing.
export function flightCapabilitiesOf(vehicle: JsonObject | null): FlightCapabilities {
  const raw = asObject(descriptorOf(vehicle).flightCapabilities);
  const flags = Object.fromEntries(FLIGHT_FLAGS.map((flag) => [flag, asFlag(raw?.[flag])])) as Omit<FlightCapabilities, "missing">;
  const missing = raw
    ? asList(raw.missing).filter((entry): entry is string => typeof entry === "string")
    : FLIGHT_FLAGS.filter((flag) => flag !== "contractComplete").map((flag) => flag as string);
  return { ...flags, missing };
}

export function hasFlightCapabilities(vehicle: JsonObject | null): boolean {
  return asObject(descriptorOf(vehicle).flightCapabilities) !== null;
}

export function ugvCapabilitiesOf(vehicle: JsonObject | null): UgvCapabilities {
  const raw = asObject(descriptorOf(vehicle).ugvCapabilities);
  return {
    movePoint: asFlag(raw?.movePoint),
    velocityLease: asFlag(raw?.velocityLease),
    hold: asFlag(raw?.hold),
    controlState: asFlag(raw?.controlState),
  };
}

export function advertisedCapabilities(vehicle: JsonObject | null): string[] {
  return asList(descriptorOf(vehicle).capabilities)
    .filter((entry): entry is string => typeof entry === "string")
    .map((entry) => entry.trim().toLowerCase());
}

export function advertises(vehicle: JsonObject | null, capability: string): boolean {
  return advertisedCapabilities(vehicle).includes(capability.toLowerCase());
}

export function leasesOf(vehicle: JsonObject | null): AuthorityLease[] {
  return listOfObjects(vehicle?.authorityLeases).map((lease) => ({
    scope: asText(lease.scope),
    state: asText(lease.state),
    requiresRevalidation: asFlag(lease.requiresRevalidation),
    remainingMs: asNumber(lease.remainingMs),
    pending: asFlag(lease.pending),
    detail: asText(lease.detail),
    reasonCode: asText(lease.reasonCode),
  }));
}

export const UAV_PRIMARY_SCOPE = "com.kestrane.vantor";
export const UGV_PRIMARY_SCOPE = "org.tessnet.mobility";
export const LEASE_MARGIN_MS = 15_000;

export function primaryScopeOf(kind: VehicleKind): string {
  return kind === "ugv" ? UGV_PRIMARY_SCOPE : UAV_PRIMARY_SCOPE;
}

// The monitor's reason code of a claim refused because another station holds the lease.
const HELD_ELSEWHERE = 11;

// Another station holds the vehicle's control lease: the monitor's authority state says so
// (also while the lease it had waits for revalidation), or the claim of the vehicle's own
// scope was refused with that reason. The header card, the status display, the readiness
// gates, the connection manager and the connect dialog all read it here.
export function leaseHeldElsewhere(vehicle: JsonObject | null | undefined): boolean {
  if (!vehicle) return false;
  if (vehicle.authorityState === "CONFLICT") return true;
  const scope = primaryScopeOf(vehicleKindOf(vehicle));
  // The code arrives as a number (the program) or as its decimal text.
  const lease = listOfObjects(vehicle.authorityLeases).find((entry) => asText(entry.scope) === scope);
  return lease !== undefined && asText(lease.state) !== "CONTROLLER" && Number(lease.reasonCode) === HELD_ELSEWHERE;
}

// A lease counts only while it is held, needs no re-check and outlives the renewal margin.
export function leaseHeld(lease: AuthorityLease | undefined): boolean {
  return (
    lease !== undefined &&
    lease.state === "CONTROLLER" &&
    !lease.requiresRevalidation &&
    lease.remainingMs !== null &&
    lease.remainingMs > LEASE_MARGIN_MS
  );
}

export function actionStatesOf(vehicle: JsonObject | null): ActionState[] {
  return listOfObjects(vehicle?.actionStates).map((state) => ({
    correlationId: idText(state.correlationId),
    commandKind: asText(state.commandKind),
    phase: asText(state.phase),
    detail: asText(state.detail),
    progressPercent: asNumber(state.progressPercent),
    updatedAtMs: asNumber(state.updatedAtMs) ?? 0,
  }));
}

export function eventsOf(snapshot: TessnetMonitorSnapshot | null): MonitorEvent[] {
  return listOfObjects(snapshot?.events).map((event) => ({
    id: typeof event.id === "number" ? String(event.id) : asText(event.id),
    eventType: asText(event.eventType),
    correlationId: idText(event.correlationId),
    timestampMs: asNumber(event.timestampMs) ?? 0,
    commandPhase: asText(event.commandPhase),
    detail: asText(event.detail),
    summary: asText(event.summary),
    resultCode: asNumber(event.resultCode),
    vehicleKey: asText(event.vehicleKey),
    sessionId: event.sessionId === undefined || event.sessionId === null ? "" : String(event.sessionId),
  }));
}

export function controllerFrameOf(vehicle: JsonObject | null): string {
  return asText(vehicle?.controllerNavigationFrameId).trim();
}

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

export function controllerOdomPosition(vehicle: JsonObject | null): Vec3 | null {
  const odom = asObject(vehicle?.controllerOdom);
  if (!odom) return null;
  const x = asNumber(odom.xM);
  const y = asNumber(odom.yM);
  if (x === null || y === null) return null;
  return { x, y, z: asNumber(odom.zM) ?? 0 };
}

export function numberText(value: number, digits: number): string {
  const fixed = value.toFixed(digits);
  return Number(fixed) === 0 ? (0).toFixed(digits) : fixed;
}
