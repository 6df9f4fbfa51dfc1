// The store's configuration requests: each marks the monitor busy, sends through the bridge with
// the selected vehicle's connection id, replaces the snapshot with the answer, and on failure
// records the message as the monitor error and fails with it.
import { getDesktopBridge, type DesktopBridge } from "../../bridge/desktopBridge";
import type { JsonObject, JsonValue, OperationRequest } from "../../bridge/records";
import { shellStore, type ShellStore } from "./shellStore";

export interface ConfigurationRequests {
  list(): Promise<JsonObject>;
  describe(resourceId: string, locale: string): Promise<JsonObject>;
  get(resourceId: string, variantId: string): Promise<JsonObject>;
  patch(request: OperationRequest): Promise<JsonObject>;
  apply(request: OperationRequest): Promise<JsonObject>;
  variantList(resourceId: string): Promise<JsonObject>;
  variantCreate(request: OperationRequest): Promise<JsonObject>;
  variantSaveCurrent(request: OperationRequest): Promise<JsonObject>;
  variantActivate(request: OperationRequest): Promise<JsonObject>;
  variantDelete(request: OperationRequest): Promise<JsonObject>;
}

export function configurationRequests(store: ShellStore = shellStore, bridge: () => DesktopBridge = getDesktopBridge): ConfigurationRequests {
  const run = async (send: (connectionId: string) => Promise<unknown>): Promise<JsonObject> => {
    const state = store.getState();
    state.setTessnetMonitorBusy(true, null);
    try {
      const connectionId = store.getState().selectedConnectionId();
      if (!connectionId) throw new Error("session not ready: no vehicle is selected");
      const answer = (await send(connectionId)) as JsonObject;
      return store.getState().ingestTessnetSnapshot(answer, false) as unknown as JsonObject;
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      store.getState().setTessnetMonitorBusy(false, text);
      throw error instanceof Error ? error : new Error(text);
    }
  };
  const withConnection = (request: OperationRequest, connectionId: string): OperationRequest => ({ ...request, connectionId } as Record<string, JsonValue>);
  return {
    list: () => run((c) => bridge().requestTessnetConfigurationList(c)),
    describe: (resourceId, locale) => run((c) => bridge().requestTessnetConfigurationDescribe(c, resourceId, locale)),
    get: (resourceId, variantId) => run((c) => bridge().requestTessnetConfigurationGet(c, resourceId, variantId)),
    patch: (request) => run((c) => bridge().requestTessnetConfigurationPatch(withConnection(request, c))),
    apply: (request) => run((c) => bridge().requestTessnetConfigurationApply(withConnection(request, c))),
    variantList: (resourceId) => run((c) => bridge().requestTessnetConfigurationVariantList({ connectionId: c, resourceId })),
    variantCreate: (request) => run((c) => bridge().requestTessnetConfigurationVariantCreate(withConnection(request, c))),
    variantSaveCurrent: (request) => run((c) => bridge().requestTessnetConfigurationVariantSaveCurrent(withConnection(request, c))),
    variantActivate: (request) => run((c) => bridge().requestTessnetConfigurationVariantActivate(withConnection(request, c))),
    variantDelete: (request) => run((c) => bridge().requestTessnetConfigurationVariantDelete(withConnection(request, c))),
  };
}
