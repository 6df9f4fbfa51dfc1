// The application shell: theme, header, the session stage (discovery or the workbench) and the
// connection manager, with the shell-wide behaviours (heartbeat, snapshot polling, zoom keys,
// no stray text selection).
import { Suspense, lazy, useEffect, useMemo } from "react";
import { Theme } from "@carbon/react";
import { DemoDataBanner } from "./DemoDataBanner";
import { ShellHeader } from "./ShellHeader";
import { useThemeZone } from "./themeZone";
import { store, useShell } from "./useShell";
import { isEditableTarget, platformFromText, zoomShortcut } from "./shellRules";
import { ConnectionManager } from "../workspaces/connections/ConnectionManager";
import { ConnectionStage } from "../workspaces/connections/ConnectionStage";
import { sessionLog } from "../../platform/runtime/sessionLog";
import { glassCssVariables } from "../../platform/runtime/shellSettings";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { refreshTessnetMonitorSnapshot } from "../../platform/runtime/store/connectionsOps";
import { t } from "../../platform/runtime/texts";
import { TopicRates, heartbeatSummary } from "../../platform/runtime/store/heartbeatSummary";
import type { JsonObject } from "../../platform/bridge/records";

const Workbench = lazy(() => import("./Workbench"));
const SettingsDialog = lazy(() => import("../settings/dialog/SettingsDialog"));

export const SNAPSHOT_POLL_MS = 500;

const topicRates = new TopicRates();

function currentHeartbeat(): JsonObject {
  const s = shellStore.getState();
  const vehicle = (s.selectedDroneId ? s.tessnetMonitor.vehiclesById[s.selectedDroneId] : undefined) as unknown as JsonObject | undefined;
  return heartbeatSummary(
    {
      cards: s.connectedDroneIds.length,
      selected: s.selectedDroneId,
      vehicle: vehicle ?? null,
      connections: Object.values(s.tessnetMonitor.connectionsById) as unknown as JsonObject[],
      nowMs: Date.now(),
    },
    topicRates,
  );
}

function useShellBehaviours(): void {
  useEffect(() => sessionLog.startSessionHeartbeat(currentHeartbeat), []);

  // Modals open with focus off their close button.
  useEffect(() => {
    const observer = new MutationObserver(() => {
      const active = document.activeElement;
      if (active instanceof HTMLElement && active.classList.contains("cds--modal-close")) active.blur();
    });
    observer.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["class"] });
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const platform = platformFromText(shellStore.getState().hostInfo.isNative ? shellStore.getState().hostInfo.platform : navigator.platform);
    const onKey = (event: KeyboardEvent) => {
      const action = zoomShortcut(event, platform, isEditableTarget(event.target, true));
      if (action) {
        event.preventDefault();
        if (action === "in") store().zoomInUi();
        else if (action === "out") store().zoomOutUi();
        else store().resetUiScale();
        return;
      }
      const selectAll = (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a";
      if (selectAll && !isEditableTarget(event.target)) event.preventDefault();
    };
    const onSelectStart = (event: Event) => {
      if (!isEditableTarget(event.target)) event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("selectstart", onSelectStart);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("selectstart", onSelectStart);
    };
  }, []);

  // While the monitor runs, the snapshot is pulled every 500 ms; a tick waits for the last pull.
  const runtimeStarted = useShell((s) => s.tessnetMonitor.snapshot?.runtimeStarted === true);
  useEffect(() => {
    if (!runtimeStarted) return;
    let running = false;
    const tick = () => {
      if (running) return;
      running = true;
      refreshTessnetMonitorSnapshot()
        .catch(() => {})
        .finally(() => {
          running = false;
        });
    };
    tick();
    const timer = setInterval(tick, SNAPSHOT_POLL_MS);
    return () => clearInterval(timer);
  }, [runtimeStarted]);
}

export function AppShell() {
  useShellBehaviours();
  const theme = useShell((s) => s.resolvedTheme);
  const zone = useThemeZone(theme);
  const stage = useShell((s) => s.sessionStage);
  const settingsOpen = useShell((s) => s.settingsDialogOpen);
  const glassMode = useShell((s) => s.glassMode);
  const glassStrength = useShell((s) => s.glassStrength);
  const glassStrengths = useShell((s) => s.glassStrengths);
  const kind = typeof window !== "undefined" ? window.__VANTOR_CONSOLE__?.kind : undefined;
  const style = useMemo(() => glassCssVariables(glassMode, glassStrength, glassStrengths, theme), [glassMode, glassStrength, glassStrengths, theme]);
  return (
    <Theme theme={zone} className="gcs-app" data-startup="running" data-bridge={kind} style={style}>
      <ShellHeader />
      <DemoDataBanner />
      <div className="gcs-stage" data-stage={stage} aria-hidden={settingsOpen || undefined} inert={settingsOpen || undefined}>
        {stage === "connection" && <ConnectionStage />}
        {stage === "live" && (
          <Suspense fallback={<div className="gcs-stage__loading" data-testid="workbench-loading" aria-busy="true">{t("shell.stage.loadingWorkspace")}</div>}>
            <Workbench />
          </Suspense>
        )}
      </div>
      {settingsOpen && (
        <Suspense fallback={null}>
          <SettingsDialog />
        </Suspense>
      )}
      <ConnectionManager />
    </Theme>
  );
}
