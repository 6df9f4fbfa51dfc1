// The update center in the About section: check, then walk the selected release through
// download, verify, stage and install. One step at a time: every button waits while a step runs.
import { Button } from "@carbon/react";
import { useState, useSyncExternalStore } from "react";
import type { ShellStore } from "../../../platform/runtime/store/shellStore";
import { readUpdateCenter, selectedRelease, type UpdateCenterOperations } from "../../../platform/runtime/store/updateCenter";

export type TextLookup = (key: string, values?: Record<string, string>) => string;

export interface UpdatePanelProps {
  store: ShellStore;
  operations: UpdateCenterOperations;
  t: TextLookup;
}

const OTA = "settings.maintenance.ota.";

export function UpdatePanel({ store, operations, t }: UpdatePanelProps) {
  const center = useSyncExternalStore(store.subscribe, () => readUpdateCenter(store.getState()));
  const [running, setRunning] = useState(false);
  const release = selectedRelease(center);
  const critical = center.state === "checking" || center.state === "installing" || center.state === "restarting";
  const idle = !running && !critical;
  const step = (action: () => Promise<unknown> | void) => async () => {
    setRunning(true);
    try {
      await action();
    } catch {
      // The step wrote its own state and audit entry; a missing release changes nothing.
    } finally {
      setRunning(false);
    }
  };
  const verified = center.checksumVerified && center.signatureVerified;
  return (
    <section className="gcs-update-panel" aria-label={t(`${OTA}heading`)} data-state={center.state}>
      <p>
        <Button kind="tertiary" size="sm" type="button" disabled={!idle} onClick={step(() => operations.checkForUpdates())}>
          {t("settings.about.checkUpdates")}
        </Button>
        {center.checkedAt && <span data-testid="update-checked">{t("settings.about.lastChecked", { time: center.checkedAt })}</span>}
      </p>
      <dl>
        <dt>{t(`${OTA}channel`)}</dt>
        <dd>{center.channel}</dd>
        {release && (
          <>
            <dt>{t(`${OTA}releaseId`)}</dt>
            <dd data-testid="update-release">{release.releaseId}</dd>
          </>
        )}
        {center.stageLabel && (
          <>
            <dt>{t(`${OTA}progressLabel`)}</dt>
            <dd>
              <progress max={100} value={center.progressPercent} /> {center.stageLabel}
            </dd>
          </>
        )}
      </dl>
      {center.blockingReasons.length > 0 && (
        <ul role="alert" data-testid="update-blocked">
          {center.blockingReasons.map((reason) => (
            <li key={reason}>{t(`${OTA}blockingReasons.${reason}`)}</li>
          ))}
        </ul>
      )}
      {center.error && <p role="alert" data-testid="update-error">{center.error}</p>}
      {release && (
        <p>
          <Button kind="tertiary" size="sm" type="button" disabled={!idle} onClick={step(() => operations.downloadUpdate())}>
            {t(`${OTA}download`)}
          </Button>
          <Button kind="tertiary" size="sm" type="button" disabled={!idle} onClick={step(() => operations.verifyUpdate())}>
            {t(`${OTA}verify`)}
          </Button>
          <Button kind="tertiary" size="sm" type="button" disabled={!idle || !verified} onClick={step(() => operations.stageUpdate())}>
            {t(`${OTA}stage`)}
          </Button>
          {center.pendingConfirmation === null ? (
            <Button kind="tertiary" size="sm" type="button" disabled={!idle || (center.state !== "staged")} onClick={step(() => operations.requestUpdateInstall())}>
              {release.target === "gcs-desktop" ? t(`${OTA}installRestart`) : t(`${OTA}flash`)}
            </Button>
          ) : (
            <>
              <Button kind="tertiary" size="sm" type="button" disabled={!idle} onClick={step(() => operations.confirmUpdateInstall())} data-testid="update-confirm">
                {release.target === "gcs-desktop" ? t(`${OTA}installRestart`) : t(`${OTA}flash`)}
              </Button>
              <Button kind="tertiary" size="sm" type="button" disabled={!idle} onClick={step(() => operations.cancelBeforeFlash())}>
                {t(`${OTA}rollback`)}
              </Button>
            </>
          )}
          <Button kind="tertiary" size="sm" type="button" disabled={!idle} onClick={step(() => operations.rollbackUpdate())}>
            {t(`${OTA}rollbackAction`)}
          </Button>
          <Button kind="tertiary" size="sm" type="button" disabled={!idle} onClick={step(() => operations.repairUpdate())}>
            {t(`${OTA}repairAction`)}
          </Button>
        </p>
      )}
    </section>
  );
}
