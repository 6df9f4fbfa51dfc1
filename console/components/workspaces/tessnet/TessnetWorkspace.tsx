// The protocol monitor page: what the monitor knows, read-only, with the readiness of every
// entity and the reason for each blocked gate.

import { Button } from "@carbon/react";
import { useEffect, useMemo, useState } from "react";
import type { JsonObject, TessnetMonitorSnapshot } from "../../../platform/bridge/records";
import { allEntityReadiness, debugSnapshot, endpointEntitySummary, formatAge, MonitorEntry } from "../../../platform/runtime/commands/protocolMonitor";
import { asNumber, asObject, asText, connections, listOfObjects, vehicles } from "../../../platform/runtime/commands/snapshotView";
import { renderText } from "../../../platform/runtime/commands/textRef";
import { shellStore, useShellStore } from "../../../platform/runtime/store/shellStore";
import { useTexts } from "../../../platform/runtime/texts";
import { refreshTessnetMonitorSnapshot, startTessnetDiscovery, startTessnetMonitor } from "../../../platform/runtime/store/connectionsOps";

const R = "shell.tessnetMonitor.readiness";
const TABS = ["端点发现", "连接与实体", "协议事件", "日志与快照"];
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
        <h2>TessNet 调试</h2>
        <p>{first ? `${asText(first.remoteIp)}:${String(first.remoteTcpPort ?? "")}` : snapshot ? asText(snapshot.remoteEndpoint) || "-" : "端点发现、会话状态、实体目录与协议日志"}</p>
        <Button kind="tertiary" size="sm" type="button" disabled={!started || busy} onClick={() => void refreshTessnetMonitorSnapshot()}>
          刷新快照
        </Button>
        {error && (
          <div role="alert">
            <strong>TessNet 错误</strong> {error}
          </div>
        )}
      </header>
      <div role="tablist">
        {TABS.map((label, index) => (
          <Button kind="ghost" size="sm" key={label} type="button" role="tab" aria-selected={tab === index} onClick={() => setTab(index)}>
            {label}
          </Button>
        ))}
      </div>

      {tab === 0 && (
        <div>
          <p>
            UDP {asText(snapshot?.udpBindEndpoint) || "0.0.0.0:9966"} · {devices.length} 个端点
          </p>
          <Button kind="tertiary" size="sm" type="button" disabled={busy} onClick={() => void startTessnetDiscovery(true)}>
            重新扫描
          </Button>
          {devices.length === 0 ? (
            <p>尚未收到 TessNet 发现广播。</p>
          ) : (
            <table className="cds--data-table cds--data-table--sm">
              <thead>
                <tr><th>端点</th><th>Endpoint ID</th><th>地址</th><th>载具摘要</th><th>序列</th><th>状态</th></tr>
              </thead>
              <tbody>
                {devices.map((device) => (
                  <tr key={asText(device.id)}>
                    <td>{asText(device.displayName)} {asText(device.agentType)} · Agent {String(device.agentId ?? "")}</td>
                    <td>{asText(device.endpointId)}</td>
                    <td>{asText(device.sourceIp)}:{String(device.tcpListenPort ?? "")}</td>
                    <td>{endpointEntitySummary(device)}</td>
                    <td>{String(device.sequence ?? "")}</td>
                    <td>{device.stale === true ? "广播过期" : device.selected === true ? "已连接" : "在线"}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      )}

      {tab === 1 && (
        <div>
          <p>
            {links.length} 条会话 · {entities.length} 个实体 · {asText(snapshot?.sessionState) || "IDLE"} / {asText(snapshot?.linkState) || "DOWN"}
          </p>
          {links.length === 0 ? (
            <p>当前没有 TessNet 会话。</p>
          ) : (
            <table className="cds--data-table cds--data-table--sm">
              <thead>
                <tr><th>Connection ID</th><th>Peer ID</th><th>远端</th><th>Session</th><th>目录版本</th><th>会话存活</th><th>目录探测</th><th>状态</th></tr>
              </thead>
              <tbody>
                {links.map((link) => (
                  <tr key={asText(link.connectionId)}>
                    <td>{asText(link.connectionId)}</td>
                    <td>{dash(link.peerId)}</td>
                    <td>{asText(link.remoteIp)}:{String(link.remoteTcpPort ?? "")}</td>
                    <td>{link.sessionId ? String(link.sessionId) : "-"}</td>
                    <td>{dash(link.directoryRevision)}{link.directoryRefreshPending === true ? " · 刷新中" : ""}</td>
                    <td>{link.lastInboundAgeMs === null || link.lastInboundAgeMs === undefined ? "等待有效入站" : `${asText(link.lastInboundFamily) || "MESSAGE"} · ${String(link.lastInboundAgeMs)} ms`}</td>
                    <td>
                      {link.probePending === true
                        ? "等待响应"
                        : `${asNumber(link.lastProbeRttMs) !== null ? `${String(link.lastProbeRttMs)} ms · ` : ""}${String(link.livenessFailureCount ?? 0)} 次失败 · ${String(link.isolatedInboundCount ?? 0)} 条隔离`}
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
            </table>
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
              <table className="cds--data-table cds--data-table--sm" data-testid="tessnet-gates">
                <tbody>
                  {chosenReadiness.gates.map((gate) => (
                    <tr key={gate.gate} data-gate={gate.gate} data-state={gate.state}>
                      <td>{t(`${R}.fields.${gate.gate}`)}</td>
                      <td>{t(`${R}.states.${gate.state}`)}</td>
                      <td>{gate.value}</td>
                      <td>{gate.gate === "authority" || gate.gate === "odom" || gate.gate === "controlState" || gate.gate === "link" ? formatAge(gate.ageMs) : "实时快照"}</td>
                      <td>{gate.reason ? text(gate.reason) : t(`${R}.reasons.ok`)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </section>

          <h3>控制租约</h3>
          <p>只读状态；连接与控制权生命周期由运行时自动维护</p>
          <LeaseTable entities={entities} />

          <h3>H.264 直播 Relay</h3>
          <p>RTSP/RTP 解包与本地帧流，只读诊断</p>
          <RelayTable entities={entities} />

          <h3>实体目录</h3>
          <p>{typeof snapshot?.selectedVehicleKey === "string" ? snapshot.selectedVehicleKey : "未选择实体"}</p>
          {entities.length === 0 ? (
            <p>会话尚未返回实体目录。</p>
          ) : (
            <table className="cds--data-table cds--data-table--sm">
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
                      <td>{d.attached === false ? "否" : "是"}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </div>
      )}

      {tab === 2 && (
        <div>
          <p>最近 {listOfObjects(snapshot?.events).length} 条会话、命令与目录事件</p>
          {listOfObjects(snapshot?.events).length === 0 ? (
            <p>当前没有协议事件。</p>
          ) : (
            <table className="cds--data-table cds--data-table--sm">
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
            </table>
          )}
        </div>
      )}

      {tab === 3 && (
        <div>
          <p>本地 TessNet 运行时最近 {listOfObjects(snapshot?.logs).length} 条记录</p>
          {listOfObjects(snapshot?.logs).length === 0 ? (
            <p>当前没有 TessNet 运行日志。</p>
          ) : (
            <table className="cds--data-table cds--data-table--sm">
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
            </table>
          )}
          <pre data-testid="tessnet-debug">{debug ? JSON.stringify(debug, null, 2) : "等待运行时快照"}</pre>
          <Button kind="tertiary" size="sm" type="button" disabled={!debug} onClick={() => void navigator.clipboard?.writeText(JSON.stringify(debug, null, 2)).catch(() => undefined)}>
            复制调试快照
          </Button>
        </div>
      )}
    </section>
  );
}

function LeaseTable({ entities }: { entities: JsonObject[] }) {
  const rows = entities.flatMap((vehicle) =>
    listOfObjects(vehicle.authorityLeases).map((lease) => ({ key: asText(asObject(vehicle.descriptor)?.vehicleKey), lease })),
  );
  if (rows.length === 0) return <p>当前没有租约状态。</p>;
  return (
    <table className="cds--data-table cds--data-table--sm">
      <tbody>
        {rows.map(({ key, lease }) => (
          <tr key={`${key}:${asText(lease.scope)}`}>
            <td>{key}</td>
            <td>{asText(lease.scope)}</td>
            <td>{asText(lease.state)}</td>
            <td>{lease.pending === true ? "处理中" : `${Math.floor((asNumber(lease.remainingMs) ?? 0) / 1000)} s`}</td>
            <td>{asText(lease.detail) || (asText(lease.reasonCode) ? `reason=${asText(lease.reasonCode)}` : "-")}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function RelayTable({ entities }: { entities: JsonObject[] }) {
  const rows = entities.flatMap((vehicle) =>
    listOfObjects(asObject(vehicle.camera)?.liveSessions).map((live) => ({ key: asText(asObject(vehicle.descriptor)?.vehicleKey), live })),
  );
  if (rows.length === 0) return <p>当前没有本地 H.264 直播会话。</p>;
  return (
    <table className="cds--data-table cds--data-table--sm">
      <tbody>
        {rows.map(({ key, live }) => {
          const width = asNumber(live.width);
          const height = asNumber(live.height);
          const age = live.lastFrameAgeMs;
          return (
            <tr key={`${key}:${asText(live.liveSessionId)}`}>
              <td>{key}</td>
              <td>{asText(live.cameraUid)}</td>
              <td>{asText(live.codec) || "等待 SDP"}</td>
              <td>{width && height ? `${width} x ${height}` : "-"}</td>
              <td>{(asNumber(live.fps) ?? 0).toFixed(1)} FPS · {String(live.frameCount ?? 0)} 帧</td>
              <td>{String(live.rtpLostPackets ?? 0)} RTP 丢包 · {String(live.queueDrops ?? 0)} 队列丢弃</td>
              <td>{age === null || age === undefined ? "等待首帧" : `${String(age)} ms · 首帧 ${String(live.firstFrameMs ?? "-")} ms`}</td>
              <td>
                {asText(live.state)}
                {asText(live.error) ? ` · ${asText(live.error)}` : ` · 重连 ${String(live.reconnectCount ?? 0)} 次`}
                {live.consumerActive === true ? " · 播放中" : ""}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
