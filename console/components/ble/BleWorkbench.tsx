// The Bluetooth provisioning page: devices on the left, the chosen device's Wi-Fi on the right.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { Button, PasswordInput } from "@carbon/react";
import { Bluetooth, Close, Renew, Wifi } from "@carbon/icons-react";
import { useTexts } from "../../platform/runtime/texts";
import { StateIcon } from "../layout/StateMark";
import "./ble.scss";
import { bleBusy, bleConnected, bleScanning, bleStage, BleWorkbenchModel, BLE_TEXT_ROOT, type BleBridge, type BleWorkbenchError } from "./bleWorkbenchModel";


export interface BleWorkbenchProps {
  bridge: BleBridge;
  closeWindow: () => Promise<void>;
  standalone?: boolean;
}

type Lookup = (key: string, values?: Record<string, string>) => string;

function ErrorAlert({ error, onRetry, k, shown }: { error: BleWorkbenchError; onRetry: () => void; k: Lookup; shown: Lookup }) {
  return (
    <div role="alert" className="gcs-ble-error" data-operation={error.operation}>
      <StateIcon tone="error" size={20} />
      <div className="gcs-ble-error__text">
        <strong>{shown(error.title)}</strong>
        <p>{shown(error.message)}</p>
      </div>
      <Button kind="tertiary" size="sm" onClick={onRetry}>
        {error.recovery === "scan-again" ? k("scanAgain") : k("retry")}
      </Button>
    </div>
  );
}

