// Operator actions and the heartbeat go to the host's session log, and only there: a browser
// on the LAN has no session log. A failure to record is ignored.

import type { DesktopBridge } from "../../bridge/desktopBridge";
import type { JsonObject } from "../../bridge/records";

export function recordSessionEvent(bridge: DesktopBridge, event: string, fields: JsonObject): void {
  try {
    if (!bridge.isNative()) return;
    const host = typeof window !== "undefined" ? window.vantorHost : undefined;
    host?.invoke("record_session_event", { event, fields }).catch(() => {});
  } catch {
    // recording never disturbs the operator's action
  }
}
