// The object panel's onboard resource strip: the vehicle computer's CPU, memory and running
// components (host-system block of the fleet's first card) and the link's bandwidth and
// latency, each with the level it reads at, and the short histories its sparklines draw.

import type { TessnetConnectionSnapshot } from "../../platform/runtime/store/snapshotTypes";

export type HostState = "live" | "stale" | "waiting";
export type Level = "normal" | "warning" | "critical";
export type LatencyState = "live" | "waiting" | "disconnected";

export interface ResourceReading {
  host: HostState | null;
  cpuPercent: number | null;
  memoryPercent: number | null;
  nodeCount: number | null;
  // Bytes per second, inbound and outbound; null when not shown.
  bandwidth: { inbound: number | null; outbound: number | null } | null;
  latency: { state: LatencyState; ms: number | null };
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const objectOf = (value: unknown): Record<string, unknown> | null => (value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null);

export interface ReadingInput {
  connection: TessnetConnectionSnapshot | null;
  evidenceKind: "active" | "interrupted" | "terminal" | "transitional";
  allowsRealtime: boolean;
  // Host-system values belong to the fleet's first card only.
  firstCard: boolean;
}

export function resourceReading(input: ReadingInput): ResourceReading {
  const c = input.connection;
  const hostShown = input.firstCard && input.allowsRealtime && !!c;
  const block = hostShown ? objectOf(c!.hostSystem) : null;
  const host: HostState | null = !hostShown ? null : !block ? "waiting" : c!.hostSystemFresh === true ? "live" : "stale";
  const components = block && Array.isArray(block.activeComponents) ? block.activeComponents.length : null;
  const bandwidth =
    input.allowsRealtime && c && finite(c.lastInboundAgeMs)
      ? {
          inbound: finite(c.inboundPayloadBytesPerSecond) ? (c.inboundPayloadBytesPerSecond as number) : null,
          outbound: finite(c.outboundPayloadBytesPerSecond) ? (c.outboundPayloadBytesPerSecond as number) : null,
        }
      : null;
  const confirmed = !!c && finite(c.lastProbeConfirmedAtMs) && (c.lastProbeConfirmedAtMs as number) > 0 && finite(c.lastProbeRttMs);
  const latency: ResourceReading["latency"] =
    input.evidenceKind === "interrupted" || input.evidenceKind === "terminal"
      ? { state: "disconnected", ms: null }
      : input.evidenceKind === "active" && confirmed
        ? { state: "live", ms: Math.round(c!.lastProbeRttMs as number) }
        : { state: "waiting", ms: null };
  return {
    host,
    cpuPercent: block && finite(block.cpuPercent) ? block.cpuPercent : null,
    memoryPercent: block && finite(block.memoryPercent) ? block.memoryPercent : null,
    nodeCount: components,
    bandwidth,
    latency,
  };
}

export function percentLevel(percent: number | null): Level {
  if (percent === null) return "normal";
  return percent >= 90 ? "critical" : percent >= 70 ? "warning" : "normal";
}

export function latencyLevel(ms: number | null): Level {
  if (ms === null) return "normal";
  return ms >= 250 ? "critical" : ms >= 100 ? "warning" : "normal";
}

export const percentText = (percent: number | null) => (percent === null ? "—" : `${percent.toFixed(1)}%`);

// `unitText` is the unit as the operator's language writes it ("Мбіт/с" in Ukrainian).
export function bandwidthText(bytesPerSecond: number | null, unit: "mbps" | "MBps", unitText = unit === "MBps" ? "MB/s" : "Mbps"): string {
  if (bytesPerSecond === null) return "—";
  return unit === "MBps" ? `${(bytesPerSecond / 1_000_000).toFixed(2)} ${unitText}` : `${((bytesPerSecond * 8) / 1_000_000).toFixed(2)} ${unitText}`;
}

// ——— sparklines ———

export const HISTORY_SAMPLES = 30;
export const HISTORY_PERIOD_MS = 1000;

export function pushSample(history: readonly (number | null)[], value: number | null): (number | null)[] {
  const next = [...history, value];
  return next.length > HISTORY_SAMPLES ? next.slice(next.length - HISTORY_SAMPLES) : next;
}

// The vertical range a sparkline draws over: CPU and memory on 0..100, others between their
// own minimum and maximum, widened around the middle to a span of at least 1.
export function sparkRange(values: readonly (number | null)[], fixed: boolean): [number, number] {
  if (fixed) return [0, 100];
  const seen = values.filter(finite);
  if (seen.length === 0) return [0, 1];
  let low = Math.min(...seen);
  let high = Math.max(...seen);
  if (high - low < 1) {
    const mid = (low + high) / 2;
    low = mid - 0.5;
    high = mid + 0.5;
  }
  return [low, high];
}

// The polyline points of a sparkline `width` × `height`, oldest sample on the left; a gap
// (null) breaks nothing, it is simply left out.
export function sparkPoints(values: readonly (number | null)[], range: [number, number], width: number, height: number): string {
  const step = width / Math.max(1, HISTORY_SAMPLES - 1);
  const offset = HISTORY_SAMPLES - values.length;
  const [low, high] = range;
  return values
    .map((v, i) => (finite(v) ? `${((offset + i) * step).toFixed(1)},${(height - ((Math.min(high, Math.max(low, v)) - low) / (high - low)) * height).toFixed(1)}` : null))
    .filter((p): p is string => p !== null)
    .join(" ");
}

// The two-sided bandwidth chart's scale: the largest value of either side, at least 1.
export function bandwidthScale(inbound: readonly (number | null)[], outbound: readonly (number | null)[]): number {
  return Math.max(1, ...inbound.filter(finite), ...outbound.filter(finite));
}

// ——— whether the object panel has live data to show resources for ———

export type PanelDataState = "disconnected" | "available" | "unavailable";

interface PanelVehicle {
  descriptor: { vehicleKey: string; connectionId: string; availability?: string };
  telemetryFresh?: boolean;
  localOdomFresh?: boolean;
}

export function panelDataState(
  snapshot: { peerReady?: boolean; telemetryFresh?: boolean; localOdomFresh?: boolean; connections?: TessnetConnectionSnapshot[] } | null,
  vehicles: readonly PanelVehicle[],
  selectedKey: string,
  allowsRealtime: (connection: TessnetConnectionSnapshot | undefined) => boolean,
): PanelDataState {
  if (!snapshot || snapshot.peerReady !== true) return "disconnected";
  const connections = snapshot.connections ?? [];
  const realtime = (v: PanelVehicle) => (connections.length === 0 ? snapshot.peerReady === true : allowsRealtime(connections.find((c) => c.connectionId === v.descriptor.connectionId)));
  const live = vehicles.filter((v) => v.descriptor.availability !== "offline" && realtime(v));
  const selected = live.find((v) => v.descriptor.vehicleKey === selectedKey);
  const fresh = (v: { telemetryFresh?: boolean; localOdomFresh?: boolean }) => v.telemetryFresh === true || v.localOdomFresh === true;
  if (!selected && fresh(snapshot) && (connections.length === 0 || connections.some((c) => allowsRealtime(c)))) return "available";
  return (selected ? [selected] : live).some(fresh) ? "available" : "unavailable";
}
