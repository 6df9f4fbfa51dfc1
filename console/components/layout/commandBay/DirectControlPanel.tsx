// UAV direct control: the mode switch, the form and the two-click action button.

import { useEffect, useMemo, useReducer, useRef, useState } from "react";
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

export function DirectControlPanel({ bay }: { bay: Bay }) {
  const { ops, vehicleKey, vehicle, snapshot, readiness, now, t, text } = bay;
  const [mode, setMode] = useState<DirectControlMode>("worldPosition");
  const [form, setForm] = useState<DirectControlForm>(DEFAULT_DIRECT_CONTROL_FORM);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState("");
  const edited = useRef(new Set<string>());
  const confirm = useMemo(() => new TwoStepConfirmation<"send">(systemClock, 3000, "fromArm"), []);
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

  const field = (key: keyof DirectControlForm, label: string) => (
    <label key={key}>
      {t(`${DC}.fields.${label}`)}
      <input
        data-field={key}
        value={String(form[key])}
        onChange={(event) => {
          edited.current.add(key);
          setForm({ ...form, [key]: event.target.value });
        }}
      />
    </label>
  );

  const send = async () => {
    const plan = planDirectControl(mode, form, odometry);
    if (!plan) return;
    setStarting(true);
    setError("");
    try {
      await ops.actions.start({ vehicleKey, actionKind: "directControl", ...directControlStart(plan, snapshot?.nativeDirectControlRenewal === true) });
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
      <div role="tablist">
        {DIRECT_CONTROL_MODES.map((entry) => (
          <button
            key={entry}
            type="button"
            data-mode={entry}
            aria-pressed={entry === mode}
            onClick={() => {
              if (entry !== mode && running) void ops.actions.cancel(vehicleKey);
              setMode(entry);
            }}
          >
            {t(`${DC}.modes.${entry}.label`)}
          </button>
        ))}
      </div>
      {FIELDS[mode].map(([key, label]) => field(key, label))}
      {mode === "worldVelocity" && (
        <label>
          {t(`${DC}.worldVelocityMode`)}
          <select value={form.verticalControl} onChange={(event) => setForm(switchVerticalControl(form, event.target.value as "heightLock"))}>
            <option value="heightLock">{t(`${DC}.worldVelocityOptions.heightLock`)}</option>
            <option value="verticalVelocity">{t(`${DC}.worldVelocityOptions.verticalVelocity`)}</option>
          </select>
        </label>
      )}
      {mode === "worldVelocity" && (form.verticalControl === "heightLock" ? field("height", "fixedHeight") : field("vz", "zVelocity"))}
      {(mode === "worldVelocity" || mode === "bodyVelocity") && (
        <label>
          {t(`${DC}.yawMode`)}
          <select value={form.yawMode} onChange={(event) => setForm({ ...form, yawMode: event.target.value as "keep" })}>
            {(["keep", "angle", "rate"] as const).map((option) => (
              <option key={option} value={option}>{t(`${DC}.yawOptions.${option}`)}</option>
            ))}
          </select>
        </label>
      )}
      {mode === "trajectory" && (
        <label>
          {t(`${DC}.trajectoryYaw`)}
          <select value={form.trajectoryYaw} onChange={(event) => setForm({ ...form, trajectoryYaw: event.target.value as "tangent" })}>
            <option value="tangent">{t(`${DC}.yawOptions.tangent`)}</option>
            <option value="fixed">{t(`${DC}.yawOptions.fixed`)}</option>
          </select>
        </label>
      )}
      {((velocityMode && mode !== "trajectory" && form.yawMode !== "keep") || (mode === "trajectory" && form.trajectoryYaw === "fixed")) &&
        field("yaw", form.yawMode === "rate" && mode !== "trajectory" ? "yawRate" : "yaw")}
      <button
        type="button"
        data-testid="direct-control-send"
        data-confirm="send"
        disabled={!available || starting || (running && velocityMode)}
        title={text(reason)}
        onClick={() => {
          if (confirm.click("send")) void send();
        }}
      >
        {running && velocityMode ? t(`${DC}.sending`) : confirm.pendingAction() ? t(`${DC}.confirm`) : t(`${DC}.modes.${mode}.action`)}
      </button>
      {velocityMode && (
        <button type="button" data-testid="direct-control-stop" disabled={!running} onClick={() => void ops.actions.cancel(vehicleKey)}>
          {t(`${DC}.stopAndHover`)}
        </button>
      )}
      {!available && <p className="bay-reason">{text(reason)}</p>}
      {error && <p className="bay-error">{error}</p>}
      {feedback && (
        <p className="bay-feedback" data-phase={feedback.phase}>
          {t(`${DC}.feedbackPhases.${feedback.phase}`)} · {text(feedback.detail)}
        </p>
      )}
    </section>
  );
}
