// Starting the monitor, scanning and refreshing from the protocol page, through the bridge and
// the store's intake, with the store's busy flag held while each runs.

import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { TessnetMonitorSnapshot } from "../../../platform/bridge/records";
import { shellStore } from "../../../platform/runtime/store/shellStore";

async function run(operation: () => Promise<TessnetMonitorSnapshot>): Promise<void> {
  const store = shellStore.getState();
  store.setTessnetMonitorBusy(true, null);
  try {
    const snapshot = await operation();
    shellStore.getState().ingestTessnetSnapshot(snapshot, false);
    shellStore.getState().setTessnetMonitorBusy(false);
  } catch (error) {
    shellStore.getState().setTessnetMonitorBusy(false, error instanceof Error ? error.message : String(error));
    throw error;
  }
}

export function startMonitor(): Promise<void> {
  const config = shellStore.getState().tessnetMonitor.config;
  return run(() => getDesktopBridge().startTessnetMonitor(config));
}

export function scanEndpoints(): Promise<void> {
  return run(() => getDesktopBridge().startTessnetDiscovery());
}

export function refreshSnapshot(): Promise<void> {
  return shellStore.getState().refreshTessnetSnapshot().then(() => undefined);
}
