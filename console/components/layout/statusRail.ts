// The bottom status display's model: the vehicle status rail (localization, external
// localization, control, vehicle and planning groups) and the pose readout, from the selected
// vehicle's snapshot. Every field carries its quality, so a stale or invalid source never
// looks like a live value.

import type { JsonObject } from "../../platform/bridge/records";
import type { PlannerFamily } from "../../platform/runtime/store/heartbeatSummary";

export type FieldQuality = "valid" | "invalid" | "stale" | "unavailable";
export type FieldSeverity = "error" | "warning" | "neutral";
export type GroupTone = "error" | "warning" | "success";

export interface StatusField {
  id: string;
  label: string;
  value: string;
  quality: FieldQuality;
  severity: FieldSeverity;
  title?: string;
}

export interface StatusGroup {
  id: "localization" | "external" | "control" | "vehicle" | "planning";
  title: string;
  tone: GroupTone;
  fields: StatusField[];
}

export type Translate = (key: string, params?: Record<string, unknown>) => string;

const R = "shell.viewport.statusRail";

const objectOf = (value: unknown): JsonObject | null => (value && typeof value === "object" && !Array.isArray(value) ? (value as JsonObject) : null);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

export function qualitySeverity(quality: FieldQuality): FieldSeverity {
  return quality === "invalid" ? "error" : quality === "stale" ? "warning" : "neutral";
}

// A field that is not valid shows its quality instead of a value.
function qualityText(quality: FieldQuality, t: Translate): string {
  return quality === "stale" ? t(`${R}.stale`) : quality === "invalid" ? t(`${R}.invalid`) : t(`${R}.notProvided`);
}

// The quality of a field read from a block: missing, not fresh, or the value's own.
export function blockQuality(block: unknown, fresh: boolean, valueValid: boolean): FieldQuality {
  if (!objectOf(block)) return "unavailable";
  if (!fresh) return "stale";
  return valueValid ? "valid" : "invalid";
}

function field(id: string, label: string, quality: FieldQuality, value: string, t: Translate, severity?: FieldSeverity, title?: string): StatusField {
  const shown = quality === "valid" ? value : qualityText(quality, t);
  return { id, label, value: shown, quality, severity: severity ?? qualitySeverity(quality), ...(title ? { title } : {}) };
}

export function groupTone(groupSeverity: FieldSeverity, fields: StatusField[]): GroupTone {
  if (groupSeverity === "error" || fields.some((f) => f.severity === "error")) return "error";
  if (groupSeverity === "warning" || fields.some((f) => f.severity === "warning" || f.quality !== "valid")) return "warning";
  return "success";
}

const unknownNumber = (value: number, t: Translate) => t(`${R}.values.unknownValue`, { value: `#${value}` });

// ——— status summary metrics ———

interface Metric {
  key: string;
  kind: string;
  value: unknown;
  unit: string;
  quality: string;
}

export function metricsOf(vehicle: JsonObject): Map<string, Metric> {
  const out = new Map<string, Metric>();
  const summary = objectOf(vehicle.statusSummary);
  const list = Array.isArray(summary?.metrics) ? summary!.metrics : [];
  for (const entry of list) {
    const m = objectOf(entry);
    if (!m || typeof m.key !== "string") continue;
    const tagged = objectOf(m.value);
    out.set(m.key, { key: m.key, kind: textOf(tagged?.kind), value: tagged?.value, unit: textOf(m.unit), quality: textOf(m.quality) });
  }
  return out;
}

type MetricKind = "enum" | "text" | "bool" | "int" | "double" | "number";

function metricMatches(metric: Metric, kind: MetricKind): boolean {
  if (kind === "number") return (metric.kind === "int" || metric.kind === "double") && finite(Number(metric.value));
  if (kind === "enum" || kind === "text") return metric.kind === kind && typeof metric.value === "string";
  if (kind === "bool") return metric.kind === "bool" && typeof metric.value === "boolean";
  return metric.kind === kind && finite(Number(metric.value));
}

