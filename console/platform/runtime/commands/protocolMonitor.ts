// The protocol monitor's readings: the eight control gates of every entity, the age format,
// the debug snapshot it lets the operator copy, and the rule that starts the monitor on entry.
// Reasons and values leave as text references; a lease's own detail is the back end's words.

import type { JsonObject, JsonValue, TessnetMonitorSnapshot } from "../../bridge/records";
import { systemClock, type CancelTimer, type Clock } from "./clock";
import { evaluateReadiness } from "./readinessGates";
import {
  asNumber,
  asObject,
  asText,
  connectionOfVehicle,
  connections,
  controllerFrameOf,
  descriptorOf,
  flightCapabilitiesOf,
  hasFlightCapabilities,
  leasesOf,
  primaryScopeOf,
  ugvCapabilitiesOf,
  vehicleKeyOf,
  vehicleKindOf,
  vehicles,
} from "./snapshotView";
import { rawText, textJoin, textKey, type TextRef } from "./textRef";

export type GateState = "pass" | "fail" | "wait" | "stale" | "missing";
export const GATE_NAMES = ["link", "session", "attached", "capability", "authority", "frame", "odom", "controlState"] as const;
export type GateName = (typeof GATE_NAMES)[number];

export interface GateReading {
  gate: GateName;
  state: GateState;
  value: TextRef;
  ageMs: number | null;
  reason: TextRef | null;
}

export interface EntityReadiness {
  vehicleKey: string;
  gates: GateReading[];
  overall: GateState;
}

const M = "shell.tessnetMonitor.readiness";
const why = (name: string, params?: Record<string, string>) => textKey(`${M}.gateReasons.${name}`, params);
const shows = (name: string, params?: Record<string, string | TextRef>) => textKey(`${M}.values.${name}`, params);

export function formatAge(ageMs: number | null | undefined): TextRef {
  if (ageMs === null || ageMs === undefined || !Number.isFinite(ageMs)) return textKey(`${M}.ages.unknown`);
  if (ageMs < 1000) return rawText(`${Math.round(ageMs)} ms`);
  return rawText(`${(ageMs / 1000).toFixed(1)} s`);
}

// Gates whose reading has no age of its own show that they are read from the live snapshot.
export const gateAge = (gate: GateReading): TextRef =>
  gate.gate === "authority" || gate.gate === "odom" || gate.gate === "controlState" || gate.gate === "link" ? formatAge(gate.ageMs) : textKey(`${M}.ages.live`);

function overallOf(gates: GateReading[]): GateState {
  if (gates.some((gate) => gate.state === "fail")) return "fail";
  if (gates.some((gate) => gate.state === "wait" || gate.state === "stale")) return "wait";
  if (gates.some((gate) => gate.state === "missing")) return "missing";
  return "pass";
}

const raw = (text: string) => rawText(text);

