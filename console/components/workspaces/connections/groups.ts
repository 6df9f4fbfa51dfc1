// Discovered candidates gathered into endpoint groups: candidates that share an endpoint id or
// an address are one endpoint, however many datagrams named it.

import type { JsonObject } from "../../../platform/bridge/records";
import type { DiscoveryCandidate } from "../../../platform/runtime/connections/candidates";

export interface EndpointGroup {
  key: string;
  candidates: DiscoveryCandidate[];
  candidate: DiscoveryCandidate;
  device: JsonObject | null;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

function matches(candidate: DiscoveryCandidate, device: JsonObject): boolean {
  if (str(device.id) === candidate.id) return true;
  if (candidate.endpointId && str(device.endpointId) === candidate.endpointId) return true;
  return candidate.ip !== "" && str(device.sourceIp) === candidate.ip && Number(device.tcpListenPort) === candidate.tcpPort;
}

function aliases(candidate: DiscoveryCandidate, devices: JsonObject[]): string[] {
  const out: string[] = [];
  const add = (endpointId: string, ip: string, port: number) => {
    if (endpointId) out.push(`endpoint:${endpointId}`);
    if (ip) out.push(`address:${ip}:${port}`);
  };
  add(candidate.endpointId ?? "", candidate.ip, candidate.tcpPort);
  for (const d of devices) add(str(d.endpointId), str(d.sourceIp), Number(d.tcpListenPort));
  if (out.length === 0) out.push(`candidate:${candidate.id}`);
  return out;
}

export function deviceScore(device: JsonObject): number {
  const count = device.managedEntityCount;
  const entities = Array.isArray(device.managedEntities) ? device.managedEntities.length : 0;
  return (typeof count === "number" ? 1000 : 0) + 100 * entities + (device.stale === true ? 0 : 10);
}

export function endpointGroups(candidates: DiscoveryCandidate[], devices: JsonObject[]): EndpointGroup[] {
  const tessnet = candidates.filter((c) => c.source === "tessnet");
  const parent = tessnet.map((_c, i) => i);
  const root = (i: number): number => (parent[i] === i ? i : (parent[i] = root(parent[i])));
  const owner = new Map<string, number>();
  const matched = tessnet.map((c) => devices.filter((d) => matches(c, d)));
  tessnet.forEach((c, i) => {
    for (const alias of aliases(c, matched[i])) {
      const held = owner.get(alias);
      if (held === undefined) owner.set(alias, i);
      else {
        const a = root(held);
        const b = root(i);
        if (a !== b) parent[Math.max(a, b)] = Math.min(a, b);
      }
    }
  });
  const byRoot = new Map<number, number[]>();
  tessnet.forEach((_c, i) => {
    const r = root(i);
    byRoot.set(r, [...(byRoot.get(r) ?? []), i]);
  });
  const groups: EndpointGroup[] = [];
  for (const members of [...byRoot.values()].sort((a, b) => a[0] - b[0])) {
    const groupCandidates = members.map((i) => tessnet[i]);
    const groupDevices = [...new Set(members.flatMap((i) => matched[i]))];
    let device: JsonObject | null = null;
    for (const d of groupDevices) {
      if (
        device === null ||
        deviceScore(d) > deviceScore(device) ||
        (deviceScore(d) === deviceScore(device) && Number(d.lastSeenMs ?? 0) > Number(device.lastSeenMs ?? 0))
      ) {
        device = d;
      }
    }
    const candidate =
      (device && groupCandidates.find((c) => c.id === str(device!.id))) ?? groupCandidates.find((c) => !c.stale) ?? groupCandidates[0];
    groups.push({ key: candidate.id, candidates: groupCandidates, candidate, device });
  }
  return groups;
}
