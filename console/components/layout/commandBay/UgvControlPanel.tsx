// UGV control: the drive pad, Park, and move to point.

import { useEffect, useId, useMemo, useReducer, useState, type KeyboardEvent, type PointerEvent } from "react";
import { Button, NumberInput, Select, SelectItem } from "@carbon/react";
import { StateMark, phaseTone } from "../StateMark";
import { renewalClock } from "../../../platform/runtime/commands/renewalClock";
import { controllerFrameOf } from "../../../platform/runtime/commands/snapshotView";
import { currentActionText, strafeAllowed, UgvDrivePad, type DriveDirection } from "../../../platform/runtime/commands/ugvDrive";
import { movePointBusy, movePointExecutable, UgvMovePoint, type MovePointRequest } from "../../../platform/runtime/commands/ugvMovePoint";
import { shellStore } from "../../../platform/runtime/store/shellStore";
import type { Bay } from "./useBay";

const M = "shell.objectPanel.commandBay.ugv.manual";
const P = "shell.objectPanel.commandBay.ugv.movePoint";

// A direction drives only while it is held (pointer or Space/Enter): letting go, losing the
// pointer or the window's focus parks at once, so the vehicle never keeps driving on a
// forgotten click.
function holdToDrive(start: () => void, release: () => void) {
  const key = (event: KeyboardEvent<HTMLButtonElement>) => event.key === " " || event.key === "Enter";
  return {
    onPointerDown: (event: PointerEvent<HTMLButtonElement>) => {
      if (event.button !== 0) return;
      event.currentTarget.setPointerCapture?.(event.pointerId);
      start();
    },
    onPointerUp: release,
    onPointerCancel: release,
    onLostPointerCapture: release,
    onKeyDown: (event: KeyboardEvent<HTMLButtonElement>) => {
      if (!key(event)) return;
      event.preventDefault();
      start();
    },
    onKeyUp: (event: KeyboardEvent<HTMLButtonElement>) => {
      if (key(event)) release();
    },
    onBlur: release,
  };
}