export function entityReadiness(snapshot: TessnetMonitorSnapshot, vehicle: JsonObject, nowMs: number): EntityReadiness {
  const vehicleKey = vehicleKeyOf(vehicle);
  const kind = vehicleKindOf(vehicle);
  const connection = connectionOfVehicle(snapshot, vehicle);
  const issues = evaluateReadiness(snapshot, vehicleKey, nowMs).issues;
  const issueReason = (code: string) => issues.find((issue) => issue.code === code)?.reason ?? null;
  const gates: GateReading[] = [];
  const connectionState = asText(connection?.state);
  const active = connectionState === "ACTIVE";

  gates.push({
    gate: "link",
    state: active ? "pass" : "fail",
    value: raw(connectionState || "-"),
    ageMs: asNumber(connection?.lastInboundAgeMs),
    reason: active ? null : connection ? why("linkState", { state: connectionState }) : why("noConnection"),
  });

  const sessionId = asNumber(connection?.sessionId) ?? 0;
  const peerId = asText(connection?.peerId) || "-";
  const sessionReady = snapshot.peerReady === true && sessionId > 0;
  gates.push({
    gate: "session",
    state: active && sessionReady ? "pass" : "wait",
    value: textKey(`${M}.values.session`, { peer: peerId, session: sessionId }),
    ageMs: null,
    reason: !active ? why("sessionNotActive") : sessionReady ? null : why("sessionWaiting"),
  });

  const attached = descriptorOf(vehicle).attached;
  gates.push({
    gate: "attached",
    state: attached === true ? "pass" : attached === false ? "fail" : "missing",
    value: shows(attached === true ? "attached" : "detached"),
    ageMs: null,
    reason: attached === true ? null : why(attached === false ? "notAttached" : "attachUnknown"),
  });

  if (kind === "uav") {
    const caps = flightCapabilitiesOf(vehicle);
    if (!hasFlightCapabilities(vehicle)) gates.push({ gate: "capability", state: "missing", value: shows("capabilitiesMissing"), ageMs: null, reason: why("missing", { list: caps.missing.join(", ") }) });
    else if (caps.contractComplete) gates.push({ gate: "capability", state: "pass", value: shows("contractComplete"), ageMs: null, reason: null });
    else {
      gates.push({
        gate: "capability",
        state: "fail",
        value: shows("capabilitiesMissing"),
        ageMs: null,
        reason: caps.missing.length > 0 ? why("missing", { list: caps.missing.join(", ") }) : why("contractIncomplete"),
      });
    }
  } else if (kind === "ugv") {
    const caps = ugvCapabilitiesOf(vehicle);
    const missing = (["movePoint", "velocityLease", "hold", "controlState"] as const).filter((name) => !caps[name]);
    gates.push({
      gate: "capability",
      state: missing.length > 0 ? "fail" : "pass",
      value: shows("ugvCapabilities"),
      ageMs: null,
      reason: missing.length > 0 ? why("missing", { list: missing.join(", ") }) : null,
    });
  } else {
    gates.push({ gate: "capability", state: "missing", value: shows("capabilitiesMissing"), ageMs: null, reason: why("noCapabilities") });
  }

  const lease = leasesOf(vehicle).find((entry) => entry.scope === primaryScopeOf(kind));
  if (!lease) {
    gates.push({ gate: "authority", state: "wait", value: raw("-"), ageMs: null, reason: why("noLease") });
  } else {
    const value = shows("remaining", { state: lease.state, age: formatAge(lease.remainingMs) });
    const held = lease.state === "CONTROLLER" && !lease.requiresRevalidation && (lease.remainingMs ?? 0) > 15_000;
    const waiting = lease.pending || lease.requiresRevalidation || lease.state === "WAIT" || lease.state === "RECOVERING";
    gates.push({
      gate: "authority",
      state: held ? "pass" : waiting ? "wait" : "fail",
      value,
      ageMs: lease.remainingMs,
      reason: held ? null : lease.detail ? raw(lease.detail) : waiting ? why("acquiring") : why("leaseState", { state: lease.state }),
    });
  }

  const frame = controllerFrameOf(vehicle);
  gates.push({
    gate: "frame",
    state: frame ? "pass" : "wait",
    value: raw(frame || "-"),
    ageMs: null,
    reason: frame ? null : issueReason("controller-frame") ?? why("waitingFrame"),
  });

  const odom = asObject(vehicle.controllerOdom);
  const odomAge = asNumber(vehicle.controllerOdomAgeMs);
  const odomFresh = vehicle.controllerOdomFresh;
  gates.push({
    gate: "odom",
    state: odomFresh === true ? "pass" : odomFresh === false ? "stale" : "missing",
    value: textJoin(raw(`${asText(odom?.frameId) || "-"} · `), formatAge(odomAge)),
    ageMs: odomAge,
    reason: odomFresh === true ? null : odomFresh === false ? issueReason("controller-odom-stale") ?? why("odomStale") : why("noOdom"),
  });

  const label = kind === "ugv" ? "UGV" : "UAV";
  const controlBlock = asObject(kind === "ugv" ? vehicle.ugvControlState : vehicle.uavControlState);
  const controlFresh = kind === "ugv" ? vehicle.ugvControlStateFresh : vehicle.uavControlStateFresh;
  const controlAge = asNumber(kind === "ugv" ? vehicle.ugvControlStateAgeMs : vehicle.uavControlStateAgeMs);
  const controlValue = kind === "ugv" ? shows("ugvControlState", { state: String(controlBlock?.controlState ?? "-") }) : raw(`FSM ${String(controlBlock?.fsmState ?? "-")}`);
  const controlState: GateState = !controlBlock ? "missing" : controlFresh === true ? "pass" : "stale";
  gates.push({
    gate: "controlState",
    state: controlState,
    value: controlValue,
    ageMs: controlAge,
    reason: controlState === "pass" ? null : why(controlState === "stale" ? "controlStale" : "noControlState", { kind: label }),
  });

  return { vehicleKey, gates, overall: overallOf(gates) };
}

export function allEntityReadiness(snapshot: TessnetMonitorSnapshot | null, nowMs: number): EntityReadiness[] {
  if (!snapshot) return [];
  return vehicles(snapshot).map((vehicle) => entityReadiness(snapshot, vehicle, nowMs));
}

