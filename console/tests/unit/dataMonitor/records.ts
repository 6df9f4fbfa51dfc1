// The Data Monitor's recordings (console/testdata/datamonitor-*.json, written by
// tools/record-data-monitor-testdata.mjs from the real program and the simulated vehicle).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { JsonObject } from "../../../platform/bridge/records";

export type DataMonitorRecord = "listed" | "receiving" | "later";

export function recordedMonitor(name: DataMonitorRecord): JsonObject {
  return JSON.parse(readFileSync(join(__dirname, "..", "..", "..", "testdata", `datamonitor-${name}.json`), "utf8")) as JsonObject;
}

export const connectionOf = (snapshot: JsonObject): JsonObject => (snapshot.connections as JsonObject[])[0];
export const listOf = (holder: JsonObject, field: string): JsonObject[] => holder[field] as JsonObject[];
export const topicNamed = (snapshot: JsonObject, name: string): JsonObject =>
  ((connectionOf(snapshot).topicList as JsonObject).topics as JsonObject[]).find((t) => t.name === name)!;
