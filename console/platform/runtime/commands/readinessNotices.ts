// The shell's readiness notices for the selected vehicle. A change of vehicle or connection
// clears them and holds new ones back for a second, so a vehicle that is still settling does
// not flash warnings; issues that went away are dismissed after half a second.

import type { CancelTimer, Clock } from "./clock";
import type { CommandNotification, NotificationSink } from "./notifications";
import type { Readiness } from "./readinessGates";
import { sameText, textKey } from "./textRef";

export const SETTLE_MS = 1000;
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
  private settledAtMs = 0;
  private settleTimer: CancelTimer | null = null;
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
      this.settleTimer?.();
      this.settledAtMs = this.clock.now() + SETTLE_MS;
      this.settleTimer = this.clock.setTimeout(() => {
        this.settleTimer = null;
        if (this.latest) this.publish(this.latest);
      }, SETTLE_MS);
      return;
    }
    if (this.clock.now() >= this.settledAtMs && this.settleTimer === null) this.publish(readiness);
  }

  dispose(): void {
    this.settleTimer?.();
    for (const cancel of this.dismissTimers.values()) cancel();
  }

  private publish(readiness: Readiness): void {
    const next = readinessNotifications(readiness);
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
  }
}
