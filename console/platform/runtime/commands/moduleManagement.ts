// Module management: the features of the selected vehicle's connection, their classification,
// the background refresh of the list and the guarded stop of the communication module.

import type { JsonObject, JsonValue } from "../../bridge/records";
import type { CancelTimer, Clock } from "./clock";
import { asObject, asText } from "./snapshotView";
import { textKey, type TextRef } from "./textRef";

export const FEATURE_REFRESH_PERIOD_MS = 30_000;
export const ENDPOINT_ADAPTER_FEATURE = "tessnet_endpoint_adapter";

export const PLANNER_FAMILIES: Record<string, string> = {
  vantor_planner: "vantor",
  vantor_uav_planner: "vantor",
  vantor_ugv_planner: "vantor",
  planning_ego_demo: "ego",
  planning_super_demo: "super",
  exploration_fuel_demo: "fuel",
};

export type FeatureState = "running" | "runningUnhealthy" | "stopped" | "unavailable" | "runningUnscoped";

export interface FeatureRow {
  name: string;
  title: string;
  state: FeatureState;
  category: "core" | "basic" | "example";
  group: string;
  groupName: string;
  running: boolean;
  record: JsonObject;
}

function baseState(health: string): FeatureState {
  if (health === "running") return "running";
  if (health === "running_unhealthy") return "runningUnhealthy";
  if (health === "stopped") return "stopped";
  return "unavailable";
}

// The program sends the details as a list of records named by `name`; a table keyed by name
// is read the same way.
export function featureDetailsByName(value: JsonValue | undefined): Map<string, JsonObject> {
  const byName = new Map<string, JsonObject>();
  if (Array.isArray(value)) {
    for (const entry of value) {
      const record = asObject(entry);
      const name = asText(record?.name);
      if (record && name && !byName.has(name)) byName.set(name, record);
    }
    return byName;
  }
  for (const [name, entry] of Object.entries(asObject(value) ?? {})) {
    const record = asObject(entry);
    if (record) byName.set(name, record);
  }
  return byName;
}

export function featureRows(connection: JsonObject | null, vehiclePlanner: string): FeatureRow[] {
  if (!connection) return [];
  const names = Array.isArray(connection.featureNames) ? connection.featureNames.filter((n): n is string => typeof n === "string") : [];
  const details = featureDetailsByName(connection.featureDetails);
  const rows: FeatureRow[] = [];
  for (const name of names) {
    const record = details.get(name);
    if (!record) continue;
    const health = asText(record.healthState);
    const running = health === "running" || health === "running_unhealthy";
    let state = baseState(health);
    const family = PLANNER_FAMILIES[name];
    if (running && family !== undefined && family !== vehiclePlanner) state = "runningUnscoped";
    const rawCategory = asText(record.category);
    const category = rawCategory === "core" || rawCategory === "example" ? rawCategory : "basic";
    rows.push({
      name,
      title: asText(record.title) || name,
      state,
      category,
      group: asText(record.group).trim(),
      groupName: asText(record.groupName).trim(),
      running,
      record,
    });
  }
  return rows;
}

export function emptyFeatureText(connectionActive: boolean): TextRef {
  return textKey(`shell.objectPanel.commandBay.feature.${connectionActive ? "empty" : "unavailable"}`);
}

export type Classification = "quick" | "category";

export interface FeatureCategory {
  id: string;
  label: TextRef;
  rows: FeatureRow[];
}

const F = "shell.objectPanel.commandBay.feature";

export function classify(rows: FeatureRow[], classification: Classification, locale: string): FeatureCategory[] {
  if (classification === "quick") {
    return [
      { id: "running", label: textKey(`${F}.running`), rows: rows.filter((row) => row.running) },
      { id: "core", label: textKey(`${F}.roles.core`), rows: rows.filter((row) => row.category === "core") },
      { id: "basic", label: textKey(`${F}.roles.basic`), rows: rows.filter((row) => row.category === "basic") },
      { id: "example", label: textKey(`${F}.roles.example`), rows: rows.filter((row) => row.category === "example") },
    ];
  }
  const groups = new Map<string, FeatureCategory>();
  for (const row of rows) {
    const id = row.group || "ungrouped";
    let category = groups.get(id);
    if (!category) {
      const label = id === "ungrouped"
        ? textKey(`${F}.ungrouped`)
        : { raw: locale === "zh-CN" ? row.groupName || row.group : row.group || row.groupName };
      category = { id, label, rows: [] };
      groups.set(id, category);
    }
    category.rows.push(row);
  }
  return [...groups.values()];
}

