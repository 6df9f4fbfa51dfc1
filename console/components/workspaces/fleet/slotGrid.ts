// Picking and dragging tokens on the leader slot grid: a press picks, a move past 4 pixels
// turns the press into a drag, a release over a slot places the token and over the palette
// unplaces it. Pure, so that the rules are tested without a page.

import { placeToken, unplaceToken, type SlotLayout, type SlotToken } from "../../../platform/runtime/fleet/formation";

export const DRAG_THRESHOLD_PX = 4;

export type DropTarget = { kind: "slot"; slot: number } | { kind: "palette" } | null;

export interface PointerGesture {
  token: SlotToken;
  startX: number;
  startY: number;
  dragging: boolean;
}

export const startGesture = (token: SlotToken, x: number, y: number): PointerGesture => ({ token, startX: x, startY: y, dragging: false });

export function moveGesture(gesture: PointerGesture, x: number, y: number): PointerGesture {
  if (gesture.dragging) return gesture;
  return Math.hypot(x - gesture.startX, y - gesture.startY) > DRAG_THRESHOLD_PX ? { ...gesture, dragging: true } : gesture;
}

export function drop(layout: SlotLayout, token: SlotToken, target: DropTarget): SlotLayout {
  if (!target) return layout;
  return target.kind === "slot" ? placeToken(layout, token, target.slot) : unplaceToken(layout, token);
}

// A click with a token picked: on a slot it places the token there, on the palette it unplaces
// it; a click on a token with none picked (or on the picked one) picks or drops the pick.
export function clickTarget(layout: SlotLayout, picked: SlotToken | null, target: DropTarget, tokenThere: SlotToken | null): { layout: SlotLayout; picked: SlotToken | null } {
  if (picked === null) return { layout, picked: tokenThere };
  if (tokenThere === picked) return { layout, picked: null };
  if (target?.kind === "palette" && tokenThere !== null) return { layout, picked: tokenThere };
  return { layout: drop(layout, picked, target), picked: null };
}
