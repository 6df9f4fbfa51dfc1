// Gimbal control on the selected tile: who may use it, the rate press (held buttons or keys)
// with its cancel on release, centring and zoom. A press remembers the root action id of its
// acknowledgement; an acknowledgement that comes after its press was released or superseded
// cancels that action at once, so a short press never leaves the gimbal turning. A held press
// is renewed every 250 ms: the station stops a rate its console stopped renewing.

import type { JsonObject, TessnetMonitorCommand, TessnetMonitorCommandAck } from "../../../platform/bridge/records";
import type { CancelTimer, Clock } from "../../../platform/runtime/commands/clock";
import { renewalClock } from "../../../platform/runtime/commands/renewalClock";
import { t } from "../../../platform/runtime/texts";

export const GIMBAL_CAMERA_UID = "gimbal";
export const GIMBAL_CAPABILITY = "com.kestrane.vantor.gimbal.v1";
export const ZOOM_MIN = 1;
export const ZOOM_MAX = 30.9;
export const ZOOM_STEP = 0.1;
export const ZOOM_BUTTON_STEP = 0.5;
const TERMINAL_PHASES = new Set(["succeeded", "failed", "cancelled", "expired"]);
const RENEWAL_ENDED = /^continuous control #\d+ is no longer active/;

export type GimbalDirection = "up" | "down" | "left" | "right";

export const DIRECTION_RATES: Record<GimbalDirection, { yawControl: number; pitchControl: number }> = {
  up: { yawControl: 0, pitchControl: 100 },
  down: { yawControl: 0, pitchControl: -100 },
  left: { yawControl: -100, pitchControl: 0 },
  right: { yawControl: 100, pitchControl: 0 },
};

export type GimbalLockReason = "unsupported" | "connection" | "attach" | null;

export interface GimbalVehicleView {
  vehicleKind: string;
  capabilities: readonly string[];
  gimbalSupported: boolean;
  attached: boolean;
  allowsRealtime: boolean;
}

export function gimbalShown(cameraUid: string | null | undefined, vehicle: GimbalVehicleView | null): boolean {
  return (
    cameraUid === GIMBAL_CAMERA_UID &&
    !!vehicle &&
    vehicle.vehicleKind === "uav" &&
    vehicle.capabilities.includes(GIMBAL_CAPABILITY) &&
    vehicle.gimbalSupported
  );
}

// null: ready.
export function gimbalLockReason(vehicle: GimbalVehicleView | null): GimbalLockReason {
  if (!vehicle || !vehicle.gimbalSupported || !vehicle.capabilities.includes(GIMBAL_CAPABILITY)) return "unsupported";
  if (!vehicle.attached) return "attach";
  if (!vehicle.allowsRealtime) return "connection";
  return null;
}

export function clampZoom(value: number): number {
  if (!Number.isFinite(value)) return ZOOM_MIN;
  const stepped = Math.round(value * 10) / 10;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, stepped));
}

export function degreesText(radians: unknown): string {
  return typeof radians === "number" && Number.isFinite(radians) ? `${((radians * 180) / Math.PI).toFixed(1)}°` : "--";
}

export function zoomText(zoom: unknown): string {
  return typeof zoom === "number" && Number.isFinite(zoom) ? `${zoom.toFixed(1)}x` : "--";
}

// The root action id of an acknowledgement (0 or absent: nothing to cancel).
export function ackActionId(ack: TessnetMonitorCommandAck | null | undefined): number {
  if (!ack) return 0;
  const value = (ack as JsonObject).rootActionId;
  const number = typeof value === "number" ? value : typeof value === "string" && /^\d+$/.test(value) ? Number(value) : NaN;
  return Number.isFinite(number) && number > 0 ? number : 0;
}

export interface GimbalActionState {
  correlationId: string | number;
  phase: string;
  detail?: string;
}

export interface GimbalEnvironment {
  send: (command: TessnetMonitorCommand) => Promise<TessnetMonitorCommandAck>;
  onError: (text: string | null) => void;
  clock?: Clock;
}

export const RATE_RENEWAL_MS = 250;

