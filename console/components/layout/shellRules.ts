// The workbench frame's rules, kept apart from drawing: zoom steps and shortcuts, header cards,
// rail entries, log rows and the notification stack.

import { UI_SCALE_STEPS } from "../../platform/runtime/shellSettings";

// ---- zoom -------------------------------------------------------------------------------

export type ZoomAction = "in" | "out" | "reset";
export type HostPlatform = "macos" | "windows" | "linux";

export function platformFromText(text: string | undefined | null): HostPlatform {
  const lower = (text ?? "").toLowerCase();
  if (lower.includes("mac")) return "macos";
  if (lower.includes("win")) return "windows";
  return "linux";
}

export interface ZoomKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  isComposing?: boolean;
}

export function zoomShortcut(event: ZoomKey, platform: HostPlatform, inEditable: boolean): ZoomAction | null {
  if (event.altKey || event.isComposing || inEditable) return null;
  const held = platform === "macos" ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  if (!held) return null;
  if (event.key === "+" || event.key === "=" || event.code === "Equal" || event.code === "NumpadAdd") return "in";
  if (event.key === "-" || event.code === "Minus" || event.code === "NumpadSubtract") return "out";
  if (event.key === "0" || event.code === "Digit0" || event.code === "Numpad0") return "reset";
  return null;
}

export const UI_SCALE_RESET = 100;

export function nextUiScale(current: number, action: ZoomAction): number {
  if (action === "reset") return UI_SCALE_RESET;
  const steps = UI_SCALE_STEPS;
  let index = steps.indexOf(current);
  if (index < 0) index = steps.findIndex((s) => s >= current);
  if (index < 0) index = steps.length - 1;
  const next = action === "in" ? Math.min(steps.length - 1, index + 1) : Math.max(0, index - 1);
  return steps[next];
}

const NON_EDITABLE_INPUTS = new Set(["button", "checkbox", "radio", "range", "file", "submit", "reset", "color", "hidden", "image"]);

export function isEditableTarget(target: EventTarget | null, withSelects = false): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return true;
  if (withSelects && target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return !NON_EDITABLE_INPUTS.has(target.type.toLowerCase());
  return false;
}

// ---- header ---------------------------------------------------------------------------

export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

export interface CardVehicle {
  attached: boolean;
}

// Open cards, limited to attached vehicles when the snapshot has any, minus cards being removed.
export function visibleCardIds(openIds: string[], attachedKeys: Set<string>, removing: Set<string>): string[] {
  const limit = attachedKeys.size > 0;
  return openIds.filter((id) => !removing.has(id) && (!limit || attachedKeys.has(id)));
}

export function activeCardId(visible: string[], selectedId: string | null, snapshotSelected: string | null): string | null {
  if (selectedId && visible.includes(selectedId)) return selectedId;
  if (snapshotSelected && visible.includes(snapshotSelected)) return snapshotSelected;
  return visible[0] ?? null;
}

export function cardTitle(vehicleKind: string | undefined, agentId: number | undefined, fallback: string, label?: string): string {
  const base = vehicleKind && agentId !== undefined && agentId > 0 ? `${vehicleKind.toLowerCase()}${agentId}` : fallback;
  // A card without an agent id is already titled by the operator's label: show it once.
  return label && label !== base ? `${base}(${label})` : base;
}

export type LocalizationState =
  | "disconnected"
  | "interrupted"
  | "upgradeRequired"
  | "localReadyUnaligned"
  | "alignmentUnavailable"
  | "ready"
  | "waiting";

export interface LocalizationFacts {
  linkState: "connected" | "degraded" | "lost";
  detachedOrOffline: boolean;
  connection: "active" | "interrupted" | "transitional" | "terminal";
  status?: string;
  valid?: boolean;
  localValid?: boolean;
  hasScenePose: boolean;
  hasSceneFromLocal: boolean;
  localOdomFresh: boolean;
}

export function localizationState(f: LocalizationFacts): LocalizationState {
  if (f.linkState === "lost" || f.detachedOrOffline || f.connection === "terminal") return "disconnected";
  if (f.linkState === "degraded" || f.connection === "interrupted" || f.connection === "transitional") return "interrupted";
  if (f.status === "unsupported") return "upgradeRequired";
  const locallyValid = f.localValid ?? f.valid ?? false;
  if (locallyValid && (!f.valid || !f.hasScenePose || !f.hasSceneFromLocal)) return "localReadyUnaligned";
  if (f.status === "transform_unavailable") return "alignmentUnavailable";
  if (f.valid && f.localOdomFresh) return "ready";
  if (f.hasScenePose) return "interrupted";
  return "waiting";
}

