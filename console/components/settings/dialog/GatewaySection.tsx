// LAN access: the gateway's status, the switch that rebinds it, and its addresses to copy.
import { KitSwitch } from "./controls";
import { Button } from "@carbon/react";
import { useEffect, useRef, useState } from "react";
import { useTexts } from "../../../platform/runtime/texts";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { GatewayStatus } from "../../../platform/bridge/records";
import { useShell, store } from "../../layout/useShell";
import { gatewaySwitchDisabled, localAddress, pollGatewayStatus } from "./settingsDialogRules";

export const COPIED_MS = 3000;

function AddressRow({ address, testId }: { address: string; testId: string }) {
  const { t } = useTexts();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(address);
    } catch {
      return; // a refused clipboard write changes nothing
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <li data-testid={testId}>
      <code>{address}</code>
      <Button kind="tertiary" size="sm" type="button" onClick={() => void copy()}>
        {copied ? t("settings.gateway.copied") : t("settings.gateway.copyLink")}
      </Button>
    </li>
  );
}

export function GatewaySection() {
  const { t } = useTexts();
  const allowLan = useShell((s) => s.gatewayAllowLan);
  const port = useShell((s) => s.gatewayPort);
  const [status, setStatus] = useState<GatewayStatus | null>(null);
  const cancelPoll = useRef<(() => void) | null>(null);

  useEffect(() => {
    let live = true;
    getDesktopBridge()
      .getGatewayStatus()
      .then((s) => live && setStatus(s))
      .catch(() => undefined); // unreadable: the local address from the port, the switch usable
    return () => {
      live = false;
      cancelPoll.current?.();
    };
  }, []);

  const change = (next: boolean) => {
    store().setGatewayAllowLan(next);
    cancelPoll.current?.();
    cancelPoll.current = pollGatewayStatus(() => getDesktopBridge().getGatewayStatus(), next, setStatus);
  };
  const lanUrls = status?.lanUrls ?? [];
  return (
    <div className="gcs-settings-section" data-section="Workspace">
      <h2>{t("settings.gateway.heading")}</h2>
      <p>{t("settings.gateway.copy")}</p>
      <div className="gcs-settings-toggle cds--toggle">
        <input
          id="settings-gateway-lan"
          className="gcs-toggle__input"
          type="checkbox"
          role="switch"
          checked={allowLan}
          disabled={gatewaySwitchDisabled(status)}
          onChange={(event) => change(event.target.checked)}
        />
        <KitSwitch id="settings-gateway-lan" label={t("settings.gateway.allowLan")} checked={allowLan} disabled={gatewaySwitchDisabled(status)} />
        <span className="gcs-tag cds--tag cds--tag--sm cds--tag--cool-gray" data-testid="gateway-state">
          {allowLan ? t("settings.gateway.state.lan") : t("settings.gateway.state.local")}
        </span>
      </div>
      {status && !status.running && (
        <div role="alert" className="gcs-settings-error" data-testid="gateway-unavailable">
          <strong>{t("settings.gateway.unavailable")}</strong>
          <p>{status.lastError || t("settings.gateway.unavailableCopy")}</p>
        </div>
      )}
      <h3>{t("settings.gateway.localAddress")}</h3>
      <ul>
        <AddressRow address={localAddress(status, port)} testId="gateway-local" />
      </ul>
      {allowLan && (
        <>
          <h3>{t("settings.gateway.lanAddress")}</h3>
          {lanUrls.length === 0 ? (
            <p data-testid="gateway-pending">{t("settings.gateway.addressPending")}</p>
          ) : (
            <ul>
              {lanUrls.map((url) => (
                <AddressRow key={url} address={url} testId="gateway-lan-url" />
              ))}
            </ul>
          )}
        </>
      )}
    </div>
  );
}
