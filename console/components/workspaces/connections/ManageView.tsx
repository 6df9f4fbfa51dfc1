// The connected endpoints: their labels, status and vehicles, with attach, detach, details,
// flight logs and disconnect.
import { StateMark, linkTone } from "../../layout/StateMark";
import { useState } from "react";
import { Button, InlineNotification, Modal, TextInput } from "@carbon/react";
import { useShell } from "../../layout/useShell";
import { t } from "../../../platform/runtime/texts";
import { activateTessnetManagedVehicle, detachTessnetEntity, disconnectTessnetConnection } from "../../../platform/runtime/store/connectionsOps";
import { labelOfVehicle, openAddConnection } from "../../../platform/runtime/store/connectionManager";
import { store } from "../../layout/useShell";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { JsonObject } from "../../../platform/bridge/records";
import { connectionClass } from "../../../platform/runtime/connections/monitorWaits";
import { descriptorOf, isAttached, vehicleConnectionOf, vehicleKeyOf } from "../../../platform/runtime/connections/snapshotView";
import { leaseHeldElsewhere } from "../../../platform/runtime/commands/snapshotView";
import { FlightLogsDialog } from "./FlightLogsDialog";
import { DeviceDetailsDialog } from "./DeviceDetailsDialog";
export { detailRows } from "./deviceDetails";

function clockStatus(c: JsonObject): { text: string; hint: string; warn: boolean } {
  const realTime = connectionClass(c) === "active";
  let text: string;
  let hint: string;
  if (connectionClass(c) === "interrupted") {
    text = t("shell.connectionManager.linkInterrupted");
    hint = t("shell.connectionManager.linkInterruptedHint");
  } else if (c.clockSyncInFlight === true) {
    text = t("shell.connectionManager.clockSynchronizing");
    hint = t("shell.connectionManager.clockSynchronizingHint");
  } else if (c.clockSyncStatus === "synchronized") {
    text = t("shell.connectionManager.clockSynchronized");
    hint = t("shell.connectionManager.clockSynchronizedHint");
  } else if (c.clockSyncStatus === "armed_blocked") {
    text = t("shell.connectionManager.clockArmedBlocked");
    hint = t("shell.connectionManager.clockArmedBlockedHint");
  } else {
    text = t("shell.connectionManager.clockInvalid");
    hint = t("shell.connectionManager.clockInvalidHint") + (typeof c.clockSyncMessage === "string" && c.clockSyncMessage ? ` ${c.clockSyncMessage}` : "");
  }
  return { text, hint, warn: !(realTime && text === t("shell.connectionManager.clockSynchronized")) };
}

function LabelField({ id, value, onStore, label }: { id: string; value: string; onStore: (text: string) => void; label: string }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <TextInput
      id={id}
      size="sm"
      labelText={label}
      hideLabel
      value={draft ?? value}
      onFocus={() => setDraft(value)}
      onChange={(e) => setDraft(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Escape") setDraft(null);
        if (e.key === "Enter") (e.target as HTMLInputElement).blur();
      }}
      onBlur={() => {
        if (draft !== null) onStore(draft.trim());
        setDraft(null);
      }}
    />
  );
}

function storeLabel(kind: "endpointLabels" | "entityLabels", key: string, text: string): void {
  if (kind === "endpointLabels") store().setTessnetEndpointLabel(key, text);
  else store().setTessnetEntityLabel(key, text);
}

