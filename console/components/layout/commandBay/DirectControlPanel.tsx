// UAV direct control: the mode switch, the form and the two-click action button.

import { useEffect, useId, useMemo, useReducer, useRef, useState } from "react";
import { Button, Select, SelectItem, TextInput } from "@carbon/react";
import { StateMark, phaseTone } from "../StateMark";
import { TwoStepConfirmation } from "../../../platform/runtime/commands/confirmation";
import { systemClock } from "../../../platform/runtime/commands/clock";
import {
  DEFAULT_DIRECT_CONTROL_FORM,
  DIRECT_CONTROL_MODES,
  directControlStart,
  planDirectControl,
  switchVerticalControl,
  type DirectControlForm,
  type DirectControlMode,
} from "../../../platform/runtime/commands/directControl";
import { checkFlightCapability, flightAvailability } from "../../../platform/runtime/commands/readinessGates";
import { controllerFrameOf, controllerOdomPosition, flightCapabilitiesOf } from "../../../platform/runtime/commands/snapshotView";
import { errorText } from "../../../platform/runtime/commands/actionLifecycle";
import type { Bay } from "./useBay";
import { usePressOutside } from "./usePressOutside";

const DC = "shell.objectPanel.commandBay.directControl";
const FIELDS: Record<DirectControlMode, [keyof DirectControlForm, string][]> = {
  worldPosition: [["x", "x"], ["y", "y"], ["z", "z"], ["yaw", "targetYaw"]],
  bodyPosition: [["forward", "forward"], ["lateral", "lateral"], ["height", "fixedHeight"], ["yaw", "targetYaw"]],
  worldVelocity: [["vx", "xVelocity"], ["vy", "yVelocity"]],
  bodyVelocity: [["forward", "forwardVelocity"], ["lateral", "lateralVelocity"], ["height", "fixedHeight"]],
  trajectory: [["radius", "radius"], ["height", "height"], ["duration", "duration"]],
};

// Units of the form's fields, shown beside their labels.
const UNITS: Partial<Record<keyof DirectControlForm, string>> = {
  x: "m", y: "m", z: "m", forward: "m", lateral: "m", height: "m", radius: "m",
  vx: "m/s", vy: "m/s", vz: "m/s", yaw: "°", duration: "s",
};