export function BleWorkbench({ bridge, closeWindow, standalone = false }: BleWorkbenchProps) {
  const { t } = useTexts();
  const shown: Lookup = (key, values) => t(key, values);
  const k: Lookup = (key, values) => t(BLE_TEXT_ROOT + key, values);
  const model = useMemo(() => new BleWorkbenchModel(bridge, closeWindow), [bridge, closeWindow]);
  const state = useSyncExternalStore(
    (listener) => model.subscribe(listener),
    () => model.state,
  );
  useEffect(() => {
    void model.mount();
    return () => model.unmount();
  }, [model]);

  const connected = bleConnected(state);
  const scanning = bleScanning(state);
  const busy = bleBusy(state);
  const stage = bleStage(state);
  const connectedName = state.status.connectedName;
  const activity = state.activity;
  const wifiBusy = activity?.kind === "wifiScan" || activity?.kind === "wifiProvision";
  const provisioning = activity?.kind === "wifiProvision";
  const ssid = state.selectedSsid.trim();
  const paneError = state.error && (state.error.operation === "wifi-scan" || state.error.operation === "wifi-provision") ? state.error : null;
  const footerError = state.error && !paneError ? state.error : null;
  const retry = () => void model.retry();

  return (
    <section className={`gcs-ble-workbench${standalone ? " gcs-ble-workbench--window" : ""}`} aria-labelledby="gcs-ble-workbench-title" data-stage={stage}>
      <header className="gcs-ble-header">
        <Bluetooth size={24} className="gcs-ble-header__icon" aria-hidden="true" />
        <h1 id="gcs-ble-workbench-title" className="gcs-ble-workbench-title">{k("title")}</h1>
        <p>{k("openHint")}</p>
        <p aria-current="step" data-testid="ble-stage">{k(`stages.${stage}`)}</p>
        <Button kind="ghost" size="md" hasIconOnly renderIcon={Close} iconDescription={k("close")} tooltipPosition="left" className="gcs-ble-close" aria-label={k("close")} title={k("close")} onClick={() => void model.close()} />
      </header>
      <div className="gcs-ble-columns">
        <aside className="gcs-ble-devices">
          <h2>{k("devices")}</h2>
          <div className="gcs-ble-actions">
            <Button kind="primary" size="sm" renderIcon={Renew} className="primary" disabled={busy || connected || scanning} onClick={() => void model.scan()}>
              {k("scanAgain")}
            </Button>
            {scanning && (
              <Button kind="ghost" size="sm" className="ghost" onClick={() => void model.stop()}>
                {k("stop")}
              </Button>
            )}
          </div>
          {state.status.candidates.length === 0 ? (
            scanning ? (
              <ul aria-label={k("searching")} aria-busy="true">
                {[0, 1, 2, 3, 4].map((i) => (
                  <li key={i} className="skeleton cds--skeleton__text" />
                ))}
              </ul>
            ) : (
              <p>{state.scanRequested ? k("empty") : k("emptyBeforeScan")}</p>
            )
          ) : (
            <ul className="gcs-ble-list">
              {state.status.candidates.map((candidate, index) => {
                const isConnected = candidate.name === connectedName;
                const failed = state.error?.operation === "device-connect" && state.error.target === candidate.name;
                const connecting = activity?.kind === "deviceConnect" && activity.target === candidate.name;
                const label = connecting ? k("connecting") : failed ? k("retry") : isConnected ? k("connected") : k("connect");
                return (
                  <li key={`${candidate.name}:${index}`} className={isConnected ? "active" : undefined}>
                    <span title={candidate.name}>{candidate.name}</span>
                    {failed ? <small>{k("connectFailed")}</small> : isConnected ? <small>{k("connected")}</small> : null}
                    <Button
                      kind={failed ? "primary" : "ghost"}
                      size="sm"
                      className={failed ? "primary" : "ghost"}
                      disabled={busy || state.status.connectingName !== null || isConnected}
                      onClick={() => void model.connect(candidate.name)}
                    >
                      {label}
                    </Button>
                  </li>
                );
              })}
            </ul>
          )}
        </aside>
        <main className="gcs-ble-main">
          {!connected ? (
            <div>
              <h2>{k("selectDevice")}</h2>
              <p>{k("selectDeviceHint")}</p>
            </div>
          ) : state.completedSsid !== null ? (
            <div data-testid="ble-completed">
              <p>{k("stepThree")}</p>
              <h2>{k("completedTitle")}</h2>
              <p>{k("completedNetwork", { ssid: state.completedSsid })}</p>
              <p>{k("successHint")}</p>
              <div className="gcs-ble-actions">
                <Button kind="primary" size="md" className="primary" onClick={() => model.configureAgain()}>
                  {k("reconfigure")}
                </Button>
                <Button kind="ghost" size="md" className="ghost" onClick={() => void model.close()}>
                  {k("done")}
                </Button>
              </div>
            </div>
          ) : (
            <div data-testid="ble-provisioning">
              <p className="gcs-ble-device">
                <StateIcon tone="ok" />
                <span>{connectedName}</span>
                <Button kind="ghost" size="sm" className="ghost" onClick={() => void model.disconnect()}>
                  {k("disconnect")}
                </Button>
              </p>
              <p className="gcs-ble-step">{k("stepTwo")}</p>
              <div className="gcs-ble-heading">
                <h2>{k("network")}</h2>
                <Button kind="secondary" size="sm" renderIcon={Wifi} className="secondary" disabled={wifiBusy} onClick={() => void model.scanNetworks()}>
                  {activity?.kind === "wifiScan" ? k("refreshing") : k("wifiScan")}
                </Button>
              </div>
              {activity?.kind === "wifiScan" && <p>{k("activities.wifiScan")}</p>}
              {state.status.wifiNetworks.length === 0 ? (
                <p>{activity?.kind === "wifiScan" ? k("searching") : k("wifiEmpty")}</p>
              ) : (
                <ul role="listbox" className="gcs-ble-list gcs-ble-networks" aria-label={k("network")}>
                  {state.status.wifiNetworks.map((network) => (
                    <li
                      key={`${network.ssid}:${String(network.channel)}`}
                      role="option"
                      aria-selected={network.ssid === state.selectedSsid}
                      tabIndex={0}
                      onClick={() => model.selectNetwork(network.ssid)}
                      onKeyDown={(event) => {
                        if (event.key === "Enter" || event.key === " ") model.selectNetwork(network.ssid);
                      }}
                    >
                      {network.ssid || "—"}
                    </li>
                  ))}
                </ul>
              )}
              {paneError && <ErrorAlert k={k} shown={shown} error={paneError} onRetry={retry} />}
              <form
                onSubmit={(event) => {
                  event.preventDefault();
                  void model.configure();
                }}
              >
                <p>
                  {k("wifiSsid")}: <span data-testid="ble-ssid">{state.selectedSsid || "—"}</span>
                </p>
                <PasswordInput
                  id="connection-ble-wifi-password"
                  labelText={k("wifiPassword")}
                  autoComplete="off"
                  value={state.password}
                  disabled={state.selectedSsid === "" || provisioning}
                  showPasswordLabel={k("showPassword")}
                  hidePasswordLabel={k("hidePassword")}
                  onChange={(event) => model.setPassword(event.target.value)}
                />
                <Button type="submit" kind="primary" size="md" className="primary" disabled={ssid === "" || provisioning}>
                  {provisioning ? k("provisioning") : k("configureNetwork", { ssid: state.selectedSsid || "—" })}
                </Button>
              </form>
            </div>
          )}
        </main>
      </div>
      <footer aria-live="polite">
        {footerError ? (
          <ErrorAlert k={k} shown={shown} error={footerError} onRetry={retry} />
        ) : activity ? (
          <p>
            {activity.kind === "deviceConnect" || activity.kind === "wifiProvision"
              ? k(`activities.${activity.kind}`, { name: activity.target })
              : k(`activities.${activity.kind}`)}
          </p>
        ) : state.completedSsid !== null ? (
          <p>{k("success", { ssid: state.completedSsid })}</p>
        ) : null}
      </footer>
    </section>
  );
}
