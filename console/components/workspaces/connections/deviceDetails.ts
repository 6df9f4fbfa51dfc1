// The rows of the device details dialog: the fixed attributes first, then every other one by
// key; the serial number falls back to the hardware id.
import type { JsonObject } from "../../../platform/bridge/records";

const DETAIL_ROWS: [string, string][] = [
  ["agent_name", "vantor.agent_name"],
  ["agent_id", "vantor.agent_id"],
  ["swarm_mode", "vantor.swarm_mode"],
  ["serial_number", "vantor.agent_serial_number"],
  ["agent_type", "vantor.agent_type"],
  ["display_name", "vantor.airframe_display_name"],
  ["profile_dirs", "vantor.agent_profile_dirs"],
  ["external_workspaces", "vantor.agent_external_workspaces"],
  ["localization_id", "vantor.agent_localization_id"],
  ["vrpn_server", "vantor.agent_vrpn_server"],
  ["mavros_fcu", "vantor.agent_mavros_fcu"],
  ["mavros_baud", "vantor.agent_mavros_baud"],
];

// The text key of a fixed row's label; the other attributes are labelled with their own key.
export function detailLabelKey(name: string): string | null {
  if (!DETAIL_ROWS.some(([label]) => label === name)) return null;
  return `shell.entry.connection.agentInfo.fields.${name.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase())}`;
}

export function detailRows(descriptor: JsonObject): [string, string][] {
  const attributes = (descriptor.attributes && typeof descriptor.attributes === "object" && !Array.isArray(descriptor.attributes) ? descriptor.attributes : {}) as JsonObject;
  const hardware = typeof descriptor.hardwareId === "string" ? descriptor.hardwareId : "";
  if (Object.keys(attributes).length === 0 && !hardware) return [];
  const known = new Set(DETAIL_ROWS.map(([, k]) => k));
  const rows: [string, string][] = DETAIL_ROWS.map(([label, key]) => {
    const value = attributes[key] ?? (key === "vantor.agent_serial_number" && hardware ? hardware : undefined);
    return [label, value === undefined || value === null || value === "" ? "—" : String(value)];
  });
  for (const key of Object.keys(attributes).sort()) {
    if (!known.has(key) && key !== "hardware_id") rows.push([key, String(attributes[key])]);
  }
  return rows;
}