interface Press {
  serial: number;
  direction: GimbalDirection;
  actionId: number;
  released: boolean;
  stopRenewal?: CancelTimer;
}

export class GimbalController {
  private press: Press | null = null;
  private serial = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private env: GimbalEnvironment) {}

  update(env: GimbalEnvironment): void {
    this.env = env;
  }

  get pressed(): GimbalDirection | null {
    return this.press && !this.press.released ? this.press.direction : null;
  }

  get rememberedActionId(): number {
    return this.press?.actionId ?? 0;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getPressed = (): GimbalDirection | null => this.pressed;

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  private cancelAction(actionId: number): void {
    if (actionId === 0) return;
    this.env.send({ kind: "cancelGimbalRate", correlationId: actionId }).catch((error: unknown) => this.env.onError(errorText(error)));
  }

  // Start turning; a press already held is ended first.
  begin(direction: GimbalDirection): void {
    if (this.press && !this.press.released && this.press.direction === direction) return;
    this.end();
    const press: Press = { serial: ++this.serial, direction, actionId: 0, released: false };
    this.press = press;
    this.changed();
    const rates = DIRECTION_RATES[direction];
    this.env
      .send({ kind: "gimbalRate", yawControl: rates.yawControl, pitchControl: rates.pitchControl })
      .then((ack) => {
        const id = ackActionId(ack);
        if (this.press !== press || press.released) {
          // Released or superseded before the vehicle answered: stop what it just started.
          if (this.press === press) press.actionId = id;
          this.cancelAction(id);
          return;
        }
        press.actionId = id;
        if (id !== 0) this.renewWhileHeld(press);
      })
      .catch((error: unknown) => {
        if (this.press !== press) return;
        this.env.onError(errorText(error));
        this.press = null;
        this.changed();
      });
  }

  private renewWhileHeld(press: Press): void {
    const rates = DIRECTION_RATES[press.direction];
    const clock = this.env.clock ?? renewalClock();
    press.stopRenewal = clock.setInterval(() => {
      if (this.press !== press || press.released) return;
      this.env.send({ kind: "gimbalRate", yawControl: rates.yawControl, pitchControl: rates.pitchControl, correlationId: press.actionId }).catch((error: unknown) => {
        if (this.press !== press || press.released) return;
        press.stopRenewal?.();
        const message = errorText(error);
        if (RENEWAL_ENDED.test(message)) this.env.onError(message);
        else {
          // Given up here: the station would keep the gimbal turning until its silence stop,
          // so the cancel goes at once, and the operator is told.
          this.cancelAction(press.actionId);
          this.env.onError(t("shell.objectPanel.commandBay.directControl.feedbackDetails.renewalFailedCancelSent", { error: message }));
        }
        this.press = null;
        this.changed();
      });
    }, RATE_RENEWAL_MS);
  }

  // Pointer up, cancel, lost capture, blur, key up, losing readiness or leaving.
  end(): void {
    const press = this.press;
    if (!press || press.released) return;
    press.stopRenewal?.();
    press.released = true;
    this.changed();
    if (press.actionId !== 0) this.cancelAction(press.actionId);
  }

  center(): Promise<void> {
    this.end();
    return this.env.send({ kind: "gimbalCenter" }).then(
      () => undefined,
      (error: unknown) => this.env.onError(errorText(error)),
    );
  }

  zoom(value: number): Promise<number> {
    const zoom = clampZoom(value);
    return this.env.send({ kind: "gimbalZoomAbsolute", zoom }).then(
      () => zoom,
      (error: unknown) => {
        this.env.onError(errorText(error));
        return zoom;
      },
    );
  }

  // The remembered action's terminal phase resets the press; "failed" shows its detail.
  observe(actions: readonly GimbalActionState[] | null | undefined, failedText: string): void {
    const press = this.press;
    if (!press || press.actionId === 0) return;
    const action = (actions ?? []).find((a) => String(a.correlationId) === String(press.actionId));
    if (!action || !TERMINAL_PHASES.has(action.phase)) return;
    press.stopRenewal?.();
    this.press = null;
    this.changed();
    if (action.phase === "failed") this.env.onError(action.detail || failedText);
  }
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