export function ManageView({ holdOpen }: { holdOpen: (delta: number) => void }) {
  const snapshot = useShell((s) => s.tessnetMonitor.snapshot as unknown as JsonObject | null);
  const busy = useShell((s) => s.tessnetMonitor.busy);
  const endpointLabels = useShell((s) => s.endpointLabels);
  const native = useShell((s) => s.hostInfo.isNative);
  const [pending, setPending] = useState<Set<string>>(new Set());
  const [failure, setFailure] = useState<string | null>(null);
  const [details, setDetails] = useState<JsonObject | null>(null);
  const [logsFor, setLogsFor] = useState<JsonObject | null>(null);
  const connections = (Array.isArray(snapshot?.connections) ? snapshot!.connections : []).filter(
    (c): c is JsonObject => typeof c === "object" && c !== null && !Array.isArray(c) && connectionClass(c) !== "terminal",
  );
  const vehicles = (Array.isArray(snapshot?.vehicles) ? snapshot!.vehicles : []).filter((v): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v));

  const run = (id: string, work: () => Promise<void>) => {
    setPending((p) => new Set(p).add(id));
    setFailure(null);
    work()
      .catch((e: unknown) => setFailure(e instanceof Error ? e.message : String(e)))
      .finally(() => {
        setPending((p) => {
          const next = new Set(p);
          next.delete(id);
          return next;
        });
        const error = store().tessnetMonitor.error;
        if (error) setFailure(error);
      });
  };
  const bluetooth = (
    <Button kind="tertiary" size="sm" disabled={!native} title={native ? t("shell.connectionManager.ble.openHint") : t("shell.connectionManager.ble.desktopOnly")} onClick={() => void getDesktopBridge().openBleWorkbenchWindow().catch(() => {})}>
      {t("shell.connectionManager.ble.open")}
    </Button>
  );

  return (
    <div className="gcs-manage" data-testid="manage-view">
      {failure && <InlineNotification kind="error" lowContrast hideCloseButton title={t("shell.connectionManager.connectionFailed")} subtitle={failure} data-testid="manage-failure" />}
      {connections.length === 0 ? (
        <div className="gcs-cm-footer">
          <Button kind="primary" size="lg" data-testid="add-connection" onClick={openAddConnection}>
            {t("shell.connectionManager.addConnection")}
          </Button>
          {bluetooth}
        </div>
      ) : (
        <ul aria-label={t("shell.connectionManager.connectedDevices")} className="gcs-manage__list">
          {connections.map((c) => {
            const id = String(c.connectionId);
            const labelKey = typeof c.endpointUid === "string" && c.endpointUid ? c.endpointUid : id;
            const label = endpointLabels[labelKey] ?? labelKey;
            const status = clockStatus(c);
            const own = vehicles.filter((v) => vehicleConnectionOf(v) === id);
            const realTime = connectionClass(c) === "active";
            return (
              <li key={id} className="gcs-cm-group" data-connection={id}>
                <LabelField id={`endpoint-${id}`} label={t("shell.connectionManager.localEndpointLabel")} value={label} onStore={(text) => storeLabel("endpointLabels", labelKey, text)} />
                <span className="gcs-cm-link">
                  <StateMark tone={linkTone(connectionClass(c))}>
                    {String(c.remoteIp ?? "")}:{String(c.remoteTcpPort ?? "")}
                  </StateMark>{" "}
                  <span title={status.hint} data-warn={status.warn}>
                    {status.text}
                  </span>
                </span>
                {realTime && c.visualLaneReady === false && <span title={t("shell.connectionManager.visualDegradedHint")}> {t("shell.connectionManager.visualDegraded")}</span>}
                <Button kind="danger--ghost" size="sm" title={t("shell.connectionManager.disconnectEndpointHint")} data-testid="disconnect" disabled={pending.has(id)} onClick={() => run(id, () => disconnectTessnetConnection(id))}>
                  {pending.has(id) ? t("shell.connectionManager.disconnecting") : t("shell.connectionManager.disconnectEndpoint")}
                </Button>
                <table className="cds--data-table cds--data-table--sm gcs-cm-table" aria-label={t("shell.connectionManager.endpointEntities", { endpoint: label })}>
                  <thead>
                    <tr>
                      {(["vehicle", "cluster", "displayName", "sn", "action"] as const).map((k) => (
                        <th key={k}>{t(`shell.connectionManager.columns.${k === "vehicle" ? "entity" : k}`)}</th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>
                    {own.map((v) => {
                      const key = vehicleKeyOf(v);
                      const d = descriptorOf(v);
                      const attached = isAttached(v);
                      const uav = String(d.vehicleKind ?? "").toLowerCase() === "uav";
                      const current = realTime && attached && (snapshot?.activeAuthorityVehicleKey === key || v.authorityState === "CONTROLLER");
                      return (
                        <tr key={key} data-vehicle={key} data-attached={attached}>
                          <td>
                            <LabelField id={`entity-${key}`} label={t("shell.connectionManager.localEntityLabel")} value={labelOfVehicle(v)} onStore={(text) => storeLabel("entityLabels", key, text)} />
                            {current && (
                              <span className="gcs-cm-current">
                                {" "}
                                <StateMark tone="ok">{t("shell.connectionManager.current")}</StateMark>
                              </span>
                            )}
                            {leaseHeldElsewhere(v) && (
                              <span className="gcs-cm-current" data-testid="entity-occupied">
                                {" "}
                                <StateMark tone="warning">{t("shell.entry.connection.accessModal.copy.occupied")}</StateMark>
                              </span>
                            )}
                          </td>
                          <td>{d.swarmMode === true ? t("shell.entry.connection.managedEntities.clusterValues.cluster") : t("shell.entry.connection.managedEntities.clusterValues.standalone")}</td>
                          <td>{typeof d.airframeDisplayName === "string" && d.airframeDisplayName ? d.airframeDisplayName : "—"}</td>
                          <td title={typeof d.hardwareId === "string" && d.hardwareId ? d.hardwareId : undefined}>{typeof d.hardwareId === "string" && d.hardwareId ? d.hardwareId : "—"}</td>
                          <td>
                            <Button kind="ghost" size="sm" onClick={() => setDetails(v)}>
                              {t("shell.entry.connection.agentInfo.title")}
                            </Button>
                            {uav && (
                              <Button kind="ghost" size="sm" data-testid="flight-logs" title={t("shell.connectionManager.flightLogsHint")} disabled={!(attached && realTime)} onClick={() => {
                                holdOpen(1);
                                setLogsFor(v);
                              }}>
                                {t("shell.connectionManager.flightLogs")}
                              </Button>
                            )}
                            {attached ? (
                              <Button kind="ghost" size="sm" title={t("shell.connectionManager.detachHint")} disabled={pending.has(key)} onClick={() => run(key, () => detachTessnetEntity(key))}>
                                {pending.has(key) ? t("shell.connectionManager.detaching") : t("shell.connectionManager.detach")}
                              </Button>
                            ) : (
                              <Button kind="ghost" size="sm" title={t("shell.connectionManager.attachHint")} disabled={busy || pending.has(key) || d.availability === "offline"} onClick={() => run(key, () => activateTessnetManagedVehicle(key))}>
                                {pending.has(key) ? t("shell.connectionManager.attaching") : t("shell.connectionManager.attach")}
                              </Button>
                            )}
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              </li>
            );
          })}
        </ul>
      )}
      {connections.length > 0 && (
        <div className="gcs-cm-footer">
          {bluetooth}
          <Button kind="primary" size="sm" data-testid="add-connection" onClick={openAddConnection}>
            {t("shell.connectionManager.addConnection")}
          </Button>
        </div>
      )}
      <DeviceDetailsDialog descriptor={details ? descriptorOf(details) : null} label={details ? labelOfVehicle(details) : ""} onClose={() => setDetails(null)} />
      {logsFor && (
        <FlightLogsDialog
          vehicleKey={vehicleKeyOf(logsFor)}
          label={labelOfVehicle(logsFor)}
          onClose={() => {
            holdOpen(-1);
            setLogsFor(null);
          }}
        />
      )}
    </div>
  );
}