export function UgvControlPanel({ bay }: { bay: Bay }) {
  const { ops, vehicleKey, vehicle, readiness, snapshot, t, text } = bay;
  const drive = useMemo(
    () =>
      new UgvDrivePad({
        clock: renewalClock(),
        snapshot: () => ops.snapshot(),
        subscribe: (listener) => shellStore.subscribe(listener),
        sendForVehicle: (key, command) => ops.sendTessnetMonitorCommandForVehicle(key, command),
        recordSessionEvent: (event, fields) => ops.recordSessionEvent(event, fields),
        notifications: ops.notifications,
      }),
    [ops],
  );
  const move = useMemo(
    () => new UgvMovePoint({ sendForVehicle: (key, command) => ops.sendTessnetMonitorCommandForVehicle(key, command), parkDrive: () => drive.parkIfRunning(), notifications: ops.notifications }),
    [ops, drive],
  );
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => drive.subscribe(bump), [drive]);
  useEffect(() => move.subscribe(bump), [move]);
  useEffect(() => () => drive.dispose(), [drive]);

  const velocity = readiness.families.ugvVelocity;
  const hold = readiness.families.ugvHold;
  const movePointGate = readiness.families.ugvMovePoint;
  const state = drive.current();
  const moveState = move.current();
  const busyMove = movePointBusy(moveState.phase);

  // Another vehicle, a closed velocity gate or leaving the panel parks the vehicle.
  useEffect(() => {
    move.reset();
    return () => void drive.parkIfRunning();
  }, [vehicleKey, drive, move]);
  useEffect(() => {
    if (!velocity.available) void drive.parkIfRunning();
  }, [velocity.available, drive]);
  useEffect(() => {
    const blur = () => void drive.parkIfRunning();
    window.addEventListener("blur", blur);
    return () => window.removeEventListener("blur", blur);
  }, [drive]);
  useEffect(() => move.snapshotChanged(vehicleKey, vehicle), [snapshot, move, vehicleKey, vehicle]);

  const formId = useId();
  const [request, setRequest] = useState<MovePointRequest>({ frame: "local", yawMode: "keep", xM: 0, yM: 0, yawRad: 0 });
  const executable = movePointExecutable({ gateOpen: movePointGate.available, phase: moveState.phase, frame: request.frame, controllerFrame: controllerFrameOf(vehicle) });
  const strafe = strafeAllowed(vehicle);
  const pad: (DriveDirection | "park" | null)[] = ["park", "turnLeft", "forward", "turnRight", strafe ? "strafeLeft" : null, "backward", strafe ? "strafeRight" : null];

  return (
    <section className="bay-ugv">
      <h4>{t(`${M}.heading`)}</h4>
      <div className="bay-pad" role="group" aria-label={t(`${M}.ariaLabel`)}>
        {pad.map((entry, index) =>
          entry === null ? (
            <span key={`empty-${index}`} />
          ) : entry === "park" ? (
            <Button key="park" kind="danger--tertiary" size="md" data-direction="park" disabled={!hold.available} onClick={() => void drive.park(vehicleKey)}>
              {t(`${M}.hold`)}
            </Button>
          ) : (
            <Button
              key={entry}
              kind={state.activeDirection === entry ? "primary" : "tertiary"}
              size="md"
              data-direction={entry}
              aria-pressed={state.activeDirection === entry}
              disabled={!velocity.available || busyMove}
              {...holdToDrive(
                () => drive.press(entry, vehicleKey, { velocityOpen: velocity.available, movePointBusy: busyMove }),
                () => void drive.release(entry),
              )}
            >
              {t(`${M}.${entry}`)}
            </Button>
          ),
        )}
      </div>
      <p className="bay-line" data-testid="ugv-current-action">
        {t(`${M}.state`)}: {text(currentActionText(state))}
      </p>
      {velocity.reason && <p className="bay-reason"><StateMark tone="warning">{text(velocity.reason)}</StateMark></p>}
      {hold.reason && text(hold.reason) !== text(velocity.reason) && <p className="bay-reason"><StateMark tone="warning">{text(hold.reason)}</StateMark></p>}
      {state.error && <p className="bay-error"><StateMark tone="error">{text(state.error)}</StateMark></p>}

      <h4>{t(`${P}.heading`)}</h4>
      <div className="bay-form">
        <Select id={`${formId}-frame`} size="sm" labelText={t(`${P}.frame`)} value={request.frame} onChange={(event) => setRequest({ ...request, frame: event.target.value as "local" })}>
          <SelectItem value="local" text={t(`${P}.frameLocal`)} />
          <SelectItem value="body" text={t(`${P}.frameBody`)} />
        </Select>
        <Select id={`${formId}-yaw`} size="sm" labelText={t(`${P}.yaw`)} value={request.yawMode} onChange={(event) => setRequest({ ...request, yawMode: event.target.value as "keep" })}>
          <SelectItem value="keep" text={t(`${P}.yawKeep`)} />
          <SelectItem value="set" text={t(`${P}.yawSet`)} />
        </Select>
        {(["xM", "yM", ...(request.yawMode === "set" ? ["yawRad"] : [])] as const).map((key) => (
          <NumberInput
            key={key}
            id={`${formId}-${key}`}
            size="sm"
            step={0.1}
            hideSteppers
            allowEmpty
            label={t(`${P}.${key === "xM" ? "x" : key === "yM" ? "y" : "yawValue"}`)}
            value={request[key as "xM"]}
            onChange={(event) => setRequest({ ...request, [key]: Number((event.target as HTMLInputElement).value) })}
          />
        ))}
      </div>
      <div className="bay-actions">
        <Button
          kind="primary"
          size="md"
          disabled={!executable.enabled || ![request.xM, request.yM, request.yawRad].every(Number.isFinite)}
          title={text(executable.reason ?? movePointGate.reason)}
          onClick={() => void move.submit(vehicleKey, request, controllerFrameOf(vehicle))}
        >
          {t(`${P}.submit`)}
        </Button>
        <Button kind="secondary" size="md" disabled={!busyMove || !moveState.rootActionId || moveState.phase === "cancelling"} onClick={() => void move.cancel(vehicleKey)}>
          {t(`${P}.cancel`)}
        </Button>
      </div>
      {executable.reason && <p className="bay-reason"><StateMark tone="warning">{text(executable.reason)}</StateMark></p>}
      <p className="bay-line">
        {t(`${P}.status`)}:{" "}
        <StateMark tone={phaseTone(moveState.phase)}>
          {t(`${P}.phases.${moveState.phase}`)}
          {moveState.progressPercent !== null ? ` · ${Math.round(moveState.progressPercent)}%` : ""}
        </StateMark>
      </p>
      {moveState.phase === "failed" && <p className="bay-error"><StateMark tone="error">{moveState.detail || t(`${P}.failed`)}</StateMark></p>}
    </section>
  );
}
