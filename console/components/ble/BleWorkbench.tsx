// The Bluetooth provisioning page: devices on the left, the chosen device's Wi-Fi on the right.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useTexts } from "../../platform/runtime/texts";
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
      <strong>{shown(error.title)}</strong>
      <p>{shown(error.message)}</p>
      <button type="button" onClick={onRetry}>
        {error.recovery === "scan-again" ? k("scanAgain") : k("retry")}
      </button>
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
  const [showPassword, setShowPassword] = useState(false);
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
      <header>
        <h1 id="gcs-ble-workbench-title">{k("title")}</h1>
        <p>{k("openHint")}</p>
        <p aria-current="step" data-testid="ble-stage">{k(`stages.${stage}`)}</p>
        <button type="button" aria-label={k("close")} title={k("close")} onClick={() => void model.close()}>
          ×
        </button>
      </header>
      <div className="gcs-ble-columns">
        <aside className="gcs-ble-devices">
          <h2>{k("devices")}</h2>
          <button type="button" className="primary" disabled={busy || connected || scanning} onClick={() => void model.scan()}>
            {k("scanAgain")}
          </button>
          {scanning && (
            <button type="button" className="ghost" onClick={() => void model.stop()}>
              {k("stop")}
            </button>
          )}
          {state.status.candidates.length === 0 ? (
            scanning ? (
              <ul aria-label={k("searching")} aria-busy="true">
                {[0, 1, 2, 3, 4].map((i) => (
                  <li key={i} className="skeleton" />
                ))}
              </ul>
            ) : (
              <p>{state.scanRequested ? k("empty") : k("emptyBeforeScan")}</p>
            )
          ) : (
            <ul>
              {state.status.candidates.map((candidate, index) => {
                const isConnected = candidate.name === connectedName;
                const failed = state.error?.operation === "device-connect" && state.error.target === candidate.name;
                const connecting = activity?.kind === "deviceConnect" && activity.target === candidate.name;
                const label = connecting ? k("connecting") : failed ? k("retry") : isConnected ? k("connected") : k("connect");
                return (
                  <li key={`${candidate.name}:${index}`} className={isConnected ? "active" : undefined}>
                    <span title={candidate.name}>{candidate.name}</span>
                    {failed ? <small>{k("connectFailed")}</small> : isConnected ? <small>{k("connected")}</small> : null}
                    <button
                      type="button"
                      className={failed ? "primary" : "ghost"}
                      disabled={busy || state.status.connectingName !== null || isConnected}
                      onClick={() => void model.connect(candidate.name)}
                    >
                      {label}
                    </button>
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
              <button type="button" className="primary" onClick={() => model.configureAgain()}>
                {k("reconfigure")}
              </button>
              <button type="button" className="ghost" onClick={() => void model.close()}>
                {k("done")}
              </button>
            </div>
          ) : (
            <div data-testid="ble-provisioning">
              <p>
                <span>{connectedName}</span>
                <button type="button" className="ghost" onClick={() => void model.disconnect()}>
                  {k("disconnect")}
                </button>
              </p>
              <p>{k("stepTwo")}</p>
              <h2>{k("network")}</h2>
              <button type="button" className="secondary" disabled={wifiBusy} onClick={() => void model.scanNetworks()}>
                {activity?.kind === "wifiScan" ? k("refreshing") : k("wifiScan")}
              </button>
              {activity?.kind === "wifiScan" && <p>{k("activities.wifiScan")}</p>}
              {state.status.wifiNetworks.length === 0 ? (
                <p>{activity?.kind === "wifiScan" ? k("searching") : k("wifiEmpty")}</p>
              ) : (
                <ul role="listbox" aria-label={k("network")}>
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
                <label htmlFor="connection-ble-wifi-password">{k("wifiPassword")}</label>
                <input
                  id="connection-ble-wifi-password"
                  type={showPassword ? "text" : "password"}
                  autoComplete="off"
                  value={state.password}
                  disabled={state.selectedSsid === "" || provisioning}
                  onChange={(event) => model.setPassword(event.target.value)}
                />
                <button type="button" aria-label={showPassword ? "隐藏密码" : "显示密码"} onClick={() => setShowPassword(!showPassword)}>
                  {showPassword ? "◉" : "○"}
                </button>
                <button type="submit" className="primary" disabled={ssid === "" || provisioning}>
                  {provisioning ? k("provisioning") : k("configureNetwork", { ssid: state.selectedSsid || "—" })}
                </button>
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
