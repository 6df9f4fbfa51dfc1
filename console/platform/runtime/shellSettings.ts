// The operator's preferences as the console holds them, and the rules by which a stored
// record is read back: every key is kept, clamped or replaced by its default, unknown keys go.

export interface SceneLayerSettings {
  referenceBase: boolean;
  vehicleFleet: boolean;
  visualMarkers: boolean;
  visualPointCloud: boolean;
  pathTarget: boolean;
  flightTrail: boolean;
  gaussianSplat: boolean;
}

export interface GlassStrengthSettings {
  sceneSettings: number;
  statusOverview: number;
  pointCloud: number;
  viewportTools: number;
}

export interface DemoDisplayRule {
  enabled: boolean;
  threshold: number;
  factor: number;
}

export const DEMO_RULE_KEYS = ["sceneHeight", "altitude", "horizontalSpeed", "totalSpeed", "verticalSpeed"] as const;
export type DemoRuleKey = (typeof DEMO_RULE_KEYS)[number];

export interface DemoDisplayParameters {
  tau: number;
  rules: Record<DemoRuleKey, DemoDisplayRule>;
}

export interface DemoDisplaySettings {
  version: 1;
  unlocked: boolean;
  parameters: DemoDisplayParameters;
  presets: { name: string; parameters: DemoDisplayParameters }[];
}

export interface AppShellSettings {
  locale: "zh-CN" | "en-US" | "uk-UA";
  themeMode: "auto" | "dark" | "light";
  uiScalePercent: number;
  consoleExpanded: boolean;
  terminalEnabled: boolean;
  onboardHealthChartEnabled: boolean;
  bandwidthUnit: "mbps" | "MBps";
  mediaLibraryExpanded: boolean;
  statusRailVisible: boolean;
  statusRailCollapsible: boolean;
  notificationOverlayEnabled: boolean;
  notificationSuccessDismissMs: number;
  notificationWarningDismissMs: number;
  notificationErrorDismissMs: number;
  consoleLogLimit: number;
  poseHudVisible: boolean;
  viewCubeVisible: boolean;
  lidarInfoCardVisible: boolean;
  followCameraOnSelect: boolean;
  autoExpandConsoleOnError: boolean;
  consoleShowMilliseconds: boolean;
  speedUnit: "mps" | "kmh";
  poseFractionDigits: number;
  sceneLayers: SceneLayerSettings;
  pointCloudTargetPoints: number;
  pointCloudRangeMinMillions: number;
  pointCloudRangeMaxMillions: number;
  markerTextScalePercent: number;
  markerTextVerticalOffsetCm: number;
  glassMode: "unified" | "separate";
  glassStrength: number;
  glassStrengths: GlassStrengthSettings;
  lastSettingsSection: string;
  gatewayAllowLan: boolean;
  gatewayPort: number;
  endpointLabels: Record<string, string>;
  entityLabels: Record<string, string>;
  demoDisplay?: DemoDisplaySettings;
}

export const SETTINGS_STORAGE_KEY = "vantor-gcs-shell-settings";
export const UI_SCALE_STEPS = [80, 85, 90, 95, 100, 105, 110, 115, 120, 125];
export const SETTINGS_SECTIONS = ["Preferences", "Notifications", "Console & Logs", "Workspace", "About"];
export const RESERVED_PRESET_NAMES = ["标准演示", "全部关闭"];

export const DEFAULT_SCENE_LAYERS: SceneLayerSettings = {
  referenceBase: true,
  vehicleFleet: true,
  visualMarkers: true,
  visualPointCloud: true,
  pathTarget: true,
  flightTrail: false,
  gaussianSplat: false,
};

export function defaultDemoParameters(): DemoDisplayParameters {
  return {
    tau: 0.3,
    rules: {
      sceneHeight: { enabled: true, threshold: 60, factor: 2 },
      altitude: { enabled: true, threshold: 60, factor: 2 },
      horizontalSpeed: { enabled: true, threshold: 0, factor: 2 },
      totalSpeed: { enabled: true, threshold: 0, factor: 2 },
      verticalSpeed: { enabled: false, threshold: 0, factor: 2 },
    },
  };
}

