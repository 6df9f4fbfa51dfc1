// The Data Monitor's store operations: asking an endpoint for its stream catalog and
// subscribing to one stream on demand. Each takes the returned snapshot in with the current
// busy flag; a failure is kept as the monitor's error.

import { getDesktopBridge, type DesktopBridge } from "../../bridge/desktopBridge";
import type { JsonObject } from "../../bridge/records";
import { shellStore } from "./shellStore";
import type { ShellStore } from "./shellStore";
import type { MonitorSnapshot } from "./snapshotTypes";

export interface TopicSubscriptionRequest {
  connectionId?: string;
  topicName: string;
  subscribe: boolean;
  maxRateHz: number;
  maxPayloadBytes: number;
}

export interface DataMonitorOps {
  requestTessnetTopicList(connectionId?: string): Promise<void>;
  requestTessnetTopicSubscription(request: TopicSubscriptionRequest): Promise<void>;
  refreshTessnetMonitorSnapshot(): Promise<MonitorSnapshot | null>;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createDataMonitorOps(store: ShellStore, bridge: () => DesktopBridge = getDesktopBridge): DataMonitorOps {
  const intake = (snapshot: unknown) => {
    const state = store.getState();
    state.ingestTessnetSnapshot(snapshot as JsonObject, state.tessnetMonitor.busy);
  };
  const keepError = (error: unknown) => {
    store.setState((s) => ({ tessnetMonitor: { ...s.tessnetMonitor, error: messageOf(error) } }));
  };
  const connectionOr = (connectionId: string | undefined) => connectionId || store.getState().selectedConnectionId();

  return {
    async requestTessnetTopicList(connectionId) {
      try {
        intake(await bridge().requestTessnetTopicList(connectionOr(connectionId)));
      } catch (error) {
        keepError(error);
      }
    },
    async requestTessnetTopicSubscription(request) {
      const { connectionId, ...rest } = request;
      try {
        intake(await bridge().requestTessnetTopicSubscription({ connectionId: connectionOr(connectionId), ...rest }));
      } catch (error) {
        keepError(error);
        throw error;
      }
    },
    refreshTessnetMonitorSnapshot: () => store.getState().refreshTessnetSnapshot(),
  };
}

export const dataMonitorOps: DataMonitorOps = createDataMonitorOps(shellStore);