// A metric's quality: the summary's freshness first, then the metric's own quality and type.
export function metricQuality(vehicle: JsonObject, metric: Metric | undefined, kind: MetricKind): FieldQuality {
  if (!metric) return "unavailable";
  if (!objectOf(vehicle.statusSummary)) return "unavailable";
  if (vehicle.statusSummaryFresh !== true) return "stale";
  if (metric.quality && metric.quality !== "valid") return metric.quality === "stale" ? "stale" : metric.quality === "unavailable" ? "unavailable" : "invalid";
  return metricMatches(metric, kind) ? "valid" : "invalid";
}

function freshMetricText(vehicle: JsonObject, metrics: Map<string, Metric>, key: string): string | null {
  const metric = metrics.get(key);
  if (!metric || vehicle.statusSummaryFresh !== true) return null;
  return typeof metric.value === "string" ? metric.value : null;
}

// ——— localization ———

const SOURCE_NAMES: Record<number, string> = { 1: "mocap", 2: "fastlio_ekf", 3: "pointlio_ekf", 4: "vins", 5: "vantor_sim", 6: "custom", 7: "gnss", 9: "viobot_stereo3_ekf" };

export function localizationSourceText(localization: JsonObject | null, odomSourceMetric: string | null, t: Translate): string {
  const id = finite(localization?.sourceId) ? (localization!.sourceId as number) : 0;
  if (id <= 0) return "—";
  const table = textOf(localization?.sourceTable);
  const name = (key: string) => t(`${R}.odomSources.${key}`);
  if (id === 3 || id === 4) {
    if (table === "legacy") return name(id === 3 ? "vins" : "relocalization");
    if (table === "") return unknownNumber(id, t);
  }
  if (id === 10) return table === "current" ? name("openvins") : unknownNumber(id, t);
  if (id === 8) {
    if (odomSourceMetric === "openvins") return name("openvins");
    if (odomSourceMetric === "viobot") return name("viobot_stereo3");
    return unknownNumber(id, t);
  }
  const key = SOURCE_NAMES[id];
  return key ? name(key) : unknownNumber(id, t);
}

function localizationGroup(vehicle: JsonObject, metrics: Map<string, Metric>, t: Translate): StatusGroup {
  const loc = objectOf(vehicle.localization);
  const status = textOf(loc?.status);
  const localValid = loc ? (typeof loc.localValid === "boolean" ? loc.localValid : loc.valid === true) : false;
  const hasLocalPose = !!objectOf(loc?.localPose);
  const quality: FieldQuality = localValid ? "valid" : hasLocalPose ? "stale" : "unavailable";
  const severity = qualitySeverity(quality);
  let validity: string;
  if (loc && loc.valid === true && vehicle.localOdomFresh === true) validity = t(`${R}.values.valid`);
  else if (loc && localValid) validity = t(`${R}.values.unaligned`);
  else if (!loc || status === "waiting") validity = t(`${R}.values.noData`);
  else if (status === "stale") validity = t(`${R}.stale`);
  else validity = t(`${R}.invalid`);
  const reason = loc ? textOf(loc.reason) || status : t(`${R}.values.contractUpgrade`);
  const rate = finite(loc?.inputRateHz) ? `${(loc!.inputRateHz as number).toFixed(1)} Hz` : "—";
  const rateLabel = textOf(loc?.inputRateSource) === "receiver" ? t(`${R}.fields.receivedRate`) : t(`${R}.fields.updateRate`);
  const fields: StatusField[] = [
    { id: "source", label: t(`${R}.fields.source`), value: localizationSourceText(loc, freshMetricText(vehicle, metrics, "com.kestrane.vantor.odom.source"), t), quality, severity },
    { id: "validity", label: t(`${R}.fields.validity`), value: validity, quality, severity, title: reason ? `${validity} — ${reason}` : validity },
    { id: "rate", label: rateLabel, value: rate, quality, severity },
  ];
  const groupSeverity: FieldSeverity =
    (loc?.valid === true && vehicle.localOdomFresh === true) || status === "valid" || status === "waiting"
      ? "neutral"
      : status === "invalid" || (status === "transform_unavailable" && !localValid)
        ? "error"
        : "warning";
  return { id: "localization", title: t(`${R}.groups.localization`), tone: groupTone(groupSeverity, fields), fields };
}

// ——— external localization (GNSS) ———