export function defaultDemoDisplay(): DemoDisplaySettings {
  return { version: 1, unlocked: false, parameters: defaultDemoParameters(), presets: [] };
}

export function defaultAppShellSettings(): AppShellSettings {
  return {
    locale: "zh-CN",
    themeMode: "auto",
    uiScalePercent: 100,
    consoleExpanded: false,
    terminalEnabled: false,
    onboardHealthChartEnabled: false,
    bandwidthUnit: "mbps",
    mediaLibraryExpanded: true,
    statusRailVisible: true,
    statusRailCollapsible: true,
    notificationOverlayEnabled: true,
    notificationSuccessDismissMs: 6000,
    notificationWarningDismissMs: 8000,
    notificationErrorDismissMs: 10000,
    consoleLogLimit: 2000,
    poseHudVisible: true,
    viewCubeVisible: false,
    lidarInfoCardVisible: true,
    followCameraOnSelect: false,
    autoExpandConsoleOnError: false,
    consoleShowMilliseconds: false,
    speedUnit: "mps",
    poseFractionDigits: 2,
    sceneLayers: { ...DEFAULT_SCENE_LAYERS },
    pointCloudTargetPoints: 3000000,
    pointCloudRangeMinMillions: 1,
    pointCloudRangeMaxMillions: 5,
    markerTextScalePercent: 100,
    markerTextVerticalOffsetCm: 0,
    glassMode: "unified",
    glassStrength: 60,
    glassStrengths: { sceneSettings: 60, statusOverview: 60, pointCloud: 60, viewportTools: 60 },
    lastSettingsSection: "Preferences",
    gatewayAllowLan: false,
    gatewayPort: 5175,
    endpointLabels: {},
    entityLabels: {},
  };
}

type Loose = Record<string, unknown>;

