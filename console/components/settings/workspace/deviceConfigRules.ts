// The rules of the device configuration workspace that hold without a page: which modules a
// vehicle is offered, when writes are locked, how a typed text becomes a value, how values are
// shown, and what a save leads to.

import { RE2JS } from "re2js";
import type { JsonValue } from "../../../platform/bridge/records";

import { rawJsonText } from "../../../platform/bridge/exactJson";
import { rawText, textJoin, textKey, type TextRef } from "../../../platform/runtime/commands/textRef";

// A raw JSON number (exact int64 digits) as `JSON.rawJSON` makes it.
const isRawJson = (value: unknown): value is { rawJSON: string } => rawJsonText(value) !== null;

export type ConfigValueKind = "bool" | "int64" | "double" | "string" | "stringList" | "doubleList" | "unset";
export interface ConfigValue {
  kind: ConfigValueKind;
  value?: JsonValue;
}
export interface ConfigChoice {
  value: ConfigValue;
  label: string;
}
export interface ConfigFieldSchema {
  path: string;
  groupPath?: string;
  title?: string;
  description?: string;
  valueType: Exclude<ConfigValueKind, "unset">;
  required?: boolean;
  readOnly?: boolean;
  sensitive?: boolean;
  minimum?: number | null;
  maximum?: number | null;
  validationPattern?: string;
  choices?: ConfigChoice[];
  updatePolicy?: string;
  unit?: string;
  defaultValue?: ConfigValue | null;
  advanced?: boolean;
}

export const PARAMS_PREFIX = "vantor.params.";
export const ENV_PREFIX = "vantor.env.";
export const PLANNER_MODULE = "vantor.params.vantor_uav_planner";

const UAV_MODULES = new Set([
  "vantor.params.uav_control",
  "vantor.params.vantor_uav_control",
  "vantor.params.vantor_perception_npu_tracking",
  "vantor.params.vantor_perception_single_aruco_tracking",
  "vantor.params.vantor_perception_aruco_board_tracking",
]);

export type ModuleScope = "uav" | "endpoint";
export const moduleScope = (resourceId: string): ModuleScope => (UAV_MODULES.has(resourceId) ? "uav" : "endpoint");
export const moduleOffered = (resourceId: string, vehicleKind: string | null | undefined) =>
  resourceId.startsWith(PARAMS_PREFIX) && (moduleScope(resourceId) === "endpoint" || vehicleKind === "uav");

// The key of the text that says which vehicles a module's values apply to.
export function scopeTextKey(scope: ModuleScope, vehicleKind: string | null | undefined): string {
  const which = scope === "uav" ? "uav" : vehicleKind === "ugv" ? "ugv" : "all";
  return `settings.maintenance.parameters.appliesTo.${which}`;
}

const LABEL_PREFIXES = ["受管参数", "Managed parameters", "Managed parameter", "Managed"];
export function moduleLabel(resourceId: string, title: string | null | undefined): string {
  let label = (title ?? "").trim();
  for (const prefix of LABEL_PREFIXES) {
    if (label.startsWith(prefix)) {
      label = label.slice(prefix.length).trim().replace(/^[:：]/, "").trim();
      break;
    }
  }
  return label || resourceId.replace(PARAMS_PREFIX, "");
}

// Automatic-number fields: "auto" or a decimal number; the focal lengths must be positive.
export function autoNumberKind(resourceId: string, path: string): "positive" | "finite" | null {
  if (resourceId !== PLANNER_MODULE) return null;
  if (path === "grid_map.depth_fx" || path === "grid_map.depth_fy") return "positive";
  if (path === "grid_map.depth_cx" || path === "grid_map.depth_cy") return "finite";
  return null;
}

const POLICY_ORDER: Record<string, number> = { hotReload: 1, componentRestart: 2, endpointRestart: 3, deviceReboot: 4, rebuildRequired: 5, manual: 6 };
export const policyOrder = (policy: string | null | undefined) => POLICY_ORDER[policy ?? ""] ?? POLICY_ORDER.manual;
export const policyNeedsRestart = (policy: string | null | undefined) => policyOrder(policy) >= 2;
export function policyBadge(policy: string | null | undefined): "hot" | "pending" | "restart" | "severe" {
  if (policy === "hotReload") return "hot";
  if (policy === "rebuildRequired") return "pending";
  if (policy === "componentRestart") return "restart";
  return "severe";
}
export const policyTextKey = (policy: string) => `settings.maintenance.parameters.policies.${policy}`;
export const policyEffectKey = (policy: string) => `settings.maintenance.parameters.effects.${policy === "hotReload" ? "none" : policy}`;

