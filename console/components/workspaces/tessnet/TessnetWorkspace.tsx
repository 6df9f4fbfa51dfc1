// The protocol monitor page: what the monitor knows, read-only, with the readiness of every
// entity and the reason for each blocked gate.

import { Button } from "@carbon/react";
import { useEffect, useMemo, useState, type TableHTMLAttributes } from "react";
import type { JsonObject, TessnetMonitorSnapshot } from "../../../platform/bridge/records";
import { allEntityReadiness, debugSnapshot, endpointEntitySummary, gateAge, MonitorEntry } from "../../../platform/runtime/commands/protocolMonitor";
import { asNumber, asObject, asText, connections, listOfObjects, vehicles } from "../../../platform/runtime/commands/snapshotView";
import { renderText } from "../../../platform/runtime/commands/textRef";
import { shellStore, useShellStore } from "../../../platform/runtime/store/shellStore";
import { useTexts } from "../../../platform/runtime/texts";
import { refreshTessnetMonitorSnapshot, startTessnetDiscovery, startTessnetMonitor } from "../../../platform/runtime/store/connectionsOps";

const M = "shell.tessnetMonitor";
const R = `${M}.readiness`;
const TABS = ["discovery", "connections", "events", "logs"] as const;
type Translate = (key: string, params?: Record<string, string | number>) => string;

// A table that scrolls sideways inside the page when its identifiers are wider than the page.
function Table({ children, ...rest }: TableHTMLAttributes<HTMLTableElement>) {
  return (
    <div className="tessnet-monitor__table">
      <table className="cds--data-table cds--data-table--sm" {...rest}>
        {children}
      </table>
    </div>
  );
}

// One table heading row from a group of column texts.
function Head({ t, group, columns }: { t: Translate; group: string; columns: readonly string[] }) {
  return (
    <thead>
      <tr>
        {columns.map((column) => (
          <th key={column}>{t(`${M}.${group}.columns.${column}`)}</th>
        ))}
      </tr>
    </thead>
  );
}
const dash = (value: unknown) => (value === null || value === undefined || value === "" ? "-" : String(value));
const localTime = (ms: unknown) => (typeof ms === "number" ? new Date(ms).toLocaleTimeString() : "-");