const GNSS = "com.kestrane.vantor.odom.gnss.";
const GPS_STATUS_KEYS: Record<string, string> = { no_gps: "noGps", no_fix: "noFix", fix_2d: "fix2d", fix_3d: "fix3d", dgps: "dgps", rtk_float: "rtkFloat", rtk_fixed: "rtkFixed", ppp: "ppp", static: "static" };

function metricValueText(metric: Metric, t: Translate): string {
  if (metric.kind === "bool") return metric.value ? t(`${R}.values.yes`) : t(`${R}.values.no`);
  if (metric.kind === "int") return `${metric.value}${metric.unit ? ` ${metric.unit}` : ""}`;
  if (metric.kind === "double") {
    const digits = metric.unit === "deg" ? 6 : metric.unit === "m" ? 1 : 2;
    return `${Number(metric.value).toFixed(digits)}${metric.unit ? ` ${metric.unit}` : ""}`;
  }
  return String(metric.value ?? "");
}

function externalGroup(vehicle: JsonObject, metrics: Map<string, Metric>, t: Translate): StatusGroup | null {
  const source = metrics.get("com.kestrane.vantor.odom.source");
  if (!source || source.kind !== "enum" || source.value !== "gnss") return null;
  const fields: StatusField[] = [];
  const numberField = (id: string, key: string, label: string, format: (n: number) => string) => {
    const metric = metrics.get(GNSS + key);
    const quality = metricQuality(vehicle, metric, "number");
    fields.push(field(id, label, quality, quality === "valid" ? format(Number(metric!.value)) : "", t));
  };
  numberField("satellites", "satellites", t(`${R}.fields.gnssSatellites`), (n) => String(n));
  const gps = metrics.get(`${GNSS}gps_status`);
  const gpsQuality = metricQuality(vehicle, gps, "enum");
  const gpsValue = gpsQuality === "valid" ? String(gps!.value) : "";
  const gpsSeverity: FieldSeverity | undefined = gpsQuality !== "valid" ? undefined : gpsValue === "no_gps" || gpsValue === "no_fix" ? "error" : gpsValue === "fix_2d" ? "warning" : "neutral";
  fields.push(field("gpsStatus", t(`${R}.fields.gnssGpsStatus`), gpsQuality, GPS_STATUS_KEYS[gpsValue] ? t(`${R}.gpsStatuses.${GPS_STATUS_KEYS[gpsValue]}`) : gpsValue, t, gpsSeverity));
  numberField("latitude", "latitude", t(`${R}.fields.gnssLatitude`), (n) => n.toFixed(6));
  numberField("longitude", "longitude", t(`${R}.fields.gnssLongitude`), (n) => n.toFixed(6));
  numberField("altitude", "altitude", t(`${R}.fields.gnssAltitude`), (n) => `${n.toFixed(1)} m`);
  const named = new Set(["satellites", "gps_status", "latitude", "longitude", "altitude"].map((k) => GNSS + k));
  for (const key of [...metrics.keys()].filter((k) => k.startsWith(GNSS) && !named.has(k)).sort()) {
    const metric = metrics.get(key)!;
    const kind: MetricKind = metric.kind === "bool" ? "bool" : metric.kind === "enum" ? "enum" : metric.kind === "text" ? "text" : metric.kind === "int" ? "int" : "double";
    const quality = metricQuality(vehicle, metric, kind);
    fields.push(field(key, key.slice(GNSS.length), quality, quality === "valid" ? metricValueText(metric, t) : "", t));
  }
  return { id: "external", title: t(`${R}.groups.external`), tone: groupTone("neutral", fields), fields };
}

// ——— UAV control and status ———

const CONTROL_MODES: Record<number, string> = { 1: "POSCTL", 2: "OFFBOARD" };
const CONTROL_STATES = ["off", "init", "takeoff", "hover", "land", "move", "emergency_kill", "posctl"];
const CONTROLLERS: Record<number, string> = { 0: "VANTOR_POS", 1: "VANTOR_SO3", 2: "VANTOR_NMPC", 4: "VANTOR_ANTISWING" };