export const describeLocale = (language: string): "en-US" | "uk-UA" | "zh-CN" =>
  language.startsWith("en") ? "en-US" : language.startsWith("uk") ? "uk-UA" : "zh-CN";

// ---- validation

export type ValidationCode = "required" | "number" | "numberList" | "minimum" | "maximum" | "pattern" | "autoNumber" | "autoPositive";
export type Validation = { ok: true; value: ConfigValue } | { ok: false; code: ValidationCode };

const DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

// A vehicle's pattern runs on every keystroke, so it runs on a linear-time engine: the
// browser's backtracking one can be stalled for minutes by a pattern like "(a+)+$". A pattern
// or a text past these lengths, or a pattern the engine cannot take, is not checked here
// (the vehicle checks what it is sent).
export const PATTERN_MAX_LENGTH = 512;
export const PATTERN_TEXT_MAX_LENGTH = 4096;
const compiledPatterns = new Map<string, RE2JS | null>();

function compiledPattern(pattern: string): RE2JS | null {
  if (compiledPatterns.has(pattern)) return compiledPatterns.get(pattern) ?? null;
  let compiled: RE2JS | null;
  try {
    compiled = RE2JS.compile(pattern);
  } catch {
    compiled = null;
  }
  if (compiledPatterns.size >= 64) compiledPatterns.delete(compiledPatterns.keys().next().value as string);
  compiledPatterns.set(pattern, compiled);
  return compiled;
}

export function patternMatches(pattern: string | undefined, text: string): boolean | null {
  if (!pattern) return true;
  if (pattern.length > PATTERN_MAX_LENGTH || text.length > PATTERN_TEXT_MAX_LENGTH) return null;
  const compiled = compiledPattern(pattern);
  return compiled ? compiled.matcher(text).find() : null;
}

// int64 texts are read exactly: a whole number past 2^53 would be rounded by `Number`, so it
// travels as its own digits (raw JSON) where the engine offers that, and is refused otherwise.
const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;
type RawJson = (text: string) => unknown;
const rawJson: RawJson | null = (() => {
  const candidate = (JSON as unknown as { rawJSON?: RawJson }).rawJSON;
  return typeof candidate === "function" ? candidate.bind(JSON) : null;
})();

export function int64FromText(text: string, raw: RawJson | null = rawJson): { value: JsonValue; approx: number } | null {
  if (/^[+-]?\d+$/.test(text)) {
    const exact = BigInt(text);
    if (exact < INT64_MIN || exact > INT64_MAX) return null;
    const approx = Number(exact);
    if (Number.isSafeInteger(approx)) return { value: approx, approx };
    return raw ? { value: raw(exact.toString()) as JsonValue, approx } : null;
  }
  const number = Number(text);
  return Number.isSafeInteger(number) ? { value: number, approx: number } : null;
}

function rangeCode(field: ConfigFieldSchema, value: number): ValidationCode | null {
  if (typeof field.minimum === "number" && value < field.minimum) return "minimum";
  if (typeof field.maximum === "number" && value > field.maximum) return "maximum";
  return null;
}

