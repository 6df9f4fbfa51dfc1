// The Main View's bottom status display: the selected vehicle's status rail and pose readout,
// over the 3-D view. It re-reads the clock twice a second, so an interrupted link turns its
// values to "--" and then takes the display away at the scene deadline without new data.
import { useEffect, useState } from "react";
import { Button } from "@carbon/react";
import { ChevronDown, ChevronUp } from "@carbon/icons-react";
import { useShell } from "./useShell";
import { StateIcon, type StateTone } from "./StateMark";
import { displayMode, poseReadout, statusRailGroups, type GroupTone, type StatusGroup } from "./statusRail";
import { useTexts } from "../../platform/runtime/texts";
import { connectionEvidence } from "../../platform/runtime/store/connectionEvidence";
import { plannerFamily } from "../../platform/runtime/store/heartbeatSummary";
import { demoDisplayValue } from "../../platform/runtime/shellSettings";
import { demoDisplayActive, useDemoSwitch } from "../settings/dialog/demoSwitch";
import { leaseHeldElsewhere, vehicleKindOf } from "../../platform/runtime/commands/snapshotView";
import type { JsonObject } from "../../platform/bridge/records";
import type { PoseView } from "../../platform/runtime/store/snapshotTypes";

const R = "shell.viewport.statusRail";
const TICK_MS = 500;

const TONES: Record<GroupTone, StateTone> = { success: "ok", warning: "warning", error: "error" };