function uavGroups(vehicle: JsonObject, metrics: Map<string, Metric>, t: Translate): StatusGroup[] {
  const fc = objectOf(vehicle.flightControlState);
  const fresh = vehicle.flightControlStateFresh === true;
  const num = (name: string) => blockQuality(fc, fresh, finite(fc?.[name]));
  const flag = (name: string) => blockQuality(fc, fresh, typeof fc?.[name] === "boolean");
  const intText = (value: unknown, table: (n: number) => string | undefined) => {
    const n = value as number;
    return table(n) ?? unknownNumber(n, t);
  };
  const overridden = fc?.manualOverride === true;
  const overrideQuality = flag("manualOverride");
  const control: StatusField[] = [
    field("flightMode", t(`${R}.fields.flightMode`), num("controlMode"), intText(fc?.controlMode, (n) => CONTROL_MODES[n]), t),
    field("controlState", t(`${R}.fields.controlState`), num("controlState"), intText(fc?.controlState, (n) => (CONTROL_STATES[n] && Number.isInteger(n) ? t(`${R}.uavStates.${CONTROL_STATES[n]}`) : undefined)), t),
    field("controller", t(`${R}.fields.controller`), num("controllerType"), intText(fc?.controllerType, (n) => CONTROLLERS[n]), t),
    field("manualOverride", t(`${R}.fields.manualOverride`), overrideQuality, overridden ? t(`${R}.values.overridden`) : t(`${R}.values.notOverridden`), t, overrideQuality === "valid" && overridden ? "error" : undefined),
  ];
  const connected = metrics.get("com.kestrane.vantor.flight_controller.connected");
  const connectedQuality = metricQuality(vehicle, connected, "bool");
  const status: StatusField[] = [
    field("flightController", t(`${R}.fields.flightController`), connectedQuality, connected?.value === true ? t(`${R}.values.connected`) : t(`${R}.values.disconnected`), t),
    field("voltage", t(`${R}.fields.voltage`), num("batteryVoltageV"), finite(fc?.batteryVoltageV) ? `${(fc!.batteryVoltageV as number).toFixed(1)} V` : "", t),
    field("armed", t(`${R}.fields.armed`), flag("armed"), fc?.armed === true ? t(`${R}.values.armed`) : t(`${R}.values.disarmed`), t),
    field("landed", t(`${R}.fields.landed`), flag("landed"), fc?.landed === true ? t(`${R}.values.landed`) : t(`${R}.values.airborne`), t),
  ];
  return [
    { id: "control", title: t(`${R}.groups.control`), tone: groupTone(fresh && overridden ? "error" : "neutral", control), fields: control },
    { id: "vehicle", title: t(`${R}.groups.uavVehicle`), tone: groupTone("neutral", status), fields: status },
  ];
}

// ——— UGV control and status ———

function ugvGroups(vehicle: JsonObject, metrics: Map<string, Metric>, t: Translate): StatusGroup[] {
  const fsm = metrics.get("com.kestrane.vantor.ugv.control.state");
  const fsmQuality = metricQuality(vehicle, fsm, fsm?.kind === "enum" ? "enum" : fsm?.kind === "text" ? "text" : "number");
  const fsmText = fsm ? `${String(fsm.value ?? "")} ${fsm.unit}`.trim() : "";
  const control = [field("fsmState", t(`${R}.fields.fsmState`), fsmQuality, fsmText, t)];
  const ugv = objectOf(vehicle.ugvControlState);
  const percent = ugv?.batteryPercent;
  const percentValid = finite(percent) && percent >= 0 && percent <= 100;
  const battery = [field("battery", t(`${R}.fields.batteryPercent`), blockQuality(ugv, vehicle.ugvControlStateFresh === true, percentValid), percentValid ? `${Math.round(percent as number)}%` : "", t)];
  return [
    { id: "control", title: t(`${R}.groups.control`), tone: groupTone("neutral", control), fields: control },
    { id: "vehicle", title: t(`${R}.groups.ugvVehicle`), tone: groupTone("neutral", battery), fields: battery },
  ];
}

// ——— planning ———

// "wait_task" → "waitTask": the text tables name the states in camel case.
export const camelState = (value: string) => value.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());