const isObject = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const bool = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function clampRounded(value: unknown, min: number, max: number, fallback: number): number {
  if (!finite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}

// Notification time-outs: below 0 hidden (-1), 0 stays until closed, else 2..15 s.
export function dismissRule(value: unknown, fallback: number): number {
  if (value === undefined) return fallback;
  if (!finite(value)) return fallback;
  const rounded = Math.round(value);
  if (rounded < 0) return -1;
  if (rounded === 0) return 0;
  return Math.min(15000, Math.max(2000, rounded));
}

function oneOf<T extends string | number>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function textMap(value: unknown): Record<string, string> {
  if (!isObject(value)) return {};
  const out: Record<string, string> = {};
  for (const [key, entry] of Object.entries(value)) if (typeof entry === "string") out[key] = entry;
  return out;
}

function validRule(value: unknown): value is DemoDisplayRule {
  if (!isObject(value)) return false;
  const { enabled, threshold, factor } = value;
  if (typeof enabled !== "boolean" || !finite(threshold) || threshold < 0) return false;
  if (!finite(factor) || factor < 1 || factor > 5) return false;
  return Math.abs(factor * 10 - Math.round(factor * 10)) < 1e-8;
}

function readParameters(value: unknown): DemoDisplayParameters | null {
  if (!isObject(value) || !finite(value.tau) || value.tau < 0 || value.tau > 10 || !isObject(value.rules)) return null;
  const rules = {} as Record<DemoRuleKey, DemoDisplayRule>;
  for (const key of DEMO_RULE_KEYS) {
    const rule = value.rules[key];
    if (!validRule(rule)) return null;
    rules[key] = { enabled: rule.enabled, threshold: rule.threshold, factor: rule.factor };
  }
  return { tau: value.tau, rules };
}

export function loadDemoDisplay(value: unknown): DemoDisplaySettings {
  if (!isObject(value) || value.version !== 1) return defaultDemoDisplay();
  const parameters = readParameters(value.parameters);
  if (!parameters) return defaultDemoDisplay();
  const presets: DemoDisplaySettings["presets"] = [];
  const taken = new Set<string>();
  const stored = Array.isArray(value.presets) ? value.presets.slice(0, 30) : [];
  for (const entry of stored) {
    if (!isObject(entry) || typeof entry.name !== "string") continue;
    const name = entry.name.trim();
    if (name === "" || entry.name.length > 40 || RESERVED_PRESET_NAMES.includes(name) || taken.has(name)) continue;
    const presetParameters = readParameters(entry.parameters);
    if (!presetParameters) continue;
    taken.add(name);
    presets.push({ name, parameters: presetParameters });
  }
  return { version: 1, unlocked: value.unlocked === true, parameters, presets };
}

// A stored record read by the load rules: anything that is not an object gives the defaults.
export function loadAppShellSettings(stored: unknown): AppShellSettings {
  const d = defaultAppShellSettings();
  if (!isObject(stored)) return d;
  const s = stored;
  const layers = isObject(s.sceneLayers) ? s.sceneLayers : {};
  const glass = isObject(s.glassStrengths) ? s.glassStrengths : {};
  const section = typeof s.lastSettingsSection === "string" && SETTINGS_SECTIONS.includes(s.lastSettingsSection)
    ? s.lastSettingsSection
    : "Preferences";
  const port = s.gatewayPort;
  const settings: AppShellSettings = {
    locale: oneOf(s.locale, ["zh-CN", "en-US", "uk-UA"] as const, "zh-CN"),
    themeMode: oneOf(s.themeMode, ["auto", "dark", "light"] as const, "auto"),
    uiScalePercent: oneOf(s.uiScalePercent, UI_SCALE_STEPS, 100),
    consoleExpanded: bool(s.consoleExpanded, d.consoleExpanded),
    terminalEnabled: bool(s.terminalEnabled, d.terminalEnabled),
    onboardHealthChartEnabled: bool(s.onboardHealthChartEnabled, d.onboardHealthChartEnabled),
    bandwidthUnit: s.bandwidthUnit === "MBps" ? "MBps" : "mbps",
    mediaLibraryExpanded: bool(s.mediaLibraryExpanded, d.mediaLibraryExpanded),
    statusRailVisible: bool(s.statusRailVisible, d.statusRailVisible),
    statusRailCollapsible: bool(s.statusRailCollapsible, d.statusRailCollapsible),
    notificationOverlayEnabled: bool(s.notificationOverlayEnabled, d.notificationOverlayEnabled),
    notificationSuccessDismissMs: dismissRule(s.notificationSuccessDismissMs, 6000),
    notificationWarningDismissMs: dismissRule(s.notificationWarningDismissMs, 8000),
    notificationErrorDismissMs: dismissRule(s.notificationErrorDismissMs === 0 ? 10000 : s.notificationErrorDismissMs, 10000),
    consoleLogLimit: clampRounded(s.consoleLogLimit, 1000, 10000, 2000),
    poseHudVisible: bool(s.poseHudVisible, d.poseHudVisible),
    viewCubeVisible: bool(s.viewCubeVisible, d.viewCubeVisible),
    lidarInfoCardVisible: bool(s.lidarInfoCardVisible, d.lidarInfoCardVisible),
    followCameraOnSelect: bool(s.followCameraOnSelect, d.followCameraOnSelect),
    autoExpandConsoleOnError: false,
    consoleShowMilliseconds: bool(s.consoleShowMilliseconds, d.consoleShowMilliseconds),
    speedUnit: oneOf(s.speedUnit, ["mps", "kmh"] as const, "mps"),
    poseFractionDigits: oneOf(s.poseFractionDigits, [1, 2, 3], 2),
    sceneLayers: {
      referenceBase: bool(layers.referenceBase, true),
      vehicleFleet: bool(layers.vehicleFleet, true),
      visualMarkers: bool(layers.visualMarkers, true),
      visualPointCloud: bool(layers.visualPointCloud, true),
      pathTarget: bool(layers.pathTarget, true),
      flightTrail: bool(layers.flightTrail, false),
      gaussianSplat: bool(layers.gaussianSplat, false),
    },
    pointCloudTargetPoints: clampRounded(s.pointCloudTargetPoints, 500000, 50000000, 3000000),
    pointCloudRangeMinMillions: clampRounded(s.pointCloudRangeMinMillions, 1, 50, 1),
    pointCloudRangeMaxMillions: clampRounded(s.pointCloudRangeMaxMillions, 1, 50, 5),
    markerTextScalePercent: clampRounded(s.markerTextScalePercent, 50, 200, 100),
    markerTextVerticalOffsetCm: clampRounded(s.markerTextVerticalOffsetCm, -500, 500, 0),
    glassMode: s.glassMode === "separate" ? "separate" : "unified",
    glassStrength: clampRounded(s.glassStrength, 0, 100, 60),
    glassStrengths: {
      sceneSettings: clampRounded(glass.sceneSettings, 0, 100, 60),
      statusOverview: clampRounded(glass.statusOverview, 0, 100, 60),
      pointCloud: clampRounded(glass.pointCloud, 0, 100, 60),
      viewportTools: clampRounded(glass.viewportTools, 0, 100, 60),
    },
    lastSettingsSection: section,
    gatewayAllowLan: bool(s.gatewayAllowLan, false),
    gatewayPort: typeof port === "number" && Number.isInteger(port) && port > 0 && port <= 65535 ? port : 5175,
    endpointLabels: textMap(s.endpointLabels),
    entityLabels: textMap(s.entityLabels),
  };
  if (s.demoDisplay !== undefined) settings.demoDisplay = loadDemoDisplay(s.demoDisplay);
  return settings;
}

function localStore(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

// The browser's copy: no storage, no entry or text that does not parse give the defaults.
export function loadBrowserSettings(): AppShellSettings {
  const text = localStore()?.getItem(SETTINGS_STORAGE_KEY);
  if (text === null || text === undefined) return defaultAppShellSettings();
  try {
    return loadAppShellSettings(JSON.parse(text));
  } catch {
    return defaultAppShellSettings();
  }
}

// What the start-up screen draws in before the settings arrive with the bootstrap: the
// language and theme of the browser's copy, else those the last run remembered (the desktop
// window keeps its settings with the host); "" for what neither says.
export const STARTUP_LOOK_KEY = "vantor-gcs-startup-look";

export interface StartupLook {
  locale: string;
  themeMode: string;
}

function storedLook(key: string): Partial<StartupLook> {
  try {
    const stored = JSON.parse(localStore()?.getItem(key) ?? "null") as Record<string, unknown> | null;
    if (!stored || typeof stored !== "object") return {};
    const look: Partial<StartupLook> = {};
    if (typeof stored.locale === "string") look.locale = stored.locale;
    if (typeof stored.themeMode === "string") look.themeMode = stored.themeMode;
    return look;
  } catch {
    return {};
  }
}

export function storedStartupLook(): StartupLook {
  const settings = storedLook(SETTINGS_STORAGE_KEY);
  const remembered = storedLook(STARTUP_LOOK_KEY);
  return { locale: settings.locale ?? remembered.locale ?? "", themeMode: settings.themeMode ?? remembered.themeMode ?? "" };
}

export function rememberStartupLook(look: StartupLook): void {
  try {
    localStore()?.setItem(STARTUP_LOOK_KEY, JSON.stringify({ locale: look.locale, themeMode: look.themeMode }));
  } catch {
    // A page without storage draws its start-up in the defaults.
  }
}

export function saveBrowserSettings(settings: AppShellSettings): AppShellSettings {
  localStore()?.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings));
  return settings;
}

