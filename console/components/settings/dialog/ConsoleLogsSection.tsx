// Console & Logs: the operator log limit and the host's log folder.
import { Button } from "@carbon/react";
import { useTexts } from "../../../platform/runtime/texts";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import { useShell, store } from "../../layout/useShell";
import { NumberField } from "./NumberField";
import { LOG_LIMIT_FIELD } from "./settingsDialogRules";

export function ConsoleLogsSection() {
  const { t } = useTexts();
  const limit = useShell((s) => s.consoleLogLimit);
  const logDir = useShell((s) => s.hostInfo.logDir);
  const canOpen = useShell((s) => s.desktopCapabilities.canOpenLogDirectory);
  return (
    <div className="gcs-settings-section" data-section="Console & Logs">
      <h2>{t("settings.sections.consoleLogs")}</h2>
      <p>{t("settings.runtimeLogs.copy")}</p>
      <NumberField
        id="settings-log-limit"
        label={t("settings.runtimeLogs.retention")}
        hint={t("settings.runtimeLogs.retentionCopy", { min: "1000", max: "10000" })}
        value={limit}
        spec={LOG_LIMIT_FIELD}
        step={100}
        onCommit={(v) => store().setConsoleLogLimit(v)}
      />
      <h3>{t("settings.runtimeLogs.directory")}</h3>
      <p data-testid="settings-log-dir">{logDir || t("settings.runtimeLogs.unavailable")}</p>
      <Button kind="tertiary" size="sm"
        type="button"
        disabled={!canOpen}
        onClick={() => {
          // A failure of the host's folder opener is not shown.
          void getDesktopBridge().openLogDirectory().catch(() => undefined);
        }}
      >
        {t("settings.runtimeLogs.openDirectory")}
      </Button>
    </div>
  );
}
