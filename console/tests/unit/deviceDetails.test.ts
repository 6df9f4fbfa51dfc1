// The device details rows of a vehicle descriptor or an advertised entity.
import { describe, expect, it } from "vitest";
import type { JsonObject } from "../../platform/bridge/records";
import { detailLabelKey, detailRows } from "../../components/workspaces/connections/deviceDetails";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";
import { SUPPORTED_LOCALES } from "../../platform/runtime/texts/languages";

describe("device details rows", () => {
  it.each<{ name: string; descriptor: JsonObject; rows: string[][] }>([
    { name: "no attributes and no hardware id: nothing to show", descriptor: {}, rows: [] },
    {
      name: "fixed rows first, the hardware id as serial number, other attributes by key without hardware_id",
      descriptor: { hardwareId: "HW-7", attributes: { "vantor.agent_name": "uav3", zeta: "z", alpha: "a", hardware_id: "HW-7" } },
      rows: [
        ["agent_name", "uav3"], ["agent_id", "—"], ["swarm_mode", "—"], ["serial_number", "HW-7"], ["agent_type", "—"], ["display_name", "—"],
        ["profile_dirs", "—"], ["external_workspaces", "—"], ["localization_id", "—"], ["vrpn_server", "—"], ["mavros_fcu", "—"], ["mavros_baud", "—"],
        ["alpha", "a"], ["zeta", "z"],
      ],
    },
  ])("$name", ({ descriptor, rows }) => {
    expect(detailRows(descriptor)).toEqual(rows);
  });

  it("the serial number attribute wins over the hardware id", () => {
    const rows = detailRows({ hardwareId: "HW-7", attributes: { "vantor.agent_serial_number": "SN-1" } });
    expect(rows.find(([label]) => label === "serial_number")).toEqual(["serial_number", "SN-1"]);
  });

  // The fixed rows are named in the operator's language; an attribute outside them keeps its key.
  it("labels every fixed row with a text in each language, never with the attribute's name", () => {
    const rows = detailRows({ hardwareId: "HW-7", attributes: { other_key: "x" } });
    const gaps: string[] = [];
    for (const [name] of rows.slice(0, 12)) {
      const key = detailLabelKey(name);
      for (const locale of SUPPORTED_LOCALES) {
        const text = key ? textAt(TEXT_TABLES[locale], key) : undefined;
        if (!text || text === name) gaps.push(`${locale} ${name}`);
      }
    }
    expect(gaps).toEqual([]);
    expect(detailLabelKey("other_key")).toBeNull();
  });
});
