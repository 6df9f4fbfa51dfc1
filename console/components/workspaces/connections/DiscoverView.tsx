// Discovery: a forced scan at once and 4 s after each scan while the view is shown and the
// page visible; endpoint groups with their devices; manual connection; connecting the ticks.
import { DialogPortal } from "../../layout/DialogPortal";
import { useEffect, useMemo, useRef, useState, type ReactElement } from "react";
import { Button, Checkbox, InlineNotification, Modal, TextInput } from "@carbon/react";
import { useShell } from "../../layout/useShell";
import { t } from "../../../platform/runtime/texts";
import { connectTessnetEndpoint, startTessnetDiscovery } from "../../../platform/runtime/store/connectionsOps";
import { connectSelectedEntities, toggleConnectionCandidate } from "../../../platform/runtime/store/connectionManager";
import { effectivePicks, togglePick, type Pick } from "./picks";
import { DeviceDetailsDialog } from "./DeviceDetailsDialog";
import { BroadcastConnectDialog, ConnectDialogView } from "./ConnectDialog";
import { broadcastEntityUids, broadcastTarget, connectFailureText, manualTarget, type ConnectTarget } from "./connectDialog";
import type { SelectedEntity } from "../../../platform/runtime/store/connectionManager";
import { store } from "../../layout/useShell";
import type { JsonObject } from "../../../platform/bridge/records";
import type { ConnectionSession } from "../../../platform/runtime/store/connectionsSession";
import { StaleTimeline, objectList } from "../../../platform/runtime/connections/candidates";
import { endpointGroups, type EndpointGroup } from "./groups";
import { endpointName, entityLabel } from "../../../platform/runtime/connections/labels";
import { connectionAt, connectionClass } from "../../../platform/runtime/connections/monitorWaits";
import { descriptorOf, isAttached, vehicleConnectionOf, vehicleKeyOf } from "../../../platform/runtime/connections/snapshotView";

export const RESCAN_AFTER_MS = 4000;
export const CONNECT_DIALOG_MIN_MS = 300;

interface Row {
  key: string;
  entityUid: string;
  label: string;
  swarm: boolean;
  model: string;
  serial: string;
  attached: boolean;
  agentType: string;
  agentId: number;
  descriptor: JsonObject;
}

function rowOf(entity: JsonObject, attached: boolean): Row {
  const uid = String(entity.entityUid ?? "");
  return {
    key: String(entity.vehicleKey ?? uid),
    entityUid: uid,
    label: entityLabel({
      displayName: typeof entity.displayName === "string" ? entity.displayName : null,
      agentType: typeof entity.agentType === "string" ? entity.agentType : null,
      agentId: typeof entity.agentId === "number" ? entity.agentId : 0,
      entityUid: uid,
    }),
    swarm: entity.swarmMode === true,
    model: typeof entity.airframeDisplayName === "string" && entity.airframeDisplayName ? entity.airframeDisplayName : t("shell.entry.connection.managedEntities.snUnavailable"),
    serial: typeof entity.hardwareId === "string" && entity.hardwareId ? entity.hardwareId : t("shell.entry.connection.managedEntities.modelUnavailable"),
    attached,
    agentType: String(entity.agentType ?? ""),
    agentId: Number(entity.agentId ?? 0),
    descriptor: entity,
  };
}

function sortRows(rows: Row[]): Row[] {
  return [...rows].sort((a, b) => a.agentType.localeCompare(b.agentType) || a.agentId - b.agentId || a.entityUid.localeCompare(b.entityUid));
}

function useScanning(): void {
  const failed = useRef(false);
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const scan = () => {
      if (stopped || document.visibilityState === "hidden") return;
      void startTessnetDiscovery(true).then((ok) => {
        failed.current = !ok;
        if (!stopped) timer = setTimeout(scan, RESCAN_AFTER_MS);
      });
    };
    const onVisible = () => {
      if (document.visibilityState === "visible") {
        if (timer) clearTimeout(timer);
        scan();
      }
    };
    scan();
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
}

