// The one rule that decides whether a connection's data counts as live: its state, its last
// inbound traffic and its last confirmed probe.

import { stationReachable } from "../../bridge/stationLink";
import type { TessnetConnectionSnapshot } from "./snapshotTypes";

export const INBOUND_SILENCE_LIMIT_MS = 2500;
export const PROBE_CONFIRMATION_LIMIT_MS = 5000;
export const SCENE_RETENTION_MS = 5000;

export type EvidenceClass = "active" | "interrupted" | "terminal" | "transitional";

export interface ConnectionEvidence {
  kind: EvidenceClass;
  allowsControl: boolean;
  allowsRealtime: boolean;
  retainsScene: boolean;
  // Only for an interrupted connection: until when its scene is kept.
  retentionDeadlineMs: number | null;
  // The page lost the ground station itself: the connection's last known state is all it has,
  // and nothing of it is live.
  stationLost?: boolean;
}

const TERMINAL = new Set(["DISCONNECTED", "LOST", "INVALID"]);

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function connectionEvidence(connection: TessnetConnectionSnapshot | null | undefined, nowMs: number): ConnectionEvidence {
  const none = (kind: EvidenceClass): ConnectionEvidence => ({ kind, allowsControl: false, allowsRealtime: false, retainsScene: false, retentionDeadlineMs: null });
  if (!connection) return none("transitional");
  const state = connection.state ?? "";
  if (TERMINAL.has(state)) return none("terminal");
  if (state !== "ACTIVE" && state !== "INTERRUPTED") return none("transitional");
  if (!stationReachable()) return { kind: "interrupted", allowsControl: false, allowsRealtime: false, retainsScene: true, retentionDeadlineMs: null, stationLost: true };

  const inboundAge = finite(connection.lastInboundAgeMs) && connection.lastInboundAgeMs >= 0 ? connection.lastInboundAgeMs : null;
  const probeAt = finite(connection.lastProbeConfirmedAtMs) && connection.lastProbeConfirmedAtMs > 0 ? connection.lastProbeConfirmedAtMs : null;
  const inboundAt = inboundAge === null ? null : nowMs - inboundAge;
  const evidenceAt = inboundAt === null ? probeAt : probeAt === null ? inboundAt : Math.max(inboundAt, probeAt);

  const interrupted =
    state === "INTERRUPTED" ||
    (probeAt !== null && nowMs - probeAt > PROBE_CONFIRMATION_LIMIT_MS) ||
    (inboundAge !== null && inboundAge > INBOUND_SILENCE_LIMIT_MS);
  if (!interrupted) return { kind: "active", allowsControl: true, allowsRealtime: true, retainsScene: true, retentionDeadlineMs: null };

  const reconnectAt = finite(connection.nextReconnectAtMs) && connection.nextReconnectAtMs > 0 ? connection.nextReconnectAtMs : null;
  const deadline = reconnectAt ?? (evidenceAt ?? nowMs) + SCENE_RETENTION_MS;
  return { kind: "interrupted", allowsControl: false, allowsRealtime: false, retainsScene: nowMs < deadline, retentionDeadlineMs: deadline };
}

export function cardLinkState(evidence: ConnectionEvidence): "connected" | "degraded" | "lost" {
  if (evidence.stationLost) return "lost";
  if (evidence.kind === "active") return "connected";
  if (evidence.kind === "transitional") return "degraded";
  if (evidence.kind === "interrupted" && evidence.retainsScene) return "degraded";
  return "lost";
}

export function registryLinkState(evidence: ConnectionEvidence): "active" | "interrupted" | "disconnected" | "unknown" {
  if (evidence.kind === "active") return "active";
  if (evidence.kind === "interrupted") return evidence.retainsScene ? "interrupted" : "disconnected";
  if (evidence.kind === "terminal") return "disconnected";
  return "unknown";
}
