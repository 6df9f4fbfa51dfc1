// Notifications: the overlay switch and one card per severity with its dismiss policy.
import { useState } from "react";
import { useTexts } from "../../../platform/runtime/texts";
import { dismissSecondsShown, type DismissPolicy } from "../../../platform/runtime/shellSettings";
import { useShell, store } from "../../layout/useShell";
import { NumberField } from "./NumberField";
import { ChoiceGroup, Toggle } from "./controls";
import { policyChoiceValue, policyShown, rememberedTimeout, SECONDS_FIELD, type Severity } from "./settingsDialogRules";
import { dismissValueForSeconds } from "../../../platform/runtime/shellSettings";

const SEVERITIES: Severity[] = ["success", "warning", "error"];
const POLICIES: DismissPolicy[] = ["persist", "timed", "hidden"];

function writer(severity: Severity): (ms: number) => void {
  const s = store();
  return severity === "success" ? s.setNotificationSuccessDismissMs : severity === "warning" ? s.setNotificationWarningDismissMs : s.setNotificationErrorDismissMs;
}

function SeverityCard({ severity, value, disabled }: { severity: Severity; value: number; disabled: boolean }) {
  const { t } = useTexts();
  // The time-out a "timed" choice brings back: the current value when timed, else the default.
  const [remembered, setRemembered] = useState(() => rememberedTimeout(severity, value));
  const policy = policyShown(value);
  return (
    <section className="gcs-settings-card" data-severity={severity} aria-disabled={disabled || undefined}>
      <h3>{t(`settings.notifications.${severity}`)}</h3>
      <ChoiceGroup
        name={`policy-${severity}`}
        legend={t(`settings.notifications.${severity}`)}
        legendHidden
        value={policy}
        disabled={disabled}
        options={POLICIES.map((p) => ({ value: p, label: t(`settings.notifications.policy.${p}`) }))}
        onChange={(next) => writer(severity)(policyChoiceValue(next as DismissPolicy, severity, remembered))}
      />
      {policy === "timed" && (
        <NumberField
          id={`settings-seconds-${severity}`}
          label={t("settings.notifications.autoSeconds", { seconds: dismissSecondsShown(remembered) })}
          value={dismissSecondsShown(remembered)}
          spec={SECONDS_FIELD}
          disabled={disabled}
          onCommit={(seconds) => {
            const ms = dismissValueForSeconds(seconds);
            setRemembered(ms);
            writer(severity)(ms);
          }}
        />
      )}
    </section>
  );
}

export function NotificationsSection() {
  const { t } = useTexts();
  const overlay = useShell((s) => s.notificationOverlayEnabled);
  const values: Record<Severity, number> = {
    success: useShell((s) => s.notificationSuccessDismissMs),
    warning: useShell((s) => s.notificationWarningDismissMs),
    error: useShell((s) => s.notificationErrorDismissMs),
  };
  return (
    <div className="gcs-settings-section" data-section="Notifications">
      <h2>{t("settings.notifications.heading")}</h2>
      <p>{t("settings.notifications.copy")}</p>
      <Toggle id="settings-overlay" label={t("settings.notifications.overlay")} hint={t("settings.notifications.overlayCopy")} checked={overlay} onChange={(on) => store().setNotificationOverlayEnabled(on)} />
      {SEVERITIES.map((severity) => (
        <SeverityCard key={severity} severity={severity} value={values[severity]} disabled={!overlay} />
      ))}
    </div>
  );
}