export function TessnetWorkspace() {
  const snapshot = useShellStore((state) => state.tessnetMonitor.snapshot) as unknown as TessnetMonitorSnapshot | null;
  const busy = useShellStore((state) => state.tessnetMonitor.busy);
  const storeError = useShellStore((state) => state.tessnetMonitor.error);
  const [tab, setTab] = useState(0);
  const [chosen, setChosen] = useState<string | null>(null);
  const { t } = useTexts();
  const text = (ref: Parameters<typeof renderText>[0]) => renderText(ref, (key, params) => t(key, params));

  // The page stays mounted after its first visit: a stopped monitor is started again, the scan
  // happens once per mount.
  const entry = useMemo(
    () =>
      new MonitorEntry({
        runtimeStarted: () => shellStore.getState().tessnetMonitor.snapshot?.runtimeStarted === true,
        busy: () => shellStore.getState().tessnetMonitor.busy,
        start: startTessnetMonitor,
        scan: () => startTessnetDiscovery(false),
      }),
    [],
  );
  useEffect(() => void entry.storeChanged(), [entry, snapshot?.runtimeStarted, busy]);
  useEffect(() => () => entry.dispose(), [entry]);

  const started = snapshot?.runtimeStarted === true;
  const links = connections(snapshot);
  const entities = vehicles(snapshot);
  const devices = listOfObjects(snapshot?.discoveredDevices);
  const first = links[0];
  const readiness = allEntityReadiness(snapshot, Date.now());
  const chosenKey = chosen ?? (typeof snapshot?.selectedVehicleKey === "string" ? snapshot.selectedVehicleKey : null) ?? readiness[0]?.vehicleKey ?? null;
  const chosenReadiness = readiness.find((entry) => entry.vehicleKey === chosenKey) ?? null;
  const passCount = readiness.filter((entry) => entry.overall === "pass").length;
  const error = storeError ?? (typeof snapshot?.lastError === "string" ? snapshot.lastError : null);
  const debug = debugSnapshot(snapshot);

  return (
    <section className="tessnet-monitor" data-testid="tessnet-workspace">
      <header>
        <h2>{t(`${M}.title`)}</h2>
        <p>{first ? `${asText(first.remoteIp)}:${String(first.remoteTcpPort ?? "")}` : snapshot ? asText(snapshot.remoteEndpoint) || "-" : t(`${M}.page.overview`)}</p>
        <Button kind="tertiary" size="sm" type="button" disabled={!started || busy} onClick={() => void refreshTessnetMonitorSnapshot()}>
          {t(`${M}.page.refresh`)}
        </Button>
        {error && (
          <div role="alert">
            <strong>{t(`${M}.page.error`)}</strong> {error}
          </div>
        )}
      </header>
      <div role="tablist">
        {TABS.map((name, index) => (
          <Button kind="ghost" size="sm" key={name} type="button" role="tab" data-tab={name} aria-selected={tab === index} onClick={() => setTab(index)}>
            {t(`${M}.tabs.${name}`)}
          </Button>
        ))}
      </div>

      {tab === 0 && (
        <div>
          <p>{t(`${M}.endpoints.line`, { bind: asText(snapshot?.udpBindEndpoint) || "0.0.0.0:9966", count: devices.length })}</p>
          <Button kind="tertiary" size="sm" type="button" disabled={busy} onClick={() => void startTessnetDiscovery(true)}>
            {t(`${M}.endpoints.rescan`)}
          </Button>
          {devices.length === 0 ? (
            <p>{t(`${M}.endpoints.empty`)}</p>
          ) : (
            <Table>
              <Head t={t} group="endpoints" columns={["endpoint", "endpointId", "address", "vehicles", "sequence", "state"]} />
              <tbody>
                {devices.map((device) => (
                  <tr key={asText(device.id)}>
                    <td>{asText(device.displayName)} {asText(device.agentType)} · {t(`${M}.tables.agent`, { id: String(device.agentId ?? "") })}</td>
                    <td>{asText(device.endpointId)}</td>
                    <td>{asText(device.sourceIp)}:{String(device.tcpListenPort ?? "")}</td>
                    <td>{text(endpointEntitySummary(device))}</td>
                    <td>{String(device.sequence ?? "")}</td>
                    <td>{t(`${M}.endpoints.states.${device.stale === true ? "stale" : device.selected === true ? "connected" : "online"}`)}</td>
                  </tr>
                ))}
              </tbody>
            </Table>
          )}
        </div>
      )}

      {tab === 1 && (
        <div>
          <p>{t(`${M}.sessions.line`, { sessions: links.length, entities: entities.length, session: asText(snapshot?.sessionState) || "IDLE", link: asText(snapshot?.linkState) || "DOWN" })}</p>
          {links.length === 0 ? (
            <p>{t(`${M}.sessions.empty`)}</p>
          ) : (
            <Table>
              <Head t={t} group="sessions" columns={["connectionId", "peerId", "remote", "session", "revision", "liveness", "probe", "state"]} />
              <tbody>
                {links.map((link) => (
                  <tr key={asText(link.connectionId)}>
                    <td>{asText(link.connectionId)}</td>
                    <td>{dash(link.peerId)}</td>
                    <td>{asText(link.remoteIp)}:{String(link.remoteTcpPort ?? "")}</td>
                    <td>{link.sessionId ? String(link.sessionId) : "-"}</td>
                    <td>{dash(link.directoryRevision)}{link.directoryRefreshPending === true ? ` · ${t(`${M}.sessions.refreshing`)}` : ""}</td>
                    <td>{link.lastInboundAgeMs === null || link.lastInboundAgeMs === undefined ? t(`${M}.sessions.waitingInbound`) : `${asText(link.lastInboundFamily) || "MESSAGE"} · ${String(link.lastInboundAgeMs)} ms`}</td>
                    <td>
                      {link.probePending === true
                        ? t(`${M}.sessions.waitingProbe`)
                        : `${asNumber(link.lastProbeRttMs) !== null ? `${String(link.lastProbeRttMs)} ms · ` : ""}${t(`${M}.sessions.probeCounts`, { failures: String(link.livenessFailureCount ?? 0), isolated: String(link.isolatedInboundCount ?? 0) })}`}
                    </td>
                    <td>
                      {asText(link.state)}
                      {asText(link.lastError)
                        ? ` · ${asText(link.lastError)}`
                        : asText(link.livenessCause) && asText(link.livenessCause) !== "NONE"
                          ? ` · ${asText(link.livenessCause)}${asText(link.livenessReason) ? ` · ${asText(link.livenessReason)}` : ""}`
                          : ""}
                    </td>
                  </tr>
                ))}
              </tbody>
            </Table>
          )}

          <section aria-label={t(`${R}.ariaLabel`)} data-testid="tessnet-readiness">
            <h3>{t(`${R}.heading`)}</h3>
            <p>{t(`${R}.description`)}</p>
            <p>
              {readiness.length} {t(`${R}.summary.entities`)} · {passCount} {t(`${R}.summary.pass`)} · {readiness.length - passCount} {t(`${R}.summary.blocked`)}
            </p>
            {readiness.length === 0 ? (
              <p>{t(`${R}.empty`)}</p>
            ) : (
              <ul>
                {readiness.map((entity) => {
                  const vehicle = entities.find((v) => asText(asObject(v.descriptor)?.vehicleKey) === entity.vehicleKey);
                  const descriptor = asObject(vehicle?.descriptor) ?? {};
                  const failing = entity.gates.find((gate) => gate.state !== "pass");
                  return (
                    <li key={entity.vehicleKey}>
                      <Button kind="tertiary" size="sm" type="button" onClick={() => setChosen(entity.vehicleKey)}>
                        {asText(descriptor.displayName) || asText(descriptor.entityUid)} · {entity.vehicleKey} {asText(descriptor.vehicleKind).toUpperCase()}
                        {entity.vehicleKey === chosenKey ? ` · ${t(`${R}.current`)}` : ""} · {t(`${R}.states.${entity.overall}`)} ·{" "}
                        {failing ? text(failing.reason) : t(`${R}.reasons.ready`)}
                      </Button>
                    </li>
                  );
                })}
              </ul>
            )}
            {chosenReadiness && (
              <Table data-testid="tessnet-gates">
                <tbody>
                  {chosenReadiness.gates.map((gate) => (
                    <tr key={gate.gate} data-gate={gate.gate} data-state={gate.state}>
                      <td>{t(`${R}.fields.${gate.gate}`)}</td>
                      <td>{t(`${R}.states.${gate.state}`)}</td>
                      <td>{text(gate.value)}</td>
                      <td>{text(gateAge(gate))}</td>
                      <td>{gate.reason ? text(gate.reason) : t(`${R}.reasons.ok`)}</td>
                    </tr>
                  ))}
                </tbody>
              </Table>
            )}
          </section>

          <h3>{t(`${M}.leases.heading`)}</h3>
          <p>{t(`${M}.leases.description`)}</p>
          <LeaseTable entities={entities} t={t} />

          <h3>{t(`${M}.relays.heading`)}</h3>
          <p>{t(`${M}.relays.description`)}</p>
          <RelayTable entities={entities} t={t} />

          <h3>{t(`${M}.directory.heading`)}</h3>
          <p>{typeof snapshot?.selectedVehicleKey === "string" ? snapshot.selectedVehicleKey : t(`${M}.directory.noSelection`)}</p>
          {entities.length === 0 ? (
            <p>{t(`${M}.directory.empty`)}</p>
          ) : (
            <Table>
              <Head t={t} group="directory" columns={["name", "entityUid", "vehicleKey", "agent", "role", "availability", "attached"]} />
              <tbody>
                {entities.map((vehicle) => {
                  const d = asObject(vehicle.descriptor) ?? {};
                  return (
                    <tr key={asText(d.vehicleKey)}>
                      <td>{asText(d.displayName)}</td>
                      <td>{asText(d.entityUid)}</td>
                      <td>{asText(d.vehicleKey)}</td>
                      <td>{asText(d.agentType)} {String(d.agentId ?? "")}</td>
                      <td>{asText(d.role)}</td>
                      <td>{asText(d.availability)}</td>
                      <td>{t(`${M}.directory.${d.attached === false ? "no" : "yes"}`)}</td>
                    </tr>
                  );
                })}
              </tbody>
            </Table>
          )}
        </div>
      )}

      {tab === 2 && (
        <div>
          <p>{t(`${M}.events.line`, { count: listOfObjects(snapshot?.events).length })}</p>
          {listOfObjects(snapshot?.events).length === 0 ? (
            <p>{t(`${M}.events.empty`)}</p>
          ) : (
            <Table>
              <Head t={t} group="events" columns={["time", "event", "summary", "correlation", "phase", "result"]} />
              <tbody>
                {listOfObjects(snapshot?.events).slice().reverse().map((event, index) => (
                  <tr key={`${String(event.id ?? index)}`}>
                    <td>{localTime(event.timestampMs)}</td>
                    <td>{asText(event.eventType)}</td>
                    <td>{asText(event.detail) || asText(event.summary)}</td>
                    <td>{dash(event.correlationId)}</td>
                    <td>{dash(event.commandPhase)}</td>
                    <td>{dash(event.resultCode)}</td>
                  </tr>
                ))}
              </tbody>
            </Table>
          )}
        </div>
      )}

      {tab === 3 && (
        <div>
          <p>{t(`${M}.logs.line`, { count: listOfObjects(snapshot?.logs).length })}</p>
          {listOfObjects(snapshot?.logs).length === 0 ? (
            <p>{t(`${M}.logs.empty`)}</p>
          ) : (
            <Table>
              <Head t={t} group="logs" columns={["time", "level", "source", "message"]} />
              <tbody>
                {listOfObjects(snapshot?.logs).slice().reverse().map((log, index) => (
                  <tr key={`${String(log.id ?? index)}`}>
                    <td>{localTime(log.atMs ?? log.timestampMs)}</td>
                    <td>{asText(log.level)}</td>
                    <td>{asText(log.source)}</td>
                    <td>{asText(log.message)}</td>
                  </tr>
                ))}
              </tbody>
            </Table>
          )}
          <pre data-testid="tessnet-debug">{debug ? JSON.stringify(debug, null, 2) : t(`${M}.logs.waitingSnapshot`)}</pre>
          <Button kind="tertiary" size="sm" type="button" disabled={!debug} onClick={() => void navigator.clipboard?.writeText(JSON.stringify(debug, null, 2)).catch(() => undefined)}>
            {t(`${M}.logs.copy`)}
          </Button>
        </div>
      )}
    </section>
  );
}