export function DirectControlPanel({ bay }: { bay: Bay }) {
  const { ops, vehicleKey, vehicle, snapshot, readiness, now, t, text } = bay;
  const [mode, setMode] = useState<DirectControlMode>("worldPosition");
  const [form, setForm] = useState<DirectControlForm>(DEFAULT_DIRECT_CONTROL_FORM);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState("");
  const edited = useRef(new Set<string>());
  const confirm = useMemo(() => new TwoStepConfirmation<"send">(systemClock, 3000, "fromArm"), []);
  const formId = useId();
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => confirm.subscribe(bump), [confirm]);
  usePressOutside(confirm, "data-confirm");

  const active = ops.actions.activeFor(vehicleKey);
  const running = active?.actionKind === "directControl";
  const gate = readiness.families.uavDirectControl;
  const flight = flightAvailability(snapshot, vehicleKey, now, bay.locked);
  const refused = vehicle ? checkFlightCapability(flightCapabilitiesOf(vehicle), "directControl") : null;
  const available = gate.available && flight.available && refused === null;
  const reason = !gate.available ? gate.reason ?? flight.reason : flight.reason ?? refused;

  // An open gate that closes, another vehicle or leaving the panel stops the running action.
  useEffect(() => {
    if (!available && running) void ops.actions.cancel(vehicleKey);
  }, [available, running, ops, vehicleKey]);
  useEffect(
    () => () => {
      if (ops.actions.activeFor(vehicleKey)?.actionKind === "directControl") void ops.actions.cancel(vehicleKey);
    },
    [ops, vehicleKey],
  );

  // Suggest the vehicle's own position until the operator types over it.
  const odometry = controllerOdomPosition(vehicle);
  useEffect(() => {
    if (running || !odometry || !controllerFrameOf(vehicle)) return;
    const suggestion: Partial<DirectControlForm> = { x: odometry.x.toFixed(2), y: odometry.y.toFixed(2), z: odometry.z.toFixed(2), height: odometry.z.toFixed(2) };
    setForm((current) => {
      const next = { ...current };
      for (const [key, value] of Object.entries(suggestion)) if (!edited.current.has(key)) (next as Record<string, string>)[key] = value as string;
      return next;
    });
  }, [odometry?.x, odometry?.y, odometry?.z, running]);

  const unitOf = (key: keyof DirectControlForm, label: string) => (label === "yawRate" ? "°/s" : UNITS[key]);
  const field = (key: keyof DirectControlForm, label: string) => (
    <TextInput
      key={key}
      id={`${formId}-${key}`}
      size="sm"
      inputMode="decimal"
      className="bay-field"
      labelText={
        <>
          {t(`${DC}.fields.${label}`)}
          {unitOf(key, label) && <span className="gcs-unit"> ({unitOf(key, label)})</span>}
        </>
      }
      data-field={key}
      value={String(form[key])}
      onChange={(event) => {
        edited.current.add(key);
        setForm({ ...form, [key]: event.target.value });
      }}
    />
  );

  const send = async () => {
    const plan = planDirectControl(mode, form, odometry);
    if (!plan) return;
    setStarting(true);
    setError("");
    try {
      await ops.actions.start({ vehicleKey, actionKind: "directControl", ...directControlStart(plan) });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setStarting(false);
    }
  };

  const velocityMode = mode === "worldVelocity" || mode === "bodyVelocity" || mode === "trajectory";
  const feedback = ops.actions.feedbackFor(vehicleKey);
  return (
    <section className="bay-direct" aria-label={t(`${DC}.ariaLabel`)}>
      <div className="bay-modes" role="group" aria-label={t(`${DC}.ariaLabel`)}>
        {DIRECT_CONTROL_MODES.map((entry) => (
          <Button
            key={entry}
            kind={entry === mode ? "secondary" : "ghost"}
            size="sm"
            data-mode={entry}
            aria-pressed={entry === mode}
            onClick={() => {
              if (entry !== mode && running) void ops.actions.cancel(vehicleKey);
              setMode(entry);
            }}
          >
            {t(`${DC}.modes.${entry}.label`)}
          </Button>
        ))}
      </div>
      <div className="bay-form">
        {FIELDS[mode].map(([key, label]) => field(key, label))}
        {mode === "worldVelocity" && (
          <Select
            id={`${formId}-vertical`}
            size="sm"
            labelText={t(`${DC}.worldVelocityMode`)}
            value={form.verticalControl}
            onChange={(event) => setForm(switchVerticalControl(form, event.target.value as "heightLock"))}
          >
            <SelectItem value="heightLock" text={t(`${DC}.worldVelocityOptions.heightLock`)} />
            <SelectItem value="verticalVelocity" text={t(`${DC}.worldVelocityOptions.verticalVelocity`)} />
          </Select>
        )}
        {mode === "worldVelocity" && (form.verticalControl === "heightLock" ? field("height", "fixedHeight") : field("vz", "zVelocity"))}
        {(mode === "worldVelocity" || mode === "bodyVelocity") && (
          <Select
            id={`${formId}-yawMode`}
            size="sm"
            labelText={t(`${DC}.yawMode`)}
            value={form.yawMode}
            onChange={(event) => setForm({ ...form, yawMode: event.target.value as "keep" })}
          >
            {(["keep", "angle", "rate"] as const).map((option) => (
              <SelectItem key={option} value={option} text={t(`${DC}.yawOptions.${option}`)} />
            ))}
          </Select>
        )}
        {mode === "trajectory" && (
          <Select
            id={`${formId}-trajectoryYaw`}
            size="sm"
            labelText={t(`${DC}.trajectoryYaw`)}
            value={form.trajectoryYaw}
            onChange={(event) => setForm({ ...form, trajectoryYaw: event.target.value as "tangent" })}
          >
            <SelectItem value="tangent" text={t(`${DC}.yawOptions.tangent`)} />
            <SelectItem value="fixed" text={t(`${DC}.yawOptions.fixed`)} />
          </Select>
        )}
        {((velocityMode && mode !== "trajectory" && form.yawMode !== "keep") || (mode === "trajectory" && form.trajectoryYaw === "fixed")) &&
          field("yaw", form.yawMode === "rate" && mode !== "trajectory" ? "yawRate" : "yaw")}
      </div>
      <div className="bay-actions">
        <Button
          kind={confirm.pendingAction() ? "danger" : "primary"}
          size="md"
          data-testid="direct-control-send"
          data-confirm="send"
          disabled={!available || starting || (running && velocityMode)}
          title={text(reason)}
          onClick={() => {
            if (confirm.click("send")) void send();
          }}
        >
          {running && velocityMode ? t(`${DC}.sending`) : confirm.pendingAction() ? t(`${DC}.confirm`) : t(`${DC}.modes.${mode}.action`)}
        </Button>
        {velocityMode && (
          <Button kind="secondary" size="md" data-testid="direct-control-stop" disabled={!running} onClick={() => void ops.actions.cancel(vehicleKey)}>
            {t(`${DC}.stopAndHover`)}
          </Button>
        )}
      </div>
      {!available && <p className="bay-reason"><StateMark tone="warning">{text(reason)}</StateMark></p>}
      {error && <p className="bay-error"><StateMark tone="error">{error}</StateMark></p>}
      {feedback && (
        <p className="bay-feedback" data-phase={feedback.phase}>
          <StateMark tone={phaseTone(feedback.phase)}>
            {t(`${DC}.feedbackPhases.${feedback.phase}`)} · {text(feedback.detail)}
          </StateMark>
        </p>
      )}
    </section>
  );
}
