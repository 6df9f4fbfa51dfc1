// The shell's readiness notices for the selected vehicle. A gate that is closed while a
// vehicle's streams come up is normal: a notice is shown only for a gate that stays closed
// past its deadline (GATE_DEADLINE_MS since the issue was first seen, counted again after a
// change of vehicle or connection, which clears the notices); issues that went away are
// dismissed after half a second.

import type { CancelTimer, Clock } from "./clock";
import type { CommandNotification, NotificationSink } from "./notifications";
import type { Readiness } from "./readinessGates";
import { sameText, textKey } from "./textRef";

export const GATE_DEADLINE_MS = 5000;
export const DISMISS_DELAY_MS = 500;

export interface ReadinessContext {
  vehicleKey: string;
  connectionId: string;
  connectionState: string;
}

const R = "shell.viewport.notifications";

export function readinessNotifications(readiness: Readiness): CommandNotification[] {
  const localControl = readiness.families.uavDirectControl.available && readiness.kind === "uav"
    ? true
    : readiness.kind === "ugv" && readiness.families.ugvVelocity.available;
  return readiness.issues.map((issue) => {
    const scene = issue.code === "scene-alignment";
    return {
      id: issue.id,
      source: "readiness",
      title: textKey(`${R}.${scene ? "sceneReadinessTitle" : "readinessTitle"}`),
      detail: scene && localControl ? textKey(`${R}.localReadySceneBlocked`) : issue.reason,
      severity: scene ? "warning" : issue.severity,
      phase: scene ? "sceneBlocked" : "blocked",
      dismissPolicy: "persistent",
      vehicleKey: issue.vehicleKey,
      correlationId: null,
    };
  });
}

export class ReadinessNoticePublisher {
  private context: ReadinessContext | null = null;
  // When each issue still present was first seen.
  private readonly firstSeen = new Map<string, number>();
  private dueTimer: CancelTimer | null = null;
  private readonly shown = new Map<string, CommandNotification>();
  private readonly dismissTimers = new Map<string, CancelTimer>();
  private latest: Readiness | null = null;

  constructor(
    private readonly clock: Clock,
    private readonly sink: NotificationSink & { clearSource(source: "readiness"): void },
  ) {}

  update(context: ReadinessContext, readiness: Readiness): void {
    this.latest = readiness;
    const changed =
      this.context === null ||
      this.context.vehicleKey !== context.vehicleKey ||
      this.context.connectionId !== context.connectionId ||
      this.context.connectionState !== context.connectionState;
    if (changed) {
      this.context = context;
      this.sink.clearSource("readiness");
      this.shown.clear();
      for (const cancel of this.dismissTimers.values()) cancel();
      this.dismissTimers.clear();
      this.firstSeen.clear();
    }
    this.publish(readiness);
  }

  dispose(): void {
    this.dueTimer?.();
    this.dueTimer = null;
    for (const cancel of this.dismissTimers.values()) cancel();
  }

  private publish(readiness: Readiness): void {
    const now = this.clock.now();
    const all = readinessNotifications(readiness);
    const present = new Set(all.map((notification) => notification.id));
    for (const id of [...this.firstSeen.keys()]) if (!present.has(id)) this.firstSeen.delete(id);
    for (const id of present) if (!this.firstSeen.has(id)) this.firstSeen.set(id, now);
    const next = all.filter((notification) => this.shown.has(notification.id) || now - (this.firstSeen.get(notification.id) ?? now) >= GATE_DEADLINE_MS);
    const ids = new Set(next.map((notification) => notification.id));
    for (const notification of next) {
      this.dismissTimers.get(notification.id)?.();
      this.dismissTimers.delete(notification.id);
      const before = this.shown.get(notification.id);
      if (before && before.severity === notification.severity && sameText(before.title, notification.title) && sameText(before.detail, notification.detail)) continue;
      this.shown.set(notification.id, notification);
      this.sink.upsert(notification);
    }
    for (const id of [...this.shown.keys()]) {
      if (ids.has(id) || this.dismissTimers.has(id)) continue;
      this.dismissTimers.set(
        id,
        this.clock.setTimeout(() => {
          this.dismissTimers.delete(id);
          this.shown.delete(id);
          this.sink.dismiss(id);
        }, DISMISS_DELAY_MS),
      );
    }
    this.scheduleDue(now);
  }

  // The next issue to reach its deadline publishes then, without waiting for another update.
  private scheduleDue(now: number): void {
    this.dueTimer?.();
    this.dueTimer = null;
    let due = Infinity;
    for (const [id, seen] of this.firstSeen) if (!this.shown.has(id)) due = Math.min(due, seen + GATE_DEADLINE_MS);
    if (!Number.isFinite(due)) return;
    this.dueTimer = this.clock.setTimeout(() => {
      this.dueTimer = null;
      if (this.latest) this.publish(this.latest);
    }, Math.max(0, due - now));
  }
}
