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

// The vehicle's list reply replaces the station's whole view of its configuration (the
// descriptions, reads and scheme lists go with it), so a description or read answered just
// before a list asked at the same time was lost, and the module it was for stayed loading.
// So these wait for a list in flight on their connection, and are asked again when a list
// was started while they were out. Shared by every tool on the same store.
interface Listing {
  connectionId: string;
  settled: Promise<unknown>;
}
const listings = new WeakMap<ShellStore, Listing>();
const kMaxAsksAfterLists = 3;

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
  const list = (): Promise<JsonObject> => {
    const asked = run((c) => bridge().requestTessnetConfigurationList(c));
    listings.set(store, { connectionId: store.getState().selectedConnectionId() ?? "", settled: asked.catch(() => undefined) });
    return asked;
  };
  const afterLists = async (send: (connectionId: string) => Promise<unknown>): Promise<JsonObject> => {
    for (let ask = 1; ; ask++) {
      const connectionId = store.getState().selectedConnectionId() ?? "";
      let seen = listings.get(store);
      while (seen?.connectionId === connectionId) {
        await seen.settled;
        const next = listings.get(store);
        if (next === seen) break;
        seen = next;
      }
      const answer = await run(send);
      const now = listings.get(store);
      if (now === seen || now?.connectionId !== connectionId || ask >= kMaxAsksAfterLists) return answer;
    }
  };
  const withConnection = (request: OperationRequest, connectionId: string): OperationRequest => ({ ...request, connectionId } as Record<string, JsonValue>);
  return {
    list,
    describe: (resourceId, locale) => afterLists((c) => bridge().requestTessnetConfigurationDescribe(c, resourceId, locale)),
    get: (resourceId, variantId) => afterLists((c) => bridge().requestTessnetConfigurationGet(c, resourceId, variantId)),
    patch: (request) => run((c) => bridge().requestTessnetConfigurationPatch(withConnection(request, c))),
    apply: (request) => run((c) => bridge().requestTessnetConfigurationApply(withConnection(request, c))),
    variantList: (resourceId) => afterLists((c) => bridge().requestTessnetConfigurationVariantList({ connectionId: c, resourceId })),
    variantCreate: (request) => run((c) => bridge().requestTessnetConfigurationVariantCreate(withConnection(request, c))),
    variantSaveCurrent: (request) => run((c) => bridge().requestTessnetConfigurationVariantSaveCurrent(withConnection(request, c))),
    variantActivate: (request) => run((c) => bridge().requestTessnetConfigurationVariantActivate(withConnection(request, c))),
    variantDelete: (request) => run((c) => bridge().requestTessnetConfigurationVariantDelete(withConnection(request, c))),
  };
}