const CONNECTION_DEBUG_FIELDS = [
  "connectionId",
  "endpointUid",
  "peerId",
  "sessionId",
  "remoteIp",
  "remoteTcpPort",
  "state",
  "manualDisconnect",
  "reconnectAttempt",
  "nextReconnectAtMs",
  "reconnectInProgress",
  "directoryRevision",
  "directoryRefreshPending",
  "primaryVehicleKey",
  "vehicleKeys",
  "attachedVehicleKeys",
  "lastError",
  "clockSyncStatus",
  "clockSyncInFlight",
  "clockSyncMessage",
] as const;

const pick = (value: JsonValue | undefined): JsonValue => (value === undefined ? null : value);

// What the operator copies for a bug report: state without payloads, samples or secrets.
export function debugSnapshot(snapshot: TessnetMonitorSnapshot | null): JsonObject | null {
  if (!snapshot) return null;
  return {
    runtime: {
      started: pick(snapshot.runtimeStarted),
      status: pick(snapshot.runtimeStatus),
      listenEndpoint: pick(snapshot.listenEndpoint),
      udpBindEndpoint: pick(snapshot.udpBindEndpoint),
      udpTargetEndpoint: pick(snapshot.udpTargetEndpoint),
    },
    session: {
      state: pick(snapshot.sessionState),
      link: pick(snapshot.linkState),
      peerId: pick(snapshot.peerId),
      sessionId: pick(snapshot.sessionId),
      lastNote: pick(snapshot.lastNote),
      lastError: pick(snapshot.lastError),
    },
    discoveredDevices: pick(snapshot.discoveredDevices),
    connections: connections(snapshot).map((connection) =>
      Object.fromEntries(CONNECTION_DEBUG_FIELDS.map((field) => [field, pick(connection[field])])),
    ),
    entities: vehicles(snapshot).map((vehicle) => descriptorOf(vehicle)),
  };
}

export interface MonitorEntryHost {
  runtimeStarted(): boolean;
  busy(): boolean;
  start(): Promise<unknown>;
  scan(): Promise<unknown>;
}

export const MONITOR_RETRY_FIRST_MS = 1000;
export const MONITOR_RETRY_MAX_MS = 30000;

// Entering the page starts a stopped monitor and scans once; the page stays mounted, so a
// monitor stopped later is started again without another scan. A start that fails is tried
// again after 1 s, doubling to 30 s: every failed start changes the store, and retrying on
// each change would start the monitor in a hot loop.
export class MonitorEntry {
  private scanned = false;
  private starting = false;
  private failures = 0;
  private retryAtMs = 0;
  private cancelRetry: CancelTimer | null = null;

  constructor(
    private readonly host: MonitorEntryHost,
    private readonly clock: Clock = systemClock,
  ) {}

  // When the next start may be tried after a failure, or null.
  get nextRetryAtMs(): number | null {
    return this.failures > 0 ? this.retryAtMs : null;
  }

  dispose(): void {
    this.cancelRetry?.();
    this.cancelRetry = null;
  }

  async storeChanged(): Promise<void> {
    if (this.host.busy() || this.starting) return;
    if (!this.host.runtimeStarted()) {
      if (this.failures > 0 && this.retryAtMs > this.clock.now()) return;
      this.starting = true;
      let failed = false;
      try {
        await this.host.start();
      } catch {
        // The store keeps the error for the header and the page.
        failed = true;
      } finally {
        this.starting = false;
      }
      if (failed || !this.host.runtimeStarted()) {
        this.failures += 1;
        const waitMs = Math.min(MONITOR_RETRY_MAX_MS, MONITOR_RETRY_FIRST_MS * 2 ** (this.failures - 1));
        this.retryAtMs = this.clock.now() + waitMs;
        this.cancelRetry?.();
        this.cancelRetry = this.clock.setTimeout(() => {
          this.cancelRetry = null;
          void this.storeChanged();
        }, waitMs);
        return;
      }
      this.failures = 0;
      if (this.host.busy()) return;
    }
    if (!this.scanned) {
      this.scanned = true;
      await this.host.scan().catch(() => undefined);
    }
  }
}

export function endpointEntitySummary(device: JsonObject): TextRef {
  const summary = (name: string, params?: Record<string, string>) => textKey(`shell.tessnetMonitor.endpoints.summary.${name}`, params);
  const count = device.managedEntityCount;
  if (count === null || count === undefined) return summary("unknown");
  if (count === 0) return summary("none");
  if (count === 1) {
    const entity = asObject(Array.isArray(device.managedEntities) ? device.managedEntities[0] : undefined);
    if (!entity) return summary("one");
    return raw(`${asText(entity.displayName)} · ${asText(entity.agentType)} ${String(entity.agentId ?? "")}`.trim());
  }
  return summary("many", { count: String(count) });
}