// Reads the operator's text for a field. An empty text in a number field is refused as
// "number" even when the field is optional: reading it as 0 would silently save a zero.
export function validateFieldText(resourceId: string, field: ConfigFieldSchema, raw: string | boolean): Validation {
  if (field.valueType === "bool") return { ok: true, value: { kind: "bool", value: raw === true || raw === "true" } };
  const text = String(raw).trim();
  const auto = autoNumberKind(resourceId, field.path);
  if (auto) {
    if (text === "auto") return { ok: true, value: { kind: "string", value: "auto" } };
    if (!DECIMAL.test(text) || !Number.isFinite(Number(text))) return { ok: false, code: "autoNumber" };
    const number = Number(text);
    if (auto === "positive" && !(number > 0)) return { ok: false, code: "autoPositive" };
    const range = rangeCode(field, number);
    if (range) return { ok: false, code: range };
    if (patternMatches(field.validationPattern, text) !== true) return { ok: false, code: "pattern" };
    return { ok: true, value: { kind: "string", value: text } };
  }
  if (field.required && text === "") return { ok: false, code: "required" };
  switch (field.valueType) {
    case "int64": {
      if (text === "") return { ok: false, code: "number" };
      const read = int64FromText(text);
      if (!read) return { ok: false, code: "number" };
      const range = rangeCode(field, read.approx);
      if (range) return { ok: false, code: range };
      return { ok: true, value: { kind: "int64", value: read.value } };
    }
    case "double": {
      if (text === "") return { ok: false, code: "number" };
      const number = Number(text);
      if (!Number.isFinite(number)) return { ok: false, code: "number" };
      const range = rangeCode(field, number);
      if (range) return { ok: false, code: range };
      return { ok: true, value: { kind: "double", value: number } };
    }
    case "stringList":
      return { ok: true, value: { kind: "stringList", value: text.split(",").map((s) => s.trim()).filter((s) => s !== "") } };
    case "doubleList": {
      if (text === "") return { ok: true, value: { kind: "doubleList", value: [] } };
      const items = text.split(",").map((s) => s.trim());
      const numbers = items.map((s) => (s === "" ? NaN : Number(s)));
      if (numbers.some((n) => !Number.isFinite(n))) return { ok: false, code: "numberList" };
      return { ok: true, value: { kind: "doubleList", value: numbers } };
    }
    default:
      // A pattern the browser cannot compile is no reason to refuse a text.
      if (patternMatches(field.validationPattern, text) === false) return { ok: false, code: "pattern" };
      return { ok: true, value: { kind: "string", value: text } };
  }
}

export const validationMessageKey = (code: ValidationCode) =>
  code === "autoNumber" || code === "autoPositive" ? `parameterAuto.${code}` : `settings.maintenance.parameters.errors.${code}`;

const SAVE_CHECKS = new Set(["required", "number", "numberList", "minimum", "maximum", "pattern", "autoNumber", "autoPositive"]);
export const saveValidationText = (code: string): TextRef => textKey(`settings.maintenance.parameters.saveChecks.${SAVE_CHECKS.has(code) ? code : "invalid"}`);

// ---- value formatting

export interface FormatTexts {
  enabled: string;
  disabled: string;
  auto: string;
}

const formatDouble = (value: number) => String(Number(value.toPrecision(12)));

export function sameValue(a: ConfigValue | null | undefined, b: ConfigValue | null | undefined): boolean {
  if (!a || !b) return a === b;
  if (a.kind !== b.kind) return false;
  if (Array.isArray(a.value) || Array.isArray(b.value)) {
    const x = Array.isArray(a.value) ? a.value : [];
    const y = Array.isArray(b.value) ? b.value : [];
    return Array.isArray(a.value) && Array.isArray(b.value) && x.length === y.length && x.every((item, i) => item === y[i]);
  }
  const rawA = rawJsonText(a.value);
  const rawB = rawJsonText(b.value);
  if (rawA !== null || rawB !== null) return (rawA ?? String(a.value)) === (rawB ?? String(b.value));
  return a.value === b.value || (a.kind === "unset" && b.kind === "unset");
}

export function formatValue(resourceId: string, field: ConfigFieldSchema, value: ConfigValue | null | undefined, texts: FormatTexts): string {
  if (!value || value.kind === "unset") return "-";
  const choice = field.choices?.find((c) => sameValue(c.value, value));
  let shown: string;
  if (choice) shown = choice.label;
  else if (value.kind === "bool") shown = value.value === true ? texts.enabled : texts.disabled;
  else if (value.kind === "double" && typeof value.value === "number") shown = formatDouble(value.value);
  else if (value.kind === "doubleList" && Array.isArray(value.value)) shown = value.value.map((n) => (typeof n === "number" ? formatDouble(n) : String(n))).join(", ");
  else if (value.kind === "stringList" && Array.isArray(value.value)) shown = value.value.map(String).join(", ");
  else if (value.kind === "string" && value.value === "auto" && autoNumberKind(resourceId, field.path)) return texts.auto;
  else if (isRawJson(value.value)) shown = value.value.rawJSON;
  else shown = value.value === undefined || value.value === null ? "-" : String(value.value);
  return field.unit ? `${shown} ${field.unit}` : shown;
}

// ---- write lock

export interface LockVehicle {
  vehicleKey: string;
  connectionId: string;
  entityUid?: string | number | null;
  displayName?: string | null;
  attached?: boolean;
  availability?: string;
  vehicleKind?: string | null;
}

export interface LockContext {
  tool: "parameters" | "environment";
  sessionReady: boolean;
  selectionReady: boolean;
  linkState: string;
  targetKey: string;
  vehicles: LockVehicle[];
  connectionStates: Record<string, string>;
  resourceId: string | null;
}