function ManualDialog({ onClose }: { onClose: () => void }) {
  const config = useShell((s) => s.tessnetMonitor.config);
  const [ip, setIp] = useState(config.remoteIp);
  const [port, setPort] = useState(String(config.remoteTcpPort || 9696));
  const [phase, setPhase] = useState<"form" | "connecting" | "failed">("form");
  const [error, setError] = useState("");
  const attempt = useRef(0);
  const portValue = /^\d+$/.test(port.trim()) ? Number(port.trim()) : NaN;
  const valid = ip.trim() !== "" && Number.isInteger(portValue) && portValue >= 1 && portValue <= 65535;
  const submit = async () => {
    if (!valid || phase === "connecting") return;
    const remoteIp = ip.trim();
    store().setTessnetMonitorConfig({ remoteIp, remoteTcpPort: portValue });
    const mine = ++attempt.current;
    setPhase("connecting");
    const minimum = new Promise((resolve) => setTimeout(resolve, CONNECT_DIALOG_MIN_MS));
    let failure: string | null = null;
    try {
      await connectTessnetEndpoint({ remoteIp, remoteTcpPort: portValue });
    } catch (e) {
      failure = e instanceof Error ? e.message : String(e);
    }
    await minimum;
    if (mine !== attempt.current) return;
    if (failure === null) onClose();
    else {
      setError(failure);
      setPhase("failed");
    }
  };
  const cancel = () => {
    attempt.current += 1;
    onClose();
  };
  if (phase !== "form") {
    return <ConnectDialogView target={manualTarget(ip.trim(), portValue)} phase={phase} error={phase === "failed" && error ? connectFailureText(error, t) : null} onCancel={cancel} />;
  }
  return (
    <DialogPortal><Modal closeButtonLabel={t("shell.app.closeDialog")}
      open
      size="sm"
      data-testid="manual-dialog"
      modalHeading={t("shell.entry.connection.manualModal.heading")}
      primaryButtonText={t("shell.entry.connection.manualModal.submit")}
      secondaryButtonText={t("shell.entry.connection.manualModal.cancel")}
      primaryButtonDisabled={!valid}
      onRequestClose={cancel}
      onRequestSubmit={() => void submit()}
    >
      <p>{t("shell.entry.connection.manualModal.copy")}</p>
      <TextInput id="manual-ip" labelText={t("shell.entry.connection.fields.remoteIp")} value={ip} onChange={(e) => setIp(e.target.value)} />
      <TextInput id="manual-port" labelText={t("shell.entry.connection.fields.tessnetPort")} value={port} onChange={(e) => setPort(e.target.value)} />
    </Modal></DialogPortal>
  );
}