// ---- notification time-out policies

export type DismissPolicy = "hidden" | "persist" | "timed";

export function dismissPolicyOf(ms: number): DismissPolicy {
  return ms < 0 ? "hidden" : ms === 0 ? "persist" : "timed";
}

// The value a chosen policy writes; "timed" brings back the remembered time-out.
export function dismissValueForPolicy(policy: DismissPolicy, rememberedMs: number): number {
  if (policy === "hidden") return -1;
  if (policy === "persist") return 0;
  return dismissRule(rememberedMs > 0 ? rememberedMs : 6000, 6000);
}

export function dismissValueForSeconds(seconds: number): number {
  return dismissRule(Number.isFinite(seconds) ? seconds * 1000 : undefined, 6000);
}

export function dismissSecondsShown(ms: number): number {
  return Math.round(Math.max(2000, ms) / 1000);
}

// ---- demo display readouts

export function demoRuleValid(rule: DemoDisplayRule | null | undefined): boolean {
  return validRule(rule);
}

// The shown value of a readout: above the threshold the excess is multiplied by the factor.
export function demoDisplayValue(value: number, rule: DemoDisplayRule | null | undefined, active: boolean): number {
  if (!active || !rule || !rule.enabled || !validRule(rule) || !Number.isFinite(value)) return value;
  const magnitude = Math.abs(value);
  const shown = magnitude <= rule.threshold ? magnitude : rule.threshold + rule.factor * (magnitude - rule.threshold);
  return Math.sign(value) * shown;
}

