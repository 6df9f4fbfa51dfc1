// The workspace's reading of the monitor snapshot: the target vehicle, readiness and the
// configuration blocks, in the shapes the rules take.
import { rawJsonText } from "../../../platform/bridge/exactJson";
import type { JsonObject, JsonValue } from "../../../platform/bridge/records";
import type { ConfigFieldSchema, ConfigValue, LockVehicle } from "./deviceConfigRules";

export interface ConfigResource {
  id: string;
  title?: string;
  description?: string;
  readable?: boolean;
  writable?: boolean;
  applySupported?: boolean;
  variantsSupported?: boolean;
}
export interface ConfigSnapshot {
  resourceId: string;
  revision?: string | number | null;
  appliedRevision?: string | number | null;
  variantId?: string | null;
  activeVariantId?: string | null;
  values?: { path: string; value: ConfigValue }[];
  userOverriddenPaths?: string[];
}
export interface ConfigVariant {
  id: string;
  title?: string;
  revision?: string | number | null;
  active?: boolean;
  mutableVariant?: boolean;
}
export interface ConfigVariantDirectory {
  resourceId: string;
  activeVariantId?: string | null;
  variants: ConfigVariant[];
}
export interface ConfigFieldError {
  path?: string;
  code?: string;
  message?: string;
}

export interface WorkspaceView {
  sessionReady: boolean;
  sessionKey: string;
  linkState: string;
  selectedVehicleKey: string;
  targetKey: string;
  selectionReady: boolean;
  vehicles: LockVehicle[];
  connectionStates: Record<string, string>;
  connectionId: string;
  resources: ConfigResource[];
  fields: Record<string, ConfigFieldSchema[]>;
  snapshots: ConfigSnapshot[];
  directories: ConfigVariantDirectory[];
  effectsRequirement: string | null;
  errors: ConfigFieldError[];
  status: string;
}

const isObject = (v: JsonValue | undefined): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);
const list = <T>(v: JsonValue | undefined): T[] => (Array.isArray(v) ? (v.filter((x) => isObject(x)) as unknown as T[]) : []);
const str = (v: JsonValue | undefined): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

export function workspaceView(snapshot: JsonObject | null, storeSelected: string): WorkspaceView {
  const s = snapshot ?? {};
  const vehicles: LockVehicle[] = list<JsonObject>(s.vehicles).map((v) => {
    const d = isObject(v.descriptor) ? v.descriptor : {};
    return {
      vehicleKey: str(d.vehicleKey) || str(v.vehicleKey),
      connectionId: str(d.connectionId),
      entityUid: typeof d.entityUid === "string" || typeof d.entityUid === "number" ? d.entityUid : null,
      displayName: typeof d.displayName === "string" ? d.displayName : null,
      attached: d.attached === true,
      availability: str(d.availability),
      vehicleKind: typeof d.vehicleKind === "string" ? d.vehicleKind.toLowerCase() : null,
      airframeDisplayName: typeof d.airframeDisplayName === "string" ? d.airframeDisplayName : null,
    } as LockVehicle;
  });
  const connectionStates: Record<string, string> = {};
  for (const c of list<JsonObject>(s.connections)) connectionStates[str(c.connectionId)] = str(c.state).toUpperCase();
  const selectedVehicleKey = str(s.selectedVehicleKey);
  const targetKey = storeSelected || selectedVehicleKey;
  const target = vehicles.find((v) => v.vehicleKey === targetKey);
  const fields: Record<string, ConfigFieldSchema[]> = {};
  if (isObject(s.configurationFields)) for (const [id, value] of Object.entries(s.configurationFields)) fields[id] = list<ConfigFieldSchema>(value);
  const effects = isObject(s.configurationEffects) ? s.configurationEffects : null;
  return {
    sessionReady: s.peerReady === true,
    sessionKey: str(s.sessionId),
    // The store projects the link state from the selected vehicle's connection ("ACTIVE"),
    // the host's own snapshot says "UP": both mean a link that carries writes.
    linkState: ["UP", "ACTIVE"].includes(str(s.linkState).toUpperCase()) ? "UP" : str(s.linkState).toUpperCase(),
    selectedVehicleKey,
    targetKey,
    selectionReady: targetKey !== "" && targetKey === selectedVehicleKey,
    vehicles,
    connectionStates,
    connectionId: target?.connectionId ?? "",
    resources: list<ConfigResource>(s.configurationResources),
    fields,
    snapshots: list<ConfigSnapshot>(s.configurationSnapshots),
    directories: list<ConfigVariantDirectory>(s.configurationVariantDirectories),
    effectsRequirement: effects && typeof effects.requirement === "string" ? effects.requirement : null,
    errors: list<ConfigFieldError>(s.configurationErrors),
    status: str(s.configurationStatus),
  };
}

export function snapshotFor(view: WorkspaceView, resourceId: string, variantId: string): ConfigSnapshot | null {
  return view.snapshots.find((s) => s.resourceId === resourceId && (s.variantId ?? "") === variantId) ?? null;
}

export function valueAt(snapshot: ConfigSnapshot | null, path: string): ConfigValue | null {
  return snapshot?.values?.find((v) => v.path === path)?.value ?? null;
}

// The text an editor starts from for a value.
export function editText(value: ConfigValue | null): string {
  if (!value || value.kind === "unset" || value.value === undefined || value.value === null) return "";
  if (Array.isArray(value.value)) return value.value.map(String).join(", ");
  return rawJsonText(value.value) ?? String(value.value);
}

const STATUS_OPERATIONS: Record<string, string> = {
  list: "opList",
  describe: "opDescribe",
  get: "opGet",
  patch: "opPatch",
  apply: "opApply",
  "variant-list": "opVariantList",
  "variant-create": "opVariantCreate",
  "variant-save-current": "opVariantSaveCurrent",
  "variant-activate": "opVariantActivate",
  "variant-delete": "opVariantDelete",
};
const STATUS_OUTCOMES = new Set(["ok", "notFound", "unsupported", "unauthenticated", "unauthorized", "conflict", "invalid", "unsafeState", "internalError", "unknown"]);

// The station's configuration status ("REQUESTED", "TIMEOUT", "list ok: <the device's
// message>", "configuration error: <why>") as text keys of the console's own words and the
// device's message as it sent it; a status of another shape is all `detail`.
export function configurationStatusParts(status: string): { keys: string[]; detail: string | null } {
  if (status === "REQUESTED") return { keys: ["requested"], detail: null };
  if (status === "TIMEOUT") return { keys: ["timeout"], detail: null };
  const colon = status.indexOf(": ");
  const head = colon >= 0 ? status.slice(0, colon) : status;
  const detail = colon >= 0 && status.length > colon + 2 ? status.slice(colon + 2) : null;
  if (head === "configuration error") return { keys: ["failed"], detail };
  const words = head.split(" ");
  if (words.length === 2 && STATUS_OPERATIONS[words[0]] && STATUS_OUTCOMES.has(words[1])) {
    return { keys: [STATUS_OPERATIONS[words[0]], words[1]], detail };
  }
  return { keys: [], detail: status };
}
