// The frame's reading of the shell state and its small actions (workspace, console, notices,
// zoom).
import { useStore } from "zustand";
import { shellStore, type ShellState } from "../../platform/runtime/store/connectionsState";
import { applyUiScale } from "../../platform/runtime/shellBootstrap";
import { nextUiScale, type ConsoleEntry, type Workspace, type ZoomAction } from "./shellRules";
import type { ViewportNotification } from "./notificationStack";

export function useShell<T>(select: (s: ShellState) => T): T {
  return useStore(shellStore, select);
}

export function selectWorkspace(workspace: Workspace): void {
  shellStore.setState({ activeWorkspace: workspace });
}

export function toggleConsole(): void {
  shellStore.setState((s) => ({ preferences: { ...s.preferences, consoleExpanded: !s.preferences.consoleExpanded } }));
}

export function setFocusedConsoleLogId(id: string | null): void {
  shellStore.setState({ focusedConsoleLogId: id });
}

export function openConsoleLog(id: string): void {
  shellStore.setState((s) => {
    const hit = s.logs.find((e) => e.id === id) ?? s.logs.find((e) => e.id.startsWith(`${id}:`));
    return { preferences: { ...s.preferences, consoleExpanded: true }, focusedConsoleLogId: hit?.id ?? id };
  });
}

const NOTIFICATION_CAP = 24;

function logEntryOf(n: ViewportNotification): ConsoleEntry {
  const audit = n.source === "action" || n.source === "command" || n.source === "safety";
  const diagnostic = n.source === "scene" || n.source === "readiness";
  return {
    id: n.source === "action" || n.source === "command" ? `${n.id}:${n.phase ?? ""}` : n.id,
    code: n.source.toUpperCase(),
    createdAtMs: n.updatedAtMs,
    message: n.detail || n.title,
    severity: n.severity,
    title: n.title,
    detail: n.detail,
    lane: audit ? "audit" : diagnostic ? "diagnostic" : "event",
    source: n.source,
    vehicleKey: n.vehicleKey ?? undefined,
    timestamp: new Date(n.updatedAtMs).toLocaleTimeString(),
  };
}

export function addLogEntry(entry: ConsoleEntry): void {
  shellStore.setState((s) => ({
    logs: [entry, ...s.logs.filter((e) => e.id !== entry.id)].slice(0, s.preferences.consoleLogLimit),
  }));
}

export function upsertViewportNotification(n: ViewportNotification, now = Date.now()): void {
  shellStore.setState((s) => {
    const previous = s.viewportNotifications.find((x) => x.id === n.id);
    const next: ViewportNotification = {
      ...n,
      createdAtMs: previous?.createdAtMs ?? n.createdAtMs,
      updatedAtMs: Math.max(now, (previous?.updatedAtMs ?? 0) + 1),
    };
    let list = [next, ...s.viewportNotifications.filter((x) => x.id !== n.id)];
    while (list.length > NOTIFICATION_CAP) {
      const oldestAuto = list.map((x) => x.dismissPolicy).lastIndexOf("auto");
      if (oldestAuto < 0) break;
      list = list.filter((_x, i) => i !== oldestAuto);
    }
    return { viewportNotifications: list };
  });
  addLogEntry(logEntryOf(shellStore.getState().viewportNotifications[0]));
}

export function dismissViewportNotification(id: string): void {
  shellStore.setState((s) => ({ viewportNotifications: s.viewportNotifications.filter((x) => x.id !== id) }));
}

export function zoomUi(action: ZoomAction): void {
  shellStore.setState((s) => {
    const uiScalePercent = nextUiScale(s.preferences.uiScalePercent, action);
    applyUiScale(uiScalePercent);
    return { preferences: { ...s.preferences, uiScalePercent } };
  });
}
