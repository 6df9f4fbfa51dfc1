// Whether a connection's data counts as live: the one rule every control decision reads.
// Interrupted links keep the scene for a short grace period so that the operator still sees
// where the vehicle was, but never allow control or real-time data.

import type { JsonObject } from "../../bridge/records";
import { asNumber, asText } from "./snapshotView";

export type ConnectionClass = "active" | "interrupted" | "terminal" | "transitional";

export interface ConnectionEvidence {
  kind: ConnectionClass;
  allowsControl: boolean;
  allowsRealtime: boolean;
  retainsScene: boolean;
  terminal: boolean;
  interrupted: boolean;
  sceneDeadlineMs: number | null;
}

const PROBE_SILENCE_MS = 5000;
const INBOUND_SILENCE_MS = 2500;
const SCENE_GRACE_MS = 5000;

export function connectionEvidence(connection: JsonObject | null, nowMs: number): ConnectionEvidence {
  const none = (kind: ConnectionClass): ConnectionEvidence => ({
    kind,
    allowsControl: false,
    allowsRealtime: false,
    retainsScene: false,
    terminal: kind === "terminal",
    interrupted: false,
    sceneDeadlineMs: null,
  });
  if (!connection) return none("transitional");
  const state = asText(connection.state).toUpperCase();
  if (state === "DISCONNECTED" || state === "LOST" || state === "INVALID") return none("terminal");
  if (state !== "ACTIVE" && state !== "INTERRUPTED") return none("transitional");

  const inboundAge = asNumber(connection.lastInboundAgeMs);
  const probeAt = asNumber(connection.lastProbeConfirmedAtMs) ?? 0;
  const candidates: number[] = [];
  if (inboundAge !== null && inboundAge >= 0) candidates.push(nowMs - inboundAge);
  if (probeAt > 0) candidates.push(probeAt);
  const lastEvidence = candidates.length > 0 ? Math.max(...candidates) : null;

  const interrupted =
    state === "INTERRUPTED" ||
    (probeAt > 0 && nowMs - probeAt > PROBE_SILENCE_MS) ||
    (inboundAge !== null && inboundAge > INBOUND_SILENCE_MS);
  if (interrupted) {
    const reconnectAt = asNumber(connection.nextReconnectAtMs) ?? 0;
    const deadline = reconnectAt > 0 ? reconnectAt : (lastEvidence ?? nowMs) + SCENE_GRACE_MS;
    return {
      kind: "interrupted",
      allowsControl: false,
      allowsRealtime: false,
      retainsScene: nowMs < deadline,
      terminal: false,
      interrupted: true,
      sceneDeadlineMs: deadline,
    };
  }
  return {
    kind: "active",
    allowsControl: true,
    allowsRealtime: true,
    retainsScene: true,
    terminal: false,
    interrupted: false,
    sceneDeadlineMs: null,
  };
}