function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function Group({ group }: { group: StatusGroup }) {
  return (
    <section className="gcs-status-group" data-group={group.id} data-tone={group.tone} aria-label={group.title}>
      <h4 className="gcs-status-group__title">
        <StateIcon tone={TONES[group.tone]} />
        <span>{group.title}</span>
      </h4>
      <dl className="gcs-status-group__fields">
        {group.fields.map((f) => (
          <div key={f.id} className="gcs-status-field" data-field={f.id} data-quality={f.quality} data-severity={f.severity} title={f.title}>
            <dt>{f.label}</dt>
            <dd>{f.value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

function finitePose(pose: PoseView | null | undefined): pose is PoseView & { xM: number; yM: number; zM: number } {
  return !!pose && [pose.xM, pose.yM, pose.zM].every((v) => typeof v === "number" && Number.isFinite(v));
}

export function StatusDisplay() {
  const { t } = useTexts();
  const now = useClock();
  const selectedId = useShell((s) => s.selectedDroneId);
  const open = useShell((s) => s.connectedDroneIds.includes(s.selectedDroneId));
  const vehicle = useShell((s) => s.tessnetMonitor.vehiclesById[s.selectedDroneId]);
  const connection = useShell((s) => (vehicle ? s.tessnetMonitor.connectionsById[vehicle.descriptor.connectionId] : undefined));
  const hasConnections = useShell((s) => (s.tessnetMonitor.snapshot?.connections ?? []).length > 0);
  const peerReady = useShell((s) => s.tessnetMonitor.snapshot?.peerReady === true);
  const railVisible = useShell((s) => s.statusRailVisible);
  const collapsible = useShell((s) => s.statusRailCollapsible);
  const poseVisible = useShell((s) => s.poseHudVisible);
  const digits = useShell((s) => s.poseFractionDigits);
  const speedUnit = useShell((s) => s.speedUnit);
  const demoRecord = useShell((s) => s.demoDisplay);
  const demoOn = demoDisplayActive(useDemoSwitch(), demoRecord);
  // Not stored: every Main View starts expanded.
  const [collapsed, setCollapsed] = useState(false);
  useEffect(() => setCollapsed(false), [selectedId]);

  if (!vehicle || !open) return null;
  const evidence = connection ? connectionEvidence(connection, now) : null;
  const mode = displayMode({ railVisible, attached: vehicle.descriptor.attached === true, hasConnections, peerReady, evidence });
  if (mode === "hidden") return null;
  const record = vehicle as unknown as JsonObject;
  const kind = vehicleKindOf(record);
  const groups = mode === "active" ? statusRailGroups(record, kind, plannerFamily(record, (connection ?? null) as unknown as JsonObject | null, now), t) : [];

  const conflict = mode === "active" && leaseHeldElsewhere(record);

  const localization = vehicle.localization ?? null;
  const scenePose = finitePose(localization?.scenePose) ? localization!.scenePose! : null;
  const localPose = !scenePose && finitePose(localization?.localPose) ? localization!.localPose! : null;
  const pose = scenePose ?? localPose ?? (finitePose(vehicle.localOdom) ? vehicle.localOdom! : null);
  const rules = demoRecord?.parameters.rules;
  const readout = poseReadout(
    {
      position: pose ? { x: pose.xM!, y: pose.yM!, z: pose.zM! } : null,
      velocity: pose ? { x: pose.vxMps ?? 0, y: pose.vyMps ?? 0, z: pose.vzMps ?? 0 } : null,
      orientation: pose?.orientation ? { x: pose.orientation.x ?? 0, y: pose.orientation.y ?? 0, z: pose.orientation.z ?? 0, w: pose.orientation.w ?? 0 } : null,
      localFrameId: localPose && typeof localPose.frameId === "string" ? localPose.frameId : null,
      live: mode === "active" && vehicle.localOdomFresh === true && !!pose,
      digits,
      speedUnit,
      adjust: demoOn
        ? {
            height: (v) => demoDisplayValue(v, rules?.sceneHeight, true),
            horizontalSpeed: (v) => demoDisplayValue(v, rules?.horizontalSpeed, true),
            verticalSpeed: (v) => demoDisplayValue(v, rules?.verticalSpeed, true),
          }
        : undefined,
    },
    t,
  );
  const axes = (label: string, names: string[], values: string[], unit: string, testId: string, aria: string) => (
    <div className="gcs-pose__row" data-testid={testId} aria-label={aria}>
      <span className="gcs-pose__label">{label}</span>
      {values.map((value, i) => (
        <span key={names[i]} className="gcs-pose__axis">
          <span className="gcs-pose__name">{names[i]}</span>
          <span className="gcs-pose__value">{value}</span>
        </span>
      ))}
      <span className="gcs-pose__unit">{unit}</span>
    </div>
  );
  return (
    <div className="gcs-status-display" data-testid="status-display" data-mode={mode} data-collapsed={collapsed || undefined}>
      {collapsible && (
        <Button
          kind="ghost"
          size="sm"
          className="gcs-status-display__toggle"
          data-testid="status-display-toggle"
          renderIcon={collapsed ? ChevronUp : ChevronDown}
          aria-expanded={!collapsed}
          onClick={() => setCollapsed((c) => !c)}
        >
          {collapsed ? t(`${R}.expand`) : t(`${R}.collapse`)}
        </Button>
      )}
      {!collapsed && (
        <div className="gcs-status-display__content">
          {conflict && (
            <div className="gcs-status-conflict" role="alert" data-testid="status-authority-conflict">
              <StateIcon tone="error" />
              <strong>{t(`${R}.authorityConflict`)}</strong>
              <span>{t(`${R}.authorityConflictDetail`)}</span>
            </div>
          )}
          {mode === "active" && (
            <div className="gcs-status-rail" aria-label={t(`${R}.ariaLabel`)} data-testid="status-rail">
              {groups.map((g) => (
                <Group key={g.id} group={g} />
              ))}
            </div>
          )}
          {poseVisible && (
            <div className="gcs-pose" aria-label={t("shell.viewport.telemetry.poseAriaLabel")} data-testid="pose-readout" data-live={readout.position[0] !== "--"}>
              {readout.frameLabel && <span className="gcs-pose__frame">{readout.frameLabel}</span>}
              {axes(t(`${R}.pose.position`), ["X", "Y", "Z"], readout.position, "m", "pose-position", t("shell.viewport.telemetry.positionAriaLabel"))}
              {axes(t(`${R}.pose.velocity`), ["X", "Y", "Z"], readout.velocity, readout.velocityUnit, "pose-velocity", t("shell.viewport.telemetry.velocityAriaLabel"))}
              {axes(t(`${R}.pose.attitude`), [t(`${R}.pose.pitch`), t(`${R}.pose.roll`), t(`${R}.pose.yaw`)], readout.attitude, t("shell.viewport.telemetry.attitudeUnit"), "pose-attitude", t("shell.viewport.telemetry.attitudeAriaLabel"))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
