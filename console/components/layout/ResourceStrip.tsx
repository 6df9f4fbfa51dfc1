// The object panel's onboard resource strip, with sparklines when the chart preference is on.
// The histories take one sample a second and start again when the card changes.
import { useEffect, useRef, useState } from "react";
import { useShell } from "./useShell";
import { useTexts } from "../../platform/runtime/texts";
import { connectionEvidence } from "../../platform/runtime/store/connectionEvidence";
import {
  HISTORY_PERIOD_MS,
  bandwidthScale,
  bandwidthText,
  latencyLevel,
  percentLevel,
  percentText,
  pushSample,
  resourceReading,
  sparkPoints,
  sparkRange,
  type Level,
  type ResourceReading,
} from "./resourceStrip";

const P = "shell.objectPanel.resources";
const W = 64;
const H = 16;

interface Histories {
  cpu: (number | null)[];
  memory: (number | null)[];
  nodes: (number | null)[];
  latency: (number | null)[];
  inbound: (number | null)[];
  outbound: (number | null)[];
}
const EMPTY: Histories = { cpu: [], memory: [], nodes: [], latency: [], inbound: [], outbound: [] };

function Spark({ values, fixed }: { values: (number | null)[]; fixed: boolean }) {
  return (
    <svg className="gcs-resource__spark" viewBox={`0 0 ${W} ${H}`} width={W} height={H} aria-hidden="true">
      <polyline points={sparkPoints(values, sparkRange(values, fixed), W, H)} />
    </svg>
  );
}

function TwoSided({ inbound, outbound }: { inbound: (number | null)[]; outbound: (number | null)[] }) {
  const scale = bandwidthScale(inbound, outbound);
  const half = H / 2;
  return (
    <svg className="gcs-resource__spark gcs-resource__spark--two" viewBox={`0 0 ${W} ${H}`} width={W} height={H} aria-hidden="true">
      <polyline data-side="outbound" points={sparkPoints(outbound, [0, scale], W, half)} />
      <polyline data-side="inbound" transform={`translate(0 ${H}) scale(1 -1)`} points={sparkPoints(inbound, [0, scale], W, half)} />
    </svg>
  );
}

function useReading(): { reading: ResourceReading | null; cardId: string } {
  const cardId = useShell((s) => s.selectedDroneId);
  const firstCard = useShell((s) => s.connectedDroneIds[0] === s.selectedDroneId);
  const vehicle = useShell((s) => s.tessnetMonitor.vehiclesById[s.selectedDroneId]);
  const connection = useShell((s) => (vehicle ? s.tessnetMonitor.connectionsById[vehicle.descriptor.connectionId] : undefined)) ?? null;
  if (!vehicle) return { reading: null, cardId };
  const evidence = connectionEvidence(connection, Date.now());
  return { reading: resourceReading({ connection, evidenceKind: evidence.kind, allowsRealtime: evidence.allowsRealtime, firstCard }), cardId };
}

export function ResourceStrip() {
  const { t } = useTexts();
  const { reading, cardId } = useReading();
  const chart = useShell((s) => s.onboardHealthChartEnabled);
  const unit = useShell((s) => s.bandwidthUnit);
  const [history, setHistory] = useState<Histories>(EMPTY);
  const latest = useRef(reading);
  latest.current = reading;
  useEffect(() => {
    setHistory(EMPTY);
    if (!chart) return;
    const timer = setInterval(() => {
      const r = latest.current;
      if (!r) return;
      setHistory((h) => ({
        cpu: pushSample(h.cpu, r.cpuPercent),
        memory: pushSample(h.memory, r.memoryPercent),
        nodes: pushSample(h.nodes, r.nodeCount),
        latency: pushSample(h.latency, r.latency.ms),
        inbound: pushSample(h.inbound, r.bandwidth?.inbound ?? null),
        outbound: pushSample(h.outbound, r.bandwidth?.outbound ?? null),
      }));
    }, HISTORY_PERIOD_MS);
    return () => clearInterval(timer);
  }, [cardId, chart]);
  if (!reading) return null;

  const cell = (id: string, label: string, value: string, level: Level, extra?: React.ReactNode, state?: string) => (
    <div className="gcs-resource" data-resource={id} data-level={level} data-state={state}>
      <span className="gcs-resource__label" title={label}>{label}</span>
      <span className="gcs-resource__value">{value}</span>
      {extra}
    </div>
  );
  const host = reading.host;
  const nodesLabel = host === "stale" ? t(`${P}.nodesStale`) : host === "waiting" ? t(`${P}.nodesWaiting`) : t(`${P}.nodes`);
  const latencyValue =
    reading.latency.state === "live" ? `${reading.latency.ms} ms` : reading.latency.state === "waiting" ? t(`${P}.waiting`) : t(`${P}.disconnected`);
  return (
    <section className="gcs-resources" aria-label={t(`${P}.ariaLabel`)} data-testid="resource-strip" data-host={host ?? "hidden"}>
      {host !== null && (
        <>
          {cell("cpu", t(`${P}.cpu`), percentText(reading.cpuPercent), percentLevel(reading.cpuPercent), chart && <Spark values={history.cpu} fixed />, host)}
          {cell("memory", t(`${P}.memory`), percentText(reading.memoryPercent), percentLevel(reading.memoryPercent), chart && <Spark values={history.memory} fixed />, host)}
          {cell("nodes", nodesLabel, reading.nodeCount === null ? "-" : String(reading.nodeCount), "normal", chart && <Spark values={history.nodes} fixed={false} />, host)}
        </>
      )}
      {reading.bandwidth && (
        <div className="gcs-resource gcs-resource--wide" data-resource="bandwidth" data-level="normal">
          <span className="gcs-resource__label">{t(`${P}.bandwidth`)}</span>
          <span className="gcs-resource__pair">
            <span data-side="outbound">
              <span className="gcs-resource__sub">{t(`${P}.uplink`)}</span> <span className="gcs-resource__value">{bandwidthText(reading.bandwidth.outbound, unit, t(`settings.bandwidthUnit.${unit}Short`))}</span>
            </span>
            <span data-side="inbound">
              <span className="gcs-resource__sub">{t(`${P}.downlink`)}</span> <span className="gcs-resource__value">{bandwidthText(reading.bandwidth.inbound, unit, t(`settings.bandwidthUnit.${unit}Short`))}</span>
            </span>
          </span>
          {chart && <TwoSided inbound={history.inbound} outbound={history.outbound} />}
        </div>
      )}
      {cell("latency", t(`${P}.latency`), latencyValue, latencyLevel(reading.latency.ms), chart && <Spark values={history.latency} fixed={false} />, reading.latency.state)}
    </section>
  );
}
