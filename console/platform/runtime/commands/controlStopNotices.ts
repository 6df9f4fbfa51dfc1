// A continuous control the station stopped because its console fell silent (a closed tab, a
// crashed browser, a lost LAN link) is an event every console shows, not only a log line:
// the vehicle named in it is about to stop on its own lease. The station's log line is the
// one record of it; its wording is the station's own.

import type { JsonObject, JsonValue } from "../../bridge/records";
import type { NotificationSink } from "./notifications";
import { asNumber, asText, listOfObjects } from "./snapshotView";
import { textKey } from "./textRef";

const STOPPED = /^native direct-control renewal stopped for (.+) action #(\d+): console stopped renewing$/;
// A page opened a little after the stop still shows it; older stops are history for the log.
export const RECENT_STOP_MS = 60_000;
const REMEMBERED = 64;

export interface ControlStop {
  logId: string;
  vehicleKey: string;
  actionId: string;
  atMs: number;
}

export function silentControlStops(logs: JsonValue | undefined): ControlStop[] {
  const out: ControlStop[] = [];
  for (const entry of listOfObjects(logs)) {
    if (asText(entry.source) !== "direct-control") continue;
    const match = STOPPED.exec(asText(entry.message));
    if (!match) continue;
    out.push({ logId: String((entry as JsonObject).id ?? ""), vehicleKey: match[1], actionId: match[2], atMs: asNumber(entry.timestampMs) ?? 0 });
  }
  return out;
}

export class ControlStopNotices {
  private readonly shown = new Set<string>();

  constructor(
    private readonly sink: NotificationSink,
    // The name the operator knows the vehicle by; its key where it has none.
    private readonly nameOf: (vehicleKey: string) => string = (vehicleKey) => vehicleKey,
  ) {}

  // A stop's age is read on the station's clock (its newest log entry), never the browser's:
  // a browser whose clock runs ahead would find every stop old.
  update(logs: JsonValue | undefined): void {
    const stationNowMs = Math.max(0, ...listOfObjects(logs).map((entry) => asNumber(entry.timestampMs) ?? 0));
    for (const stop of silentControlStops(logs)) {
      const key = `${stop.logId}|${stop.vehicleKey}|${stop.actionId}`;
      if (this.shown.has(key) || stationNowMs - stop.atMs > RECENT_STOP_MS) continue;
      this.shown.add(key);
      if (this.shown.size > REMEMBERED) this.shown.delete(this.shown.values().next().value as string);
      this.sink.upsert({
        id: `control-stop:${stop.vehicleKey}:${stop.actionId}`,
        source: "action",
        title: textKey("shell.objectPanel.commandBay.controlStopped.title"),
        detail: textKey("shell.objectPanel.commandBay.controlStopped.detail", { vehicle: this.nameOf(stop.vehicleKey), action: stop.actionId }),
        severity: "warning",
        // The station stopped feeding it; the vehicle's own lease ends it.
        phase: "expired",
        dismissPolicy: "persistent",
        vehicleKey: stop.vehicleKey,
        correlationId: stop.actionId,
      });
    }
  }
}