export function batteryText(percent: number | null | undefined, realTime: boolean): string {
  if (!realTime || percent === null || percent === undefined || !Number.isFinite(percent)) return "--";
  return `${Math.min(100, Math.max(0, Math.round(percent)))}%`;
}

// ---- rail -----------------------------------------------------------------------------

export const WORKSPACES = ["operations", "fleet", "video", "pointcloud", "diagnostics", "maintenance", "tessnet"] as const;
export type Workspace = (typeof WORKSPACES)[number] | "terminal";

export interface RailEntry {
  id: Workspace;
  group: "primary" | "secondary";
  disabled: boolean;
}

export function railEntries(
  hasCards: boolean,
  modeBase: Workspace[],
  fleetUsable: boolean,
  mappingCapable: boolean,
): RailEntry[] {
  const included = new Set<Workspace>(hasCards ? [...modeBase, "pointcloud", "fleet"] : WORKSPACES);
  return WORKSPACES.filter((id) => included.has(id)).map((id) => ({
    id,
    group: id === "tessnet" ? "secondary" : "primary",
    disabled: (id === "fleet" && !fleetUsable) || (id === "pointcloud" && !mappingCapable),
  }));
}

export type RailClick = { kind: "ignore" } | { kind: "connectionRequired" } | { kind: "select"; workspace: Workspace };

export function railClick(entry: RailEntry, hasCards: boolean): RailClick {
  if (entry.disabled) return { kind: "ignore" };
  if (!hasCards && entry.id !== "tessnet") return { kind: "connectionRequired" };
  return { kind: "select", workspace: entry.id };
}

// ---- log console ----------------------------------------------------------------------

export type Severity = "info" | "success" | "warning" | "error";

export interface ConsoleEntry {
  id: string;
  code?: string;
  createdAtMs: number;
  message: string;
  severity: Severity;
  timestamp?: string;
  title?: string;
  detail?: string;
  lane?: "audit" | "diagnostic" | "event";
  source?: string;
  vehicleKey?: string;
}

export interface ConsoleRow {
  entry: ConsoleEntry;
  count: number;
}

export type ConsoleFilter = "all" | "normal" | "warning" | "error";

export function entryText(entry: ConsoleEntry): string {
  const text = entry.source === "action" ? entry.title || entry.code || "Action" : entry.title || entry.message;
  if (entry.source === "command" && entry.severity !== "error" && entry.message && entry.message !== text) {
    return `${text} · ${entry.message}`;
  }
  return text;
}

function sameRow(a: ConsoleEntry, b: ConsoleEntry): boolean {
  const laneA = a.lane ?? "event";
  const laneB = b.lane ?? "event";
  if (laneA === "audit" || laneB === "audit") return false;
  return (
    a.code === b.code &&
    a.title === b.title &&
    a.detail === b.detail &&
    a.vehicleKey === b.vehicleKey &&
    a.message === b.message &&
    a.severity === b.severity &&
    laneA === laneB
  );
}

export function filterMatches(filter: ConsoleFilter, severity: Severity): boolean {
  if (filter === "all") return true;
  if (filter === "normal") return severity === "info" || severity === "success";
  return severity === filter;
}

export function consoleRows(entries: ConsoleEntry[], limit: number, filter: ConsoleFilter = "all"): ConsoleRow[] {
  const rows: ConsoleRow[] = [];
  for (const entry of entries) {
    if (!filterMatches(filter, entry.severity)) continue;
    const last = rows[rows.length - 1];
    if (last && sameRow(last.entry, entry)) last.count += 1;
    else rows.push({ entry, count: 1 });
  }
  return rows.slice(0, limit);
}

export function severityCounts(entries: ConsoleEntry[]): { warning: number; error: number } {
  let warning = 0;
  let error = 0;
  for (const e of entries) {
    if (e.severity === "warning") warning += 1;
    else if (e.severity === "error") error += 1;
  }
  return { warning, error };
}

// A card title that reads as an address is left out of the log detail.
export function looksLikeAddress(text: string): boolean {
  return text.includes("@") || text.includes("::") || /:\d{2,5}(?!\d)/.test(text);
}

// The workbench is marked for priority recovery while the selected card warns of an obstacle
// or is returning home on its own.
export function priorityRecovery(card: { phase?: string | null; failsafe?: string | null } | undefined): boolean {
  return card?.phase === "obstacle-warning" || card?.failsafe === "rtl";
}