function planningGroup(vehicle: JsonObject, metrics: Map<string, Metric>, family: PlannerFamily, ugv: boolean, t: Translate): StatusGroup {
  const labels = {
    run: t(`${R}.fields.plannerMainState`),
    task: t(`${R}.fields.plannerTaskState`),
    failure: t(`${R}.fields.plannerFailure`),
    distance: t(`${R}.fields.plannerTargetDistance`),
  };
  const fixed = (run: string, task: string, distance: string): StatusGroup => {
    const fields: StatusField[] = [
      { id: "run", label: labels.run, value: run, quality: "valid", severity: "neutral" },
      { id: "task", label: labels.task, value: task, quality: "valid", severity: "neutral" },
      { id: "failure", label: labels.failure, value: t(`${R}.values.none`), quality: "valid", severity: "neutral" },
      { id: "distance", label: labels.distance, value: distance, quality: "valid", severity: "neutral" },
    ];
    return { id: "planning", title: t(`${R}.groups.planning`), tone: "success", fields };
  };
  if (family === "none") return fixed(t(`${R}.notRunning`), t(`${R}.notProvided`), t(`${R}.notProvided`));
  if (family !== "vantor") return fixed(t(`${R}.plannerMainStates.${family}Running`), t(`${R}.notApplicable`), t(`${R}.notApplicable`));
  const stateText = (value: string, table: string) => {
    const unknown = /^unknown_(\d+)$/.exec(value);
    if (unknown) return t(`${R}.values.unknownValue`, { value: `#${unknown[1]}` });
    const key = `${R}.${table}.${camelState(value)}`;
    const text = t(key, { defaultValue: value });
    return text || value;
  };
  const main = metrics.get("com.kestrane.vantor.planning.main_state");
  const task = metrics.get("com.kestrane.vantor.planning.task_state");
  const failure = metrics.get("com.kestrane.vantor.planning.failure_reason");
  const mainQuality = metricQuality(vehicle, main, "enum");
  const taskQuality = metricQuality(vehicle, task, "enum");
  const failureQuality = metricQuality(vehicle, failure, "text");
  const failureText = failureQuality === "valid" ? String(failure!.value) : "";
  const state = objectOf(ugv ? vehicle.ugvPlanningState : vehicle.planningState);
  const fresh = ugv ? vehicle.ugvPlanningStateFresh === true : vehicle.planningStateFresh === true;
  const distance = state?.distanceToGoalM;
  const distanceQuality = blockQuality(state, fresh, finite(distance) && distance >= 0);
  const fields: StatusField[] = [
    field("run", labels.run, mainQuality, mainQuality === "valid" ? stateText(String(main!.value), "plannerMainStates") : "", t),
    field("task", labels.task, taskQuality, taskQuality === "valid" ? stateText(String(task!.value), ugv ? "ugvPlannerTaskStates" : "uavPlannerTaskStates") : "", t),
    field("failure", labels.failure, failureQuality, failureText || t(`${R}.values.none`), t, failureText ? "error" : undefined),
    field("distance", labels.distance, distanceQuality, finite(distance) ? `${distance.toFixed(1)} m` : "", t),
  ];
  const error =
    (taskQuality === "valid" && task!.value === "failed") ||
    (mainQuality === "valid" && main!.value === "emergency_stop") ||
    failureText !== "" ||
    fields.some((f) => f.id !== "distance" && f.quality === "invalid");
  const warning = fields.some((f) => f.quality === "stale");
  return { id: "planning", title: t(`${R}.groups.planning`), tone: groupTone(error ? "error" : warning ? "warning" : "neutral", fields), fields };
}

// ——— the rail ———

export function statusRailGroups(vehicle: JsonObject, kind: "uav" | "ugv" | "other", family: PlannerFamily, t: Translate): StatusGroup[] {
  const metrics = metricsOf(vehicle);
  const groups: StatusGroup[] = [localizationGroup(vehicle, metrics, t)];
  const external = externalGroup(vehicle, metrics, t);
  if (external) groups.push(external);
  if (kind === "ugv") groups.push(...ugvGroups(vehicle, metrics, t));
  else groups.push(...uavGroups(vehicle, metrics, t));
  groups.push(planningGroup(vehicle, metrics, family, kind === "ugv", t));
  return groups;
}