function GroupView({ group, snapshot, selected, attaching, toggle, details, connect }: {
  group: EndpointGroup;
  snapshot: JsonObject | null;
  selected: Set<string>;
  attaching: boolean;
  toggle: (row: Row) => void;
  details: (row: Row) => void;
  connect: (() => void) | null;
}) {
  const device = group.device ?? {};
  const address = { ip: group.candidate.ip, port: group.candidate.tcpPort };
  const connection = snapshot ? connectionAt(snapshot, address) : undefined;
  const connected = connectionClass(connection) === "active";
  const loaded = connected && connection?.directoryRefreshPending !== true;
  const vehicles = objectList(snapshot?.vehicles).filter((v) => vehicleConnectionOf(v) === String(connection?.connectionId ?? "\u0000"));
  const advertised = objectList(device.managedEntities);
  const system = device.systemMode;
  let body: ReactElement;
  if (!connected && advertised.length === 0 && connection !== undefined && connection.directoryRefreshPending === true) {
    body = <p>{t("shell.entry.connection.managedEntities.directoryLoading")}</p>;
  } else if (loaded && !attaching && vehicles.length === 0) {
    body = <p>{t("shell.entry.connection.managedEntities.directoryEmptyTitle")}</p>;
  } else if (!connected && advertised.length === 0) {
    body = <p>{t("shell.entry.connection.managedEntities.broadcastEmptyTitle")}</p>;
  } else {
    const rows = sortRows(loaded ? vehicles.map((v) => ({ ...rowOf(descriptorOf(v), isAttached(v)), key: vehicleKeyOf(v) })) : advertised.map((e) => rowOf(e, false)));
    body = (
      <table className="cds--data-table cds--data-table--sm gcs-cm-table gcs-cm-table--pick">
        <tbody>
          {rows.map((row) => (
            <tr key={row.entityUid} data-entity={row.entityUid} onClick={() => !row.attached && toggle(row)}>
              <td>
                <Checkbox
                  id={`pick-${group.key}-${row.entityUid}`}
                  labelText=""
                  hideLabel
                  checked={row.attached || selected.has(row.entityUid)}
                  disabled={row.attached || attaching}
                  onChange={() => undefined}
                />
              </td>
              <td data-testid="entity-label" title={row.label}>{row.label}</td>
              <td>{row.swarm ? t("shell.entry.connection.managedEntities.clusterValues.cluster") : t("shell.entry.connection.managedEntities.clusterValues.standalone")}</td>
              <td title={row.model}>{row.model}</td>
              <td title={row.serial}>{row.serial}</td>
              <td>
                <Button
                  kind="ghost"
                  size="sm"
                  data-testid="entity-details"
                  onClick={(event: { stopPropagation(): void }) => {
                    // The details do not tick the row.
                    event.stopPropagation();
                    details(row);
                  }}
                >
                  {t("shell.entry.connection.agentInfo.button")}
                </Button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  }
  return (
    <section className="gcs-cm-group" data-group={group.key} data-connected={connected}>
      <h4>
        {endpointName({
          displayName: typeof device.displayName === "string" ? device.displayName : group.candidate.title,
          endpointId: typeof device.endpointId === "string" ? device.endpointId : group.candidate.endpointId,
          nodeName: typeof device.nodeName === "string" ? device.nodeName : null,
        })}
      </h4>
      <p>
        {system === "sim" ? t("shell.entry.connection.managedEntities.environmentValues.simulation") : system === "real" ? t("shell.entry.connection.managedEntities.environmentValues.physical") : t("shell.entry.connection.managedEntities.environmentValues.unknown")} ·{" "}
        {group.candidate.ip ? `${group.candidate.ip}:${group.candidate.tcpPort}` : t("shell.entry.connection.candidate.ipPending")}
      </p>
      {group.candidate.source === "tessnet" && (
        <Button kind="tertiary" size="sm" data-testid="broadcast-connect" disabled={connect === null} onClick={() => connect?.()}>
          {t("shell.entry.connection.actions.connectDevice")}
        </Button>
      )}
      {body}
    </section>
  );
}

export function DiscoverView({ holdOpen }: { holdOpen: (delta: number) => void }) {
  useScanning();
  const session = useShell((s) => s.connectionSession as unknown as ConnectionSession | null);
  const snapshot = useShell((s) => s.tessnetMonitor.snapshot as unknown as JsonObject | null);
  const config = useShell((s) => s.tessnetMonitor.config);
  const [now, setNow] = useState(() => Date.now());
  const timeline = useMemo(() => new StaleTimeline(() => Date.now()), []);
  const [picks, setPicks] = useState<Map<string, Pick>>(new Map());
  const [running, setRunning] = useState(false);
  const [failures, setFailures] = useState<string[]>([]);
  const [stopped, setStopped] = useState<string | null>(null);
  // Closing the view cancels a connect run that is still going.
  const run = useRef<AbortController | null>(null);
  useEffect(() => () => run.current?.abort(), []);
  const [manual, setManual] = useState(false);
  const [details, setDetails] = useState(false);
  const [detailsOf, setDetailsOf] = useState<{ descriptor: JsonObject; label: string } | null>(null);
  const [broadcast, setBroadcast] = useState<{ target: ConnectTarget; selection: SelectedEntity[] } | null>(null);

  const candidates = session?.candidates ?? [];
  timeline.observe(candidates);
  useEffect(() => {
    const wait = timeline.nextChangeInMs();
    if (wait === null) return;
    const timer = setTimeout(() => setNow(Date.now()), wait + 1);
    return () => clearTimeout(timer);
  }, [timeline, candidates, now]);
  const visible = candidates.filter((c) => timeline.visibility(c.id) !== "hidden");
  const groups = endpointGroups(visible, objectList(snapshot?.discoveredDevices));
  // A manually dialled endpoint that is up shows as a group of its own.
  const manualAddress = { ip: config.remoteIp, port: config.remoteTcpPort };
  const manualConnection = snapshot && config.remoteIp ? connectionAt(snapshot, manualAddress) : undefined;
  if (
    manualConnection &&
    snapshot?.peerReady === true &&
    connectionClass(manualConnection) === "active" &&
    !groups.some((g) => g.candidate.ip === manualAddress.ip && g.candidate.tcpPort === manualAddress.port)
  ) {
    const id = `manual:${manualAddress.ip}:${manualAddress.port}`;
    groups.push({
      key: id,
      candidates: [],
      candidate: { id, title: "", kind: "UAV", source: "manual", ip: manualAddress.ip, udpPort: 0, tcpPort: manualAddress.port, status: "connected" },
      device: null,
    });
  }
  const picked = effectivePicks(picks, session?.selectedIds ?? []);
  const count = picked.length;
  const scanning = session?.scanState === "scanning";
  const scanFailed = session?.scanState === "complete" && session.scanFailed === true;

  const open = (set: (v: boolean) => void) => (v: boolean) => {
    holdOpen(v ? 1 : -1);
    set(v);
  };
  const connect = async () => {
    if (count === 0 || running) return;
    setRunning(true);
    const selection = picked.map((p) => ({ deviceId: p.deviceId, address: p.address, entityUid: p.entityUid, label: p.label }));
    const controller = new AbortController();
    run.current = controller;
    const result = await connectSelectedEntities(selection, { signal: controller.signal });
    if (run.current === controller) run.current = null;
    if (controller.signal.aborted) return;
    setFailures(result.failures);
    setStopped(result.stopped);
    setRunning(false);
    if (result.failures.length === 0 && result.stopped === null) setPicks(new Map());
  };
  // The group's own Connect: its ticked rows, else every entity it advertises, through the
  // connect dialog of a broadcast source.
  const connectGroup = (group: EndpointGroup): (() => void) | null => {
    if (running || broadcast !== null || group.candidate.ip === "") return null;
    const ticked = picked.filter((p) => p.candidateId === group.candidate.id);
    const uids = broadcastEntityUids(group, ticked.map((p) => p.entityUid));
    if (uids.length === 0) return null;
    const advertised = new Map(objectList(group.device?.managedEntities).map((e) => [String(e.entityUid ?? ""), rowOf(e, false).label]));
    const deviceId = group.device ? String(group.device.id) : group.candidate.id;
    const address = { ip: group.candidate.ip, port: group.candidate.tcpPort };
    const selection = uids.map((entityUid) => ({ deviceId, address, entityUid, label: ticked.find((p) => p.entityUid === entityUid)?.label ?? advertised.get(entityUid) ?? entityUid }));
    return () => {
      holdOpen(1);
      setBroadcast({ target: broadcastTarget(group), selection });
    };
  };
  const toggle = (group: EndpointGroup, row: Row) => {
    const pick: Pick = {
      candidateId: group.candidate.id,
      deviceId: group.device ? String(group.device.id) : group.candidate.id,
      address: { ip: group.candidate.ip, port: group.candidate.tcpPort },
      entityUid: row.entityUid,
      label: row.label,
    };
    const next = togglePick(picks, session?.selectedIds ?? [], pick);
    setPicks(next.picks);
    if (next.flip !== null) toggleConnectionCandidate(next.flip);
  };

  return (
    <div className="gcs-discover" data-testid="discover-view">
      <p>{t("shell.entry.connection.copy.unified")}</p>
      <div className="gcs-cm-footer">
        <strong data-testid="discovered-heading">{t("shell.entry.connection.discovered")}</strong>
        <Button kind="ghost" size="sm" onClick={() => void startTessnetDiscovery(true)}>
          {scanning ? t("shell.entry.connection.discoveryStatus.scanning") : t("shell.entry.connection.discoveryStatus.rescan")}
        </Button>
        <Button kind="ghost" size="sm" data-testid="manual-connection" onClick={() => open(setManual)(true)}>
          {t("shell.entry.connection.manual")}
        </Button>
      </div>
      {scanFailed && <InlineNotification kind="warning" lowContrast hideCloseButton data-testid="scan-failed" title={t("shell.entry.connection.discoveryStatus.scanFailed")} />}
      {stopped !== null && (
        <InlineNotification kind="error" lowContrast hideCloseButton data-testid="connect-stopped" title={t("shell.connectionManager.connectionFailed")} subtitle={stopped} />
      )}
      {failures.length > 0 && (
        <InlineNotification
          kind="error"
          lowContrast
          hideCloseButton
          data-testid="connect-failures"
          title={t("shell.connectionManager.connectionFailed")}
          subtitle={t("shell.entry.connection.managedEntities.partialConnection", { connected: count - failures.length, total: count, failures: failures.join("; ") })}
        >
          {/* The summary names no vehicle: each failure and its reason is listed under it. */}
          <ul data-testid="connect-failure-reasons">
            {failures.map((failure, i) => (
              <li key={i}>{failure}</li>
            ))}
          </ul>
        </InlineNotification>
      )}
      {groups.length === 0 && <p>{t("shell.entry.connection.discoveryStatus.empty")}</p>}
      {groups.map((group) => (
        <div key={group.key} data-retiring={timeline.visibility(group.candidate.id) === "retiring"}>
          <GroupView
            group={group}
            snapshot={snapshot}
            selected={new Set(picked.filter((p) => p.candidateId === group.candidate.id).map((p) => p.entityUid))}
            attaching={running}
            connect={connectGroup(group)}
            toggle={(row) => toggle(group, row)}
            details={(row) => {
              holdOpen(1);
              setDetailsOf({ descriptor: row.descriptor, label: row.label });
            }}
          />
        </div>
      ))}
      <div className="gcs-cm-footer">
        <span>
          {count === 0
            ? t("shell.entry.connection.managedEntities.noneSelected")
            : count === 1
              ? t("shell.entry.connection.managedEntities.selected", { count })
              : t("shell.entry.connection.managedEntities.selectedPlural", { count })}
        </span>
        <Button kind="ghost" size="sm" data-testid="connection-help" onClick={() => open(setDetails)(true)}>
          {t("shell.entry.connection.info.button")}
        </Button>
        <Button kind="primary" data-testid="connect-selected" disabled={count === 0 || running} onClick={() => void connect()}>
          {running ? t("shell.entry.connection.managedEntities.working") : count > 0 ? t("shell.entry.connection.managedEntities.connectSelected", { count }) : t("shell.entry.connection.managedEntities.connectSelectedIdle")}
        </Button>
      </div>
      {manual && <ManualDialog onClose={() => open(setManual)(false)} />}
      {broadcast !== null && (
        <BroadcastConnectDialog
          target={broadcast.target}
          selection={broadcast.selection}
          onClose={() => {
            holdOpen(-1);
            setBroadcast(null);
          }}
        />
      )}
      <DeviceDetailsDialog
        descriptor={detailsOf?.descriptor ?? null}
        label={detailsOf?.label ?? ""}
        onClose={() => {
          holdOpen(-1);
          setDetailsOf(null);
        }}
      />
      <DialogPortal><Modal closeButtonLabel={t("shell.app.closeDialog")}
        open={details}
        passiveModal
        size="sm"
        modalHeading={t("shell.entry.connection.info.title")}
        onRequestClose={() => open(setDetails)(false)}
      >
        <p>{t("shell.entry.connection.info.copy")}</p>
        <p>
          {t("shell.entry.connection.info.discoveryPort", { port: config.udpTargetPort || 9697 })}
        </p>
        <p>
          {t("shell.entry.connection.info.connectionPort", { port: config.remoteTcpPort || 9696 })}
        </p>
      </Modal></DialogPortal>
    </div>
  );
}
