// The viewport's notification stack: which notifications show, when each leaves by itself,
// and the protection events a vehicle's status summary describes.

import type { JsonObject, JsonValue } from "../../platform/bridge/records";
import type { Severity } from "./shellRules";
import { rawText, textKey, textLines } from "../../platform/runtime/commands/textRef";

export type { ViewportNotification } from "../../platform/runtime/store/types";
import type { NotificationInput, ViewportNotification } from "../../platform/runtime/store/types";

export interface DismissSettings {
  notificationSuccessDismissMs: number;
  notificationWarningDismissMs: number;
  notificationErrorDismissMs: number;
}

export const STACK_LIMIT = 3;
export const LEAVING_MS = 160;
export const HIDDEN_POLICY = -1;

// "info" follows the success setting; 0 or less never dismisses, -1 never shows.
export function dismissMs(severity: Severity, settings: DismissSettings): number {
  if (severity === "warning") return settings.notificationWarningDismissMs;
  if (severity === "error") return settings.notificationErrorDismissMs;
  return settings.notificationSuccessDismissMs;
}

export function stackView(
  notifications: ViewportNotification[],
  settings: DismissSettings,
  overlayEnabled: boolean,
): { shown: ViewportNotification[]; more: number } {
  if (!overlayEnabled) return { shown: [], more: 0 };
  const eligible = notifications.filter((n) => dismissMs(n.severity, settings) !== HIDDEN_POLICY);
  return { shown: eligible.slice(0, STACK_LIMIT), more: Math.max(0, eligible.length - STACK_LIMIT) };
}

export interface Scheduler {
  schedule(ms: number, run: () => void): () => void;
}

export const pageScheduler: Scheduler = {
  schedule: (ms, run) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
};

// One timer per notification, armed again whenever its `updatedAtMs` changes; on expiry the
// notification plays its leaving state, then it is dismissed.
export class DismissTimers {
  private armed = new Map<string, { updatedAtMs: number; cancel: () => void }>();
  private leaving = new Set<string>();

  constructor(
    private readonly scheduler: Scheduler,
    private readonly onLeaving: (id: string) => void,
    private readonly onDismiss: (id: string) => void,
  ) {}

  sync(notifications: ViewportNotification[], settings: DismissSettings): void {
    const present = new Set(notifications.map((n) => n.id));
    for (const [id, timer] of this.armed) {
      if (!present.has(id)) {
        timer.cancel();
        this.armed.delete(id);
        this.leaving.delete(id);
      }
    }
    for (const n of notifications) {
      const held = this.armed.get(n.id);
      if (held && held.updatedAtMs === n.updatedAtMs) continue;
      held?.cancel();
      this.leaving.delete(n.id);
      const ms = dismissMs(n.severity, settings);
      if (ms <= 0) {
        this.armed.set(n.id, { updatedAtMs: n.updatedAtMs, cancel: () => {} });
        continue;
      }
      const cancel = this.scheduler.schedule(ms, () => {
        this.leaving.add(n.id);
        this.onLeaving(n.id);
        const entry = this.armed.get(n.id);
        if (entry) entry.cancel = this.scheduler.schedule(LEAVING_MS, () => {
          this.armed.delete(n.id);
          this.leaving.delete(n.id);
          this.onDismiss(n.id);
        });
      });
      this.armed.set(n.id, { updatedAtMs: n.updatedAtMs, cancel });
    }
  }

  isLeaving(id: string): boolean {
    return this.leaving.has(id);
  }

  dispose(): void {
    for (const timer of this.armed.values()) timer.cancel();
    this.armed.clear();
    this.leaving.clear();
  }
}

// ---- protection events ----------------------------------------------------------------

export const PROTECTION_PREFIX = "com.kestrane.vantor.protection.e";
const PROTECTION_ID = /^(\d{16,20})-[a-z_]+$/;
export const PROTECTION_MEMORY = 512;

export interface ProtectionEvent {
  id: string;
  title: string;
  detail: string;
  atMs: number;
}

function textValue(metric: JsonObject | undefined): string | null {
  const value = metric?.value;
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  if (value.kind !== "text" && value.kind !== "enum") return null;
  return typeof value.value === "string" ? value.value : null;
}

// Nanoseconds to milliseconds on the whole integer: a 19-digit number does not fit a double.
export function protectionTimeMs(id: string): number | null {
  const match = PROTECTION_ID.exec(id);
  if (!match) return null;
  return Number(BigInt(match[1]) / 1_000_000n);
}

export function protectionEvents(metrics: JsonValue | undefined): ProtectionEvent[] {
  if (!Array.isArray(metrics)) return [];
  const byKey = new Map<string, JsonObject>();
  for (const m of metrics) {
    if (m && typeof m === "object" && !Array.isArray(m) && typeof m.key === "string") byKey.set(m.key, m);
  }
  const events: ProtectionEvent[] = [];
  for (let index = 0; index < 8; index += 1) {
    const id = textValue(byKey.get(`${PROTECTION_PREFIX}${index}.id`));
    const title = textValue(byKey.get(`${PROTECTION_PREFIX}${index}.title`));
    const detail = textValue(byKey.get(`${PROTECTION_PREFIX}${index}.detail`));
    if (!id || !title || !detail) continue;
    const atMs = protectionTimeMs(id);
    if (atMs === null) continue;
    events.push({ id, title, detail, atMs });
  }
  return events;
}

export function localDateTime(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// Remembers shown event ids, oldest forgotten first, so one event never notifies twice.
export class ProtectionMemory {
  private seen = new Set<string>();

  remember(id: string): boolean {
    if (this.seen.has(id)) return false;
    this.seen.add(id);
    if (this.seen.size > PROTECTION_MEMORY) {
      const oldest = this.seen.values().next().value;
      if (oldest !== undefined) this.seen.delete(oldest);
    }
    return true;
  }
}

export function protectionNotification(vehicleKey: string, event: ProtectionEvent): NotificationInput & { createdAtMs: number } {
  return {
    id: `protection:${vehicleKey}:${event.id}`,
    title: event.title,
    detail: textLines(rawText(event.detail), textKey("shell.viewport.notifications.protectionTime", { time: localDateTime(event.atMs) })),
    severity: "error",
    source: "safety",
    phase: "protection",
    dismissPolicy: "persistent",
    vehicleKey,
    createdAtMs: event.atMs,
  };
}