// ——— when the display shows ———

export type DisplayMode = "hidden" | "active" | "interrupted";

// The display follows the connection: live while active, "--" while interrupted within its
// scene deadline, gone otherwise; with no connections at all, while the peer is ready.
export function displayMode(input: { railVisible: boolean; attached: boolean; hasConnections: boolean; peerReady: boolean; evidence: { kind: string; retainsScene: boolean } | null }): DisplayMode {
  if (!input.railVisible || !input.attached) return "hidden";
  if (!input.hasConnections) return input.peerReady ? "active" : "hidden";
  if (!input.evidence) return "hidden";
  if (input.evidence.kind === "active") return "active";
  if (input.evidence.kind === "interrupted" && input.evidence.retainsScene) return "interrupted";
  return "hidden";
}

// ——— pose readout ———

export interface PoseReadout {
  frameLabel: string | null;
  position: [string, string, string];
  velocity: [string, string, string];
  velocityUnit: "m/s" | "km/h";
  attitude: [string, string, string];
}

export interface PoseInput {
  position: { x: number; y: number; z: number } | null;
  velocity: { x: number; y: number; z: number } | null;
  orientation: { x: number; y: number; z: number; w: number } | null;
  localFrameId: string | null;
  live: boolean;
  digits: number;
  speedUnit: "mps" | "kmh";
  // The demo display adjustment of height, horizontal and vertical speed (identity when off).
  adjust?: { height: (v: number) => number; horizontalSpeed: (v: number) => number; verticalSpeed: (v: number) => number };
}

const DEG = 180 / Math.PI;

// Pitch, roll and yaw in degrees of a unit quaternion (ENU body, Z up).
export function attitudeDegrees(q: { x: number; y: number; z: number; w: number }): { pitch: number; roll: number; yaw: number } {
  const { x, y, z, w } = q;
  const roll = Math.atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
  const sinp = Math.max(-1, Math.min(1, 2 * (w * y - z * x)));
  const pitch = Math.asin(sinp);
  const yaw = Math.atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
  return { pitch: pitch * DEG, roll: roll * DEG, yaw: yaw * DEG };
}

const clean = (text: string) => (/^-0(\.0*)?$/.test(text) ? text.slice(1) : text);

export function poseReadout(input: PoseInput, t: Translate): PoseReadout {
  const dash: [string, string, string] = ["--", "--", "--"];
  const velocityUnit = input.speedUnit === "kmh" ? "km/h" : "m/s";
  const frameLabel = input.localFrameId ? `${t("shell.viewport.localCoordinates")} · ${input.localFrameId}` : null;
  if (!input.live) return { frameLabel, position: dash, velocity: dash, velocityUnit, attitude: dash };
  const digits = Math.max(0, Math.min(6, Math.round(input.digits)));
  const fmt = (v: number, d = digits) => (Number.isFinite(v) ? clean(v.toFixed(d)) : "--");
  const adjust = input.adjust;
  const p = input.position;
  const position: [string, string, string] = p ? [fmt(p.x), fmt(p.y), fmt(adjust ? adjust.height(p.z) : p.z)] : dash;
  const v = input.velocity;
  let velocity: [string, string, string] = dash;
  if (v) {
    let { x, y, z } = v;
    if (adjust) {
      const horizontal = Math.hypot(x, y);
      const shown = adjust.horizontalSpeed(horizontal);
      if (horizontal > 0) {
        x = (x * shown) / horizontal;
        y = (y * shown) / horizontal;
      }
      z = adjust.verticalSpeed(z);
    }
    const k = input.speedUnit === "kmh" ? 3.6 : 1;
    velocity = [fmt(x * k), fmt(y * k), fmt(z * k)];
  }
  const q = input.orientation;
  const a = q && Math.hypot(q.x, q.y, q.z, q.w) > 1e-6 ? attitudeDegrees(q) : null;
  const attitude: [string, string, string] = a ? [fmt(a.pitch, 1), fmt(a.roll, 1), fmt(a.yaw, 1)] : dash;
  return { frameLabel, position, velocity, velocityUnit, attitude };
}
