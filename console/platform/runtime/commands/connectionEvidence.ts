// The store's connection evidence, read from the plain JSON the command modules hold, with the
// two questions the gates ask of it spelled out.

import type { JsonObject } from "../../bridge/records";
import { connectionEvidence as storeEvidence, type ConnectionEvidence as StoreEvidence } from "../store/connectionEvidence";
import type { TessnetConnectionSnapshot } from "../store/snapshotTypes";

export interface ConnectionEvidence extends StoreEvidence {
  terminal: boolean;
  interrupted: boolean;
}

export function connectionEvidence(connection: JsonObject | null, nowMs: number): ConnectionEvidence {
  const evidence = storeEvidence(connection as unknown as TessnetConnectionSnapshot | null, nowMs);
  return { ...evidence, terminal: evidence.kind === "terminal", interrupted: evidence.kind === "interrupted" };
}
