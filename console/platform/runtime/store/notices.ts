// Viewport notifications and the console log they feed.

import { rawText, renderText, type TextRef, type Translate } from "../commands/textRef";
import type { ConsoleLogEntry, NoticeTexts, NotificationInput, ViewportNotification } from "./types";

export const NOTIFICATION_CAP = 24;
export const DEFAULT_CONSOLE_LOG_LIMIT = 2000;

function pad(value: number, width = 2): string {
  return String(value).padStart(width, "0");
}

export function timeOfDay(ms: number): string {
  const at = new Date(ms);
  return `${pad(at.getHours())}:${pad(at.getMinutes())}:${pad(at.getSeconds())}.${pad(at.getMilliseconds(), 3)}`;
}

// New entries first; an entry with a known id replaces the old one; cut to the limit.
export function addConsoleLog(logs: ConsoleLogEntry[], entry: ConsoleLogEntry, limit: number): ConsoleLogEntry[] {
  const rest = logs.filter((log) => log.id !== entry.id);
  const next = [entry, ...rest];
  return next.length > limit ? next.slice(0, limit) : next;
}

export function cutConsoleLogs(logs: ConsoleLogEntry[], limit: number): ConsoleLogEntry[] {
  return logs.length > limit ? logs.slice(0, limit) : logs;
}

const AUDIT_SOURCES = new Set(["action", "command", "safety"]);
const DIAGNOSTIC_SOURCES = new Set(["scene", "readiness"]);

export function notificationLogEntry(notification: ViewportNotification): ConsoleLogEntry {
  const phased = notification.source === "action" || notification.source === "command";
  const { texts } = notification;
  const entry: ConsoleLogEntry = {
    id: phased && notification.phase ? `${notification.id}:${notification.phase}` : notification.id,
    code: notification.source.toUpperCase(),
    createdAtMs: notification.updatedAtMs,
    message: notification.detail || notification.title,
    severity: notification.severity,
    timestamp: timeOfDay(notification.updatedAtMs),
    title: notification.title,
    lane: AUDIT_SOURCES.has(notification.source) ? "audit" : DIAGNOSTIC_SOURCES.has(notification.source) ? "diagnostic" : "event",
    source: notification.source,
    texts: { title: texts.title, detail: texts.detail, message: notification.detail ? (texts.detail ?? texts.title) : texts.title },
  };
  if (notification.detail) entry.detail = notification.detail;
  if (notification.vehicleKey) entry.vehicleKey = notification.vehicleKey;
  return entry;
}

function asText(text: string | TextRef): TextRef {
  return typeof text === "string" ? rawText(text) : text;
}

function rendered(texts: NoticeTexts, translate: Translate): { title: string; detail: string | null } {
  const detail = texts.detail ? renderText(texts.detail, translate) : "";
  return { title: renderText(texts.title, translate), detail: detail === "" ? null : detail };
}

export function upsertNotification(
  list: ViewportNotification[],
  input: NotificationInput,
  nowMs: number,
  translate: Translate,
): { list: ViewportNotification[]; notification: ViewportNotification } {
  const previous = list.find((entry) => entry.id === input.id);
  const texts: NoticeTexts = { title: asText(input.title), detail: input.detail ? asText(input.detail) : null };
  const notification: ViewportNotification = {
    id: input.id,
    correlationId: input.correlationId ?? null,
    ...rendered(texts, translate),
    texts,
    severity: input.severity ?? "info",
    source: input.source,
    phase: input.phase ?? null,
    dismissPolicy: input.dismissPolicy ?? "auto",
    vehicleKey: input.vehicleKey ?? null,
    createdAtMs: previous ? previous.createdAtMs : (input.createdAtMs ?? nowMs),
    updatedAtMs: previous ? Math.max(nowMs, previous.updatedAtMs + 1) : nowMs,
  };
  const next = [notification, ...list.filter((entry) => entry.id !== input.id)];
  // The cap removes auto entries from the oldest end; persistent ones always stay.
  let excess = next.length - NOTIFICATION_CAP;
  if (excess <= 0) return { list: next, notification };
  const kept: ViewportNotification[] = [];
  for (let i = next.length - 1; i >= 0; i -= 1) {
    if (excess > 0 && next[i].dismissPolicy === "auto") {
      excess -= 1;
      continue;
    }
    kept.push(next[i]);
  }
  return { list: kept.reverse(), notification };
}

// The entry `openConsoleLog` focuses: that id, else the first phased entry of it.
export function resolveConsoleLogId(logs: ConsoleLogEntry[], id: string): string {
  if (logs.some((log) => log.id === id)) return id;
  const phased = logs.find((log) => log.id.startsWith(`${id}:`));
  return phased ? phased.id : id;
}

// A log entry with words from the text tables, in the language `translate` speaks.
export function renderLogEntry(entry: ConsoleLogEntry, translate: Translate): ConsoleLogEntry {
  if (!entry.texts) return entry;
  const { title, detail } = rendered(entry.texts, translate);
  const next: ConsoleLogEntry = { ...entry, title, message: renderText(entry.texts.message, translate) };
  if (detail) next.detail = detail;
  else delete next.detail;
  return next;
}

// A language switch: every notice and every log entry with words from the text tables is drawn
// again in the new language (the others keep their own words).
export function retranslateNotices(
  notifications: ViewportNotification[],
  logs: ConsoleLogEntry[],
  translate: Translate,
): { viewportNotifications: ViewportNotification[]; logs: ConsoleLogEntry[] } {
  return {
    viewportNotifications: notifications.map((n) => ({ ...n, ...rendered(n.texts, translate) })),
    logs: logs.some((entry) => entry.texts) ? logs.map((entry) => renderLogEntry(entry, translate)) : logs,
  };
}
