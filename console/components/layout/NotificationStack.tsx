// The Main View's notification stack: three at most, newest first, each leaving by itself by
// its severity's setting.
import { useEffect, useMemo, useState } from "react";
import { InlineNotification } from "@carbon/react";
import { store, useShell } from "./useShell";
import { DismissTimers, pageScheduler, stackView, type ViewportNotification } from "./notificationStack";
import { useTexts } from "../../platform/runtime/texts";
import { startReadinessNotices } from "../../platform/runtime/commands/bayOperations";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { startSnapshotNotices } from "./snapshotNotices";

function phaseText(n: ViewportNotification, t: (key: string) => string): string {
  if (n.source === "command") return t(`shell.objectPanel.commandStatus.states.${n.phase}`);
  if (n.source === "action") return t(`shell.objectPanel.commandBay.directControl.feedbackPhases.${n.phase}`);
  if (n.source === "readiness") return t(n.phase === "sceneBlocked" ? "shell.viewport.notifications.sceneCoordinateStatus" : "shell.viewport.notifications.controlLocalizationStatus");
  if (n.source === "station") return t("shell.header.link");
  return t("shell.viewport.notifications.sceneError");
}

// The phase, then the detail where it says more than the phase ("ACK received · ACK received" read twice).
function subtitle(phase: string, detail: string | null): string {
  return detail && detail !== phase ? `${phase} · ${detail}` : phase;
}

const KIND = { info: "info", success: "success", warning: "warning", error: "error" } as const;

export function NotificationStack() {
  const { t } = useTexts();
  const notifications = useShell((s) => s.viewportNotifications);
  // The four settings it reads, not the whole store: a store subscription would draw the stack
  // again on every telemetry batch.
  const successMs = useShell((s) => s.notificationSuccessDismissMs);
  const warningMs = useShell((s) => s.notificationWarningDismissMs);
  const errorMs = useShell((s) => s.notificationErrorDismissMs);
  const overlayEnabled = useShell((s) => s.notificationOverlayEnabled);
  const prefs = useMemo(
    () => ({ notificationSuccessDismissMs: successMs, notificationWarningDismissMs: warningMs, notificationErrorDismissMs: errorMs }),
    [successMs, warningMs, errorMs],
  );
  const [, redraw] = useState(0);
  const timers = useMemo(
    () => new DismissTimers(pageScheduler, () => redraw((n) => n + 1), (id) => store().dismissViewportNotification(id)),
    [],
  );
  useEffect(() => () => timers.dispose(), [timers]);
  // The selected vehicle's readiness issues become notices here, whether or not a bay is open.
  useEffect(() => startReadinessNotices(), []);
  // So are the vehicles' protection events and a failed point-cloud import of the scene.
  useEffect(() => startSnapshotNotices(shellStore), []);
  useEffect(() => timers.sync(notifications, prefs), [timers, notifications, prefs]);
  const view = stackView(notifications, prefs, overlayEnabled);
  if (view.shown.length === 0) return null;
  return (
    <div className="gcs-notices" aria-label={t("shell.viewport.notifications.ariaLabel")} data-testid="notification-stack">
      {view.shown.map((n) => (
        <div key={n.id} data-notification={n.id} data-leaving={timers.isLeaving(n.id)} onClick={() => store().openConsoleLog(n.id)}>
          <InlineNotification
            kind={KIND[n.severity]}
            aria-label={t("shell.viewport.notifications.close")}
            lowContrast
            title={n.title}
            subtitle={subtitle(phaseText(n, t), n.detail)}
            onCloseButtonClick={(event) => {
              // The close button sits inside the notice, whose click opens the console.
              event.stopPropagation();
              store().dismissViewportNotification(n.id);
            }}
          />
        </div>
      ))}
      {view.more > 0 && <p data-testid="notification-more">{t("shell.viewport.notifications.more", { count: view.more })}</p>}
    </div>
  );
}
