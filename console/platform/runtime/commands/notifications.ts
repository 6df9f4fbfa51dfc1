// The viewport notifications the command modules publish. Titles and details are text
// references; the store adapter renders them in the operator's language.

import type { TextRef } from "./textRef";

export type NotificationSeverity = "info" | "success" | "warning" | "error";

export interface CommandNotification {
  id: string;
  source: "command" | "action" | "safety" | "readiness";
  title: TextRef;
  detail: TextRef | null;
  severity: NotificationSeverity;
  phase: string;
  dismissPolicy: "auto" | "persistent";
  vehicleKey: string | null;
  correlationId: string | null;
}

export interface NotificationSink {
  upsert(notification: CommandNotification): void;
  dismiss(id: string): void;
}

let counter = 0;

// Ids that stay unique within the page even when two are made in the same millisecond.
export function stampedId(prefix: string, nowMs: number): string {
  counter += 1;
  return `${prefix}${nowMs}:${counter}`;
}