export const vehicleName = (v: LockVehicle) => (v.displayName ? v.displayName : String(v.entityUid ?? v.vehicleKey));

const lockText = (name: string, params?: Record<string, string | number | TextRef>) => textKey(`settings.maintenance.writeLocks.${name}`, params);

export function writeLock(ctx: LockContext): TextRef | null {
  const target = ctx.vehicles.find((v) => v.vehicleKey === ctx.targetKey);
  const parameters = ctx.tool === "parameters";
  if (parameters && ctx.sessionReady) {
    if (!target) return lockText("targetMissing");
    if (!ctx.selectionReady) return lockText("switching", { name: vehicleName(target) });
  }
  if (!ctx.resourceId) return null;
  if (!ctx.sessionReady) return lockText("noSession");
  if (ctx.linkState !== "UP") return lockText("linkUnstable");
  if (!target) return lockText("vehicleMissing");
  const name = vehicleName(target);
  if (target.attached !== true) return lockText("notAttached", { name });
  if (target.availability === "offline") return lockText("offline", { name });
  if (ctx.connectionStates[target.connectionId] !== "ACTIVE") return lockText("endpointNotReady", { name });
  if (parameters) {
    const uavOnly = moduleScope(ctx.resourceId) === "uav";
    const sharing = ctx.vehicles.filter((v) => v.connectionId === target.connectionId && (!uavOnly || v.vehicleKind === "uav"));
    if (sharing.length > 1) {
      const names = textJoin(...sharing.flatMap((v, i) => (i === 0 ? [rawText(vehicleName(v))] : [lockText("nameSeparator"), rawText(vehicleName(v))])));
      return lockText("shared", { connection: target.connectionId, count: sharing.length, names });
    }
  }
  return null;
}

// ---- after a save

export const isConflictMessage = (message: string) => /conflict|revision/i.test(message);

// What a successful patch leads to: a hot field is applied at once, any other waits for the
// operator, and a snapshot with nothing unapplied needs no apply.
export function applyAfterSave(policy: string | null | undefined, revision: string | number | null | undefined, appliedRevision: string | number | null | undefined): "apply" | "confirm" | "none" {
  if (revision === appliedRevision || revision === undefined || revision === null) return "none";
  return policy === "hotReload" ? "apply" : "confirm";
}

export interface VariantInfo {
  id: string;
  active?: boolean;
  mutableVariant?: boolean;
}
export const variantDeletable = (variant: VariantInfo, activeVariantId: string | null | undefined) =>
  variant.active !== true && variant.id !== activeVariantId && variant.mutableVariant !== false;

// ---- environment tool

export type EnvErrorClass = "conflict" | "unknown_field" | "invalid_value" | "read_only" | "missing_env_file" | "write_failed";
const ENV_CLASSES: EnvErrorClass[] = ["conflict", "unknown_field", "invalid_value", "read_only", "missing_env_file", "write_failed"];
export function classifyEnvError(codeOrMessage: string): EnvErrorClass {
  if (/conflict|revision/i.test(codeOrMessage)) return "conflict";
  return ENV_CLASSES.find((c) => codeOrMessage.includes(c)) ?? "write_failed";
}

export function envSaveNotice(before: ConfigValue | null | undefined, after: ConfigValue | null | undefined, policy: string | null | undefined, requirement: string | null | undefined):
  | { kind: "unchanged" }
  | { kind: "saved"; effect: "hot" | "componentRestart" | "endpointRestart" | "deviceReboot" | "rebuildRequired" | "manual" } {
  if (sameValue(before, after)) return { kind: "unchanged" };
  const need = policy === "rebuildRequired" ? "rebuildRequired" : requirement ?? "none";
  if (need === "hotReload" || need === "none") return { kind: "saved", effect: "hot" };
  if (need === "componentRestart" || need === "endpointRestart" || need === "deviceReboot" || need === "rebuildRequired") return { kind: "saved", effect: need };
  return { kind: "saved", effect: "manual" };
}

export const schemeEffect = (requirement: string | null | undefined) =>
  requirement === "none" || requirement === "componentRestart" || requirement === "endpointRestart" || requirement === "deviceReboot" || requirement === "manual" ? requirement : "manual";

export const isIdentityField = (field: Pick<ConfigFieldSchema, "path" | "groupPath">) =>
  [field.groupPath ?? "", field.path].some((p) => p === "identity" || /^identity[./]/.test(p));