// After switching the classification, the open feature's category stays in view.
export function categoryAfterSwitch(categories: FeatureCategory[], openFeature: string | null, classification: Classification): string | null {
  if (openFeature) {
    const holding = categories.find((category) => category.id !== "running" && category.rows.some((row) => row.name === openFeature));
    if (holding) return holding.id;
  }
  if (classification === "quick") return "core";
  return categories[0]?.id ?? null;
}

export function coverageText(row: FeatureRow): TextRef {
  if (PLANNER_FAMILIES[row.name] === undefined) return textKey(`${F}.coverage.host`);
  return textKey(`${F}.coverage.${row.state === "runningUnscoped" ? "misses" : "covers"}`);
}

// Stopping the communication module ends the session it runs on, so it takes a second click.
export function stopNeedsConfirmation(row: FeatureRow): boolean {
  return row.name === ENDPOINT_ADAPTER_FEATURE && row.running;
}

// After the vehicle accepts a start or stop, the module's state is followed: the list is read
// once a second until the state is the one asked for, for as long as a request may wait (8 s).
// A vehicle that accepted and still reports the old state after that is shown as such.
export const FEATURE_FOLLOW_PERIOD_MS = 1000;
export const FEATURE_FOLLOW_LIMIT_MS = 8000;

export async function followFeatureState(
  clock: Clock,
  refresh: () => Promise<unknown>,
  reached: () => boolean,
  periodMs = FEATURE_FOLLOW_PERIOD_MS,
  limitMs = FEATURE_FOLLOW_LIMIT_MS,
): Promise<boolean> {
  const until = clock.now() + limitMs;
  for (;;) {
    await refresh().catch(() => undefined);
    if (reached()) return true;
    if (clock.now() + periodMs > until) return false;
    await new Promise<void>((resolve) => clock.setTimeout(resolve, periodMs));
  }
}

// The vehicle's own words on the module's last start or stop, as the program keeps them.
export function featureAnswer(row: FeatureRow | null | undefined): string {
  return row ? asText(row.record.lastMessage).trim() : "";
}

export interface RefreshEnvironment {
  visible(): boolean;
  onFocusOrVisible(listener: () => void): () => void;
}

export function browserRefreshEnvironment(): RefreshEnvironment {
  return {
    visible: () => typeof document === "undefined" || document.visibilityState !== "hidden",
    onFocusOrVisible: (listener) => {
      const onVisibility = () => {
        if (document.visibilityState === "visible") listener();
      };
      window.addEventListener("focus", listener);
      document.addEventListener("visibilitychange", onVisibility);
      return () => {
        window.removeEventListener("focus", listener);
        document.removeEventListener("visibilitychange", onVisibility);
      };
    },
  };
}

// The feature list is kept current while the panel is open on a live connection: at once,
// every 30 s and when the window comes back, never while hidden and never twice at once.
export class FeatureListRefresher {
  private active = false;
  private inFlight = false;
  private stopInterval: CancelTimer | null = null;
  private stopEvents: (() => void) | null = null;

  constructor(
    private readonly clock: Clock,
    private readonly environment: RefreshEnvironment,
    private readonly request: () => Promise<unknown>,
    private readonly onError: (error: unknown) => void,
  ) {}

  setActive(active: boolean): void {
    if (active === this.active) return;
    this.active = active;
    if (!active) {
      this.stopInterval?.();
      this.stopEvents?.();
      this.stopInterval = null;
      this.stopEvents = null;
      return;
    }
    this.stopInterval = this.clock.setInterval(() => void this.refresh(), FEATURE_REFRESH_PERIOD_MS);
    this.stopEvents = this.environment.onFocusOrVisible(() => void this.refresh());
    void this.refresh();
  }

  async refresh(): Promise<void> {
    if (!this.active || this.inFlight || !this.environment.visible()) return;
    this.inFlight = true;
    try {
      await this.request();
    } catch (error) {
      this.onError(error);
    } finally {
      this.inFlight = false;
    }
  }

  dispose(): void {
    this.setActive(false);
  }
}