export const DEMO_SMOOTHING_STEP_MS = 50;
const DEMO_SMOOTHING_JUMP_MS = 2500;

// One smoothing step toward the target; a jump when the readout changed identity, when
// there is no usable previous value or after a long pause.
export function demoSmoothingStep(previous: number, target: number, dtSeconds: number, tau: number, identityChanged: boolean): number {
  if (tau <= 0 || identityChanged || !Number.isFinite(previous) || !(dtSeconds >= 0) || dtSeconds * 1000 > DEMO_SMOOTHING_JUMP_MS) return target;
  return previous + (target - previous) * (1 - Math.exp(-dtSeconds / tau));
}

// The factor that shows `desired` for `real` above `threshold`, to one decimal; null when
// no factor within 1..5 does.
export function demoInverseFactor(real: number, desired: number, threshold: number): number | null {
  if (![real, desired, threshold].every(Number.isFinite) || threshold < 0 || real <= threshold) return null;
  const factor = (desired - threshold) / (real - threshold);
  if (!(factor >= 1 && factor <= 5)) return null;
  return Math.round(factor * 10) / 10;
}

// ---- effects of a change in the page

export const ROOT_REM_VARIABLE = "--gcs-root-rem";

export function rootRemPx(percent: number): string {
  return `${(16 * percent) / 100}px`;
}

export function applyUiScale(percent: number, root: HTMLElement | null = typeof document !== "undefined" ? document.documentElement : null): void {
  root?.style.setProperty(ROOT_REM_VARIABLE, rootRemPx(percent));
}

export function resolveTheme(mode: "auto" | "dark" | "light", prefersDark: boolean | null): "dark" | "light" {
  if (mode === "light") return "light";
  if (mode === "dark") return "dark";
  return prefersDark === false ? "light" : "dark";
}

const GLASS_REGIONS: [keyof GlassStrengthSettings, string][] = [
  ["sceneSettings", "scene-settings"],
  ["statusOverview", "status-overview"],
  ["pointCloud", "point-cloud"],
  ["viewportTools", "viewport-tools"],
];

// The eight glass variables of the shell's root element.
export function glassCssVariables(mode: "unified" | "separate", strength: number, strengths: GlassStrengthSettings, theme: "dark" | "light"): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [region, name] of GLASS_REGIONS) {
    const s = mode === "unified" ? strength : strengths[region];
    const opacity = theme === "light" ? 100 - (s * s) / 100 : 100 - s;
    out[`--gcs-glass-${name}-opacity`] = `${opacity}%`;
    out[`--gcs-glass-${name}-filter`] = s === 0 ? "none" : `blur(${Math.round(0.3 * s * 1000) / 1000}px) saturate(135%)`;
  }
  return out;
}

// ---- comparing records

const OBJECT_KEYS = new Set(["sceneLayers", "glassStrengths", "endpointLabels", "entityLabels", "demoDisplay"]);

// Key by key; the nested records compare as JSON text.
export function settingsDiffer(a: AppShellSettings, b: AppShellSettings): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]) as Set<keyof AppShellSettings>;
  for (const key of keys) {
    if (OBJECT_KEYS.has(key)) {
      if (JSON.stringify(a[key] ?? null) !== JSON.stringify(b[key] ?? null)) return true;
    } else if (a[key] !== b[key]) return true;
  }
  return false;
}
