// The discover view's ticks. Each ticked entity belongs to its endpoint group's candidate, and
// the candidates with at least one tick are the connection session's selected candidates, so
// the hand-over dials and titles exactly what the operator ticked. A tick whose candidate
// left the session's selection (its endpoint was disconnected) no longer counts.
import type { Address } from "../../../platform/runtime/connections/monitorWaits";

export interface Pick {
  candidateId: string;
  deviceId: string;
  address: Address;
  entityUid: string;
  label: string;
}

export type Picks = ReadonlyMap<string, Pick>;

export const pickKey = (candidateId: string, entityUid: string) => `${candidateId}\u0000${entityUid}`;

export function effectivePicks(picks: Picks, selectedIds: readonly string[]): Pick[] {
  const selected = new Set(selectedIds);
  return [...picks.values()].filter((p) => selected.has(p.candidateId));
}

export interface PickToggle {
  picks: Map<string, Pick>;
  // The candidate whose membership in the session's selection must flip, if any.
  flip: string | null;
}

export function togglePick(picks: Picks, selectedIds: readonly string[], pick: Pick): PickToggle {
  const live = new Map(effectivePicks(picks, selectedIds).map((p) => [pickKey(p.candidateId, p.entityUid), p]));
  const key = pickKey(pick.candidateId, pick.entityUid);
  if (live.has(key)) live.delete(key);
  else live.set(key, pick);
  const wanted = [...live.values()].some((p) => p.candidateId === pick.candidateId);
  const has = selectedIds.includes(pick.candidateId);
  return { picks: live, flip: wanted !== has ? pick.candidateId : null };
}
