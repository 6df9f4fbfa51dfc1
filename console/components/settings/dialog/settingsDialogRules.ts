// The settings dialog's rules that hold without a page: number fields, the notification cards,
// the glass sliders, LAN access polling and the demo display editor.

import type { GatewayStatus } from "../../../platform/bridge/records";
import {
  demoDisplayValue,
  demoRuleValid,
  dismissPolicyOf,
  dismissValueForPolicy,
  dismissValueForSeconds,
  RESERVED_PRESET_NAMES,
  SETTINGS_SECTIONS,
  type DemoDisplayParameters,
  type DemoDisplayRule,
  type DismissPolicy,
  type GlassStrengthSettings,
} from "../../../platform/runtime/shellSettings";

export const SECTION_KEYS: Record<string, string> = {
  Preferences: "settings.sections.preferences",
  Notifications: "settings.sections.notifications",
  "Console & Logs": "settings.sections.consoleLogs",
  Workspace: "settings.sections.workspace",
  About: "settings.sections.about",
};
export const isKnownSection = (section: string) => SETTINGS_SECTIONS.includes(section);

export interface NumberFieldSpec {
  min: number;
  max: number;
  integer: boolean;
}

// A typed text is committed only when it parses and lies within range; otherwise nothing is
// written and the field shows the last committed value again on blur or Enter.
export function numberFieldCommit(text: string, spec: NumberFieldSpec): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return null;
  if (spec.integer && !Number.isInteger(value)) return null;
  if (value < spec.min || value > spec.max) return null;
  return value;
}

export const SECONDS_FIELD: NumberFieldSpec = { min: 2, max: 15, integer: true };
export const LOG_LIMIT_FIELD: NumberFieldSpec = { min: 1000, max: 10000, integer: true };
export const LABEL_SCALE_FIELD: NumberFieldSpec = { min: 50, max: 200, integer: true };
export const LABEL_OFFSET_FIELD: NumberFieldSpec = { min: -500, max: 500, integer: true };
export const POINT_BUDGET_FIELD: NumberFieldSpec = { min: 1, max: 50, integer: true };

export type Severity = "success" | "warning" | "error";
export const SEVERITY_DEFAULT_MS: Record<Severity, number> = { success: 6000, warning: 8000, error: 10000 };

export const rememberedTimeout = (severity: Severity, currentMs: number) => (currentMs > 0 ? currentMs : SEVERITY_DEFAULT_MS[severity]);

// A notification card: the value a policy choice writes, from the card's remembered time-out.
export function policyChoiceValue(policy: DismissPolicy, severity: Severity, rememberedMs: number): number {
  return dismissValueForPolicy(policy, rememberedMs > 0 ? rememberedMs : SEVERITY_DEFAULT_MS[severity]);
}
export const policyShown = (ms: number) => dismissPolicyOf(ms);
export function secondsCommit(text: string): number | null {
  const seconds = numberFieldCommit(text, SECONDS_FIELD);
  return seconds === null ? null : dismissValueForSeconds(seconds);
}

export const GLASS_REGIONS: (keyof GlassStrengthSettings)[] = ["sceneSettings", "statusOverview", "pointCloud", "viewportTools"];
export function effectiveGlass(mode: "unified" | "separate", strength: number, strengths: GlassStrengthSettings): GlassStrengthSettings {
  return mode === "unified" ? { sceneSettings: strength, statusOverview: strength, pointCloud: strength, viewportTools: strength } : strengths;
}
export const glassWarningShown = (effective: GlassStrengthSettings) => GLASS_REGIONS.some((r) => effective[r] === 100);

// ---- LAN access

export interface PollTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}
export const GATEWAY_POLL_MS = 150;
export const GATEWAY_POLL_LIMIT = 10;

// After the switch changed: read the status every 150 ms, at most ten times, handing each
// answer on, and stop once the gateway reports the wanted binding. Failed reads are ignored.
// The returned function cancels the poll (a newer change, or leaving the section).
export function pollGatewayStatus(
  read: () => Promise<GatewayStatus>,
  wantedAllowLan: boolean,
  onStatus: (status: GatewayStatus) => void,
  timers: PollTimers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
): () => void {
  let cancelled = false;
  let handle: unknown = null;
  let attempts = 0;
  const step = async () => {
    handle = null;
    attempts += 1;
    try {
      const status = await read();
      if (cancelled) return;
      onStatus(status);
      if (status.allowLan === wantedAllowLan) return;
    } catch {
      if (cancelled) return;
    }
    if (attempts < GATEWAY_POLL_LIMIT) handle = timers.set(() => void step(), GATEWAY_POLL_MS);
  };
  handle = timers.set(() => void step(), GATEWAY_POLL_MS);
  return () => {
    cancelled = true;
    if (handle !== null) timers.clear(handle);
  };
}

export const localAddress = (status: GatewayStatus | null, port: number) => status?.localUrl ?? `http://127.0.0.1:${port}/`;
export const gatewaySwitchDisabled = (status: GatewayStatus | null) => status !== null && !status.running;

// ---- demo display

export const DEMO_PREVIEW_REAL = [0, 40, 60, 80, 100];
export function demoPreview(rule: DemoDisplayRule): string[] {
  if (!demoRuleValid(rule)) return DEMO_PREVIEW_REAL.map(() => "--");
  return DEMO_PREVIEW_REAL.map((real) => String(Math.round(demoDisplayValue(real, { ...rule, enabled: true }, true) * 100) / 100));
}

// A rule as edited: an empty or unreadable text leaves NaN, which makes the rule invalid.
export const editedNumber = (text: string) => (text.trim() === "" ? Number.NaN : Number(text));

export type NameDialogMode = "save" | "rename" | "delete";
export const PRESET_LIMIT = 30;

export function presetNameAccepted(
  name: string,
  mode: NameDialogMode,
  presets: { name: string; parameters: DemoDisplayParameters }[],
  selected: string | null,
  parametersValid: boolean,
): boolean {
  if (mode === "delete") return selected !== null && presets.some((p) => p.name === selected);
  const trimmed = name.trim();
  if (trimmed.length < 1 || trimmed.length > 40 || RESERVED_PRESET_NAMES.includes(trimmed)) return false;
  if (presets.some((p) => p.name === trimmed && (mode === "save" || p.name !== selected))) return false;
  return parametersValid;
}
export const saveAsEnabled = (parametersValid: boolean, presetCount: number) => parametersValid && presetCount < PRESET_LIMIT;
