// Discovery candidates: the fixed manual entry, devices of the snapshot turned candidates, the
// list kept across snapshots (a vanished device stays, stale) and the stale timing.

import type { JsonObject, JsonValue } from "../../bridge/records";

export interface DiscoveryCandidate {
  id: string;
  title: string;
  kind: "UAV" | "UGV";
  source: "manual" | "tessnet";
  ip: string;
  udpPort: number;
  tcpPort: number;
  status: "discovered" | "connected";
  endpointId?: string;
  protocolVersion?: string;
  lastSeenMs?: number;
  discoveryPeriodMs?: number;
  stale?: boolean;
}

export const MANUAL_CANDIDATE: DiscoveryCandidate = {
  id: "manual-single-uav",
  title: "手动输入",
  kind: "UAV",
  source: "manual",
  ip: "",
  udpPort: 9696,
  tcpPort: 9696,
  status: "discovered",
};

const text = (v: JsonValue | undefined): string => (typeof v === "string" ? v : "");
const num = (v: JsonValue | undefined): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function objectList(value: JsonValue | undefined): JsonObject[] {
  return Array.isArray(value) ? value.filter((v): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v)) : [];
}

export function candidateKind(agentType: string): "UAV" | "UGV" {
  const lower = agentType.trim().toLowerCase();
  return lower === "ugv" || lower.endsWith(".ugv") ? "UGV" : "UAV";
}

export function candidateFromDevice(device: JsonObject): DiscoveryCandidate {
  return {
    id: text(device.id),
    title: text(device.displayName),
    kind: candidateKind(text(device.agentType)),
    source: "tessnet",
    ip: text(device.sourceIp),
    udpPort: num(device.udpBindPort),
    tcpPort: num(device.tcpListenPort),
    status: device.selected === true ? "connected" : "discovered",
    endpointId: text(device.endpointId),
    protocolVersion: text(device.protocolVersion),
    lastSeenMs: num(device.lastSeenMs),
    discoveryPeriodMs: num(device.discoveryPeriodMs),
    stale: device.stale === true,
  };
}

export function freshCandidates(devices: JsonObject[]): DiscoveryCandidate[] {
  return [MANUAL_CANDIDATE, ...devices.map(candidateFromDevice).filter((c) => !c.stale)];
}

// The manual entry first; earlier candidates in their order, replaced by their new version or
// kept as stale; then new fresh ones.
export function maintainCandidates(previous: DiscoveryCandidate[], devices: JsonObject[]): DiscoveryCandidate[] {
  const next = new Map(devices.map(candidateFromDevice).map((c) => [c.id, c]));
  const out: DiscoveryCandidate[] = [MANUAL_CANDIDATE];
  const seen = new Set<string>([MANUAL_CANDIDATE.id]);
  for (const c of previous) {
    if (c.source === "manual" || seen.has(c.id)) continue;
    out.push(next.get(c.id) ?? { ...c, stale: true });
    seen.add(c.id);
  }
  for (const c of next.values()) {
    if (!seen.has(c.id) && !c.stale) {
      out.push(c);
      seen.add(c.id);
    }
  }
  return out;
}

export const STALE_VISIBLE_MS = 3000;
export const STALE_RETIRING_MS = 180;

export type CandidateVisibility = "visible" | "retiring" | "hidden";

// Stale candidates stay for 3 s, show as retiring for 180 ms, then hide; fresh again cancels.
export class StaleTimeline {
  private staleSince = new Map<string, number>();

  constructor(private readonly now: () => number) {}

  observe(candidates: DiscoveryCandidate[]): void {
    const ids = new Set<string>();
    for (const c of candidates) {
      ids.add(c.id);
      if (c.stale) {
        if (!this.staleSince.has(c.id)) this.staleSince.set(c.id, this.now());
      } else this.staleSince.delete(c.id);
    }
    for (const id of [...this.staleSince.keys()]) if (!ids.has(id)) this.staleSince.delete(id);
  }

  visibility(id: string): CandidateVisibility {
    const since = this.staleSince.get(id);
    if (since === undefined) return "visible";
    const age = this.now() - since;
    if (age < STALE_VISIBLE_MS) return "visible";
    if (age < STALE_VISIBLE_MS + STALE_RETIRING_MS) return "retiring";
    return "hidden";
  }

  // The next moment a visibility changes, for the view's timer.
  nextChangeInMs(): number | null {
    let next: number | null = null;
    for (const since of this.staleSince.values()) {
      const age = this.now() - since;
      const left = age < STALE_VISIBLE_MS ? STALE_VISIBLE_MS - age : age < STALE_VISIBLE_MS + STALE_RETIRING_MS ? STALE_VISIBLE_MS + STALE_RETIRING_MS - age : null;
      if (left !== null && (next === null || left < next)) next = left;
    }
    return next;
  }
}