function LeaseTable({ entities, t }: { entities: JsonObject[]; t: Translate }) {
  const rows = entities.flatMap((vehicle) =>
    listOfObjects(vehicle.authorityLeases).map((lease) => ({ key: asText(asObject(vehicle.descriptor)?.vehicleKey), lease })),
  );
  if (rows.length === 0) return <p>{t(`${M}.leases.empty`)}</p>;
  return (
    <Table>
      <Head t={t} group="leases" columns={["entity", "scope", "state", "remaining", "result"]} />
      <tbody>
        {rows.map(({ key, lease }) => (
          <tr key={`${key}:${asText(lease.scope)}`}>
            <td>{key}</td>
            <td>{asText(lease.scope)}</td>
            <td>{asText(lease.state)}</td>
            <td>{lease.pending === true ? t(`${M}.leases.pending`) : `${Math.floor((asNumber(lease.remainingMs) ?? 0) / 1000)} s`}</td>
            <td>{asText(lease.detail) || (asText(lease.reasonCode) ? `reason=${asText(lease.reasonCode)}` : "-")}</td>
          </tr>
        ))}
      </tbody>
    </Table>
  );
}

function RelayTable({ entities, t }: { entities: JsonObject[]; t: Translate }) {
  const rows = entities.flatMap((vehicle) =>
    listOfObjects(asObject(vehicle.camera)?.liveSessions).map((live) => ({ key: asText(asObject(vehicle.descriptor)?.vehicleKey), live })),
  );
  if (rows.length === 0) return <p>{t(`${M}.relays.empty`)}</p>;
  return (
    <Table>
      <Head t={t} group="relays" columns={["entity", "camera", "codec", "resolution", "frames", "drops", "latency", "state"]} />
      <tbody>
        {rows.map(({ key, live }) => {
          const width = asNumber(live.width);
          const height = asNumber(live.height);
          const age = live.lastFrameAgeMs;
          return (
            <tr key={`${key}:${asText(live.liveSessionId)}`}>
              <td>{key}</td>
              <td>{asText(live.cameraUid)}</td>
              <td>{asText(live.codec) || t(`${M}.relays.waitingSdp`)}</td>
              <td>{width && height ? `${width} x ${height}` : "-"}</td>
              <td>{t(`${M}.relays.frames`, { fps: (asNumber(live.fps) ?? 0).toFixed(1), count: String(live.frameCount ?? 0) })}</td>
              <td>{t(`${M}.relays.drops`, { lost: String(live.rtpLostPackets ?? 0), dropped: String(live.queueDrops ?? 0) })}</td>
              <td>{age === null || age === undefined ? t(`${M}.relays.waitingFrame`) : t(`${M}.relays.latency`, { age: String(age), first: String(live.firstFrameMs ?? "-") })}</td>
              <td>
                {asText(live.state)}
                {asText(live.error) ? ` · ${asText(live.error)}` : ` · ${t(`${M}.relays.reconnects`, { count: String(live.reconnectCount ?? 0) })}`}
                {live.consumerActive === true ? ` · ${t(`${M}.relays.playing`)}` : ""}
              </td>
            </tr>
          );
        })}
      </tbody>
    </Table>
  );
}
