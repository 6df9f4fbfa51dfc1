// Formation drafts of the Fleet workspace: defaults, the 5 × 5 leader slot layout, the checks
// before sending, the requests built from a draft and the target preview drawn on the map.
// Pure: the page keeps the draft, these functions only read and return new values.

import type { JsonObject } from "../../bridge/records";

export type Workflow = "regular" | "leader";
export type RegularType = "staticLine" | "staticPolygon" | "dynamicPolygon" | "dynamicRing" | "dynamicLemniscate";
export type FormationType = RegularType | "leader" | "takeoff" | "land";

export const REGULAR_TYPES: readonly RegularType[] = ["staticLine", "staticPolygon", "dynamicPolygon", "dynamicRing", "dynamicLemniscate"];
export const isDynamic = (type: FormationType): boolean => type === "dynamicPolygon" || type === "dynamicRing" || type === "dynamicLemniscate";

// A slot holds an agent id, the virtual leader, or nothing.
export type SlotToken = number | "leader";
export type SlotLayout = readonly (SlotToken | null)[];

export const SLOT_COUNT = 25;
export const GRID = 5;
export const LEADER_SLOT = 12;
// Where the members go, in topology order, around the leader in the centre.
export const DEFAULT_SLOT_ORDER: readonly number[] = [13, 6, 16, 11, 7, 17, 8, 18, 10, 14, 2, 22, 1, 3, 5, 9, 15, 19, 21, 23, 0, 4, 20, 24];

export interface FormationDraft {
  workflow: Workflow;
  type: RegularType;
  direction: 1 | -1;
  alignYaw: boolean;
  lineSpacing: number;
  lineAngle: number;
  polygonSide: number;
  ringRadius: number;
  lemniscateX: number;
  lemniscateY: number;
  moveSpeed: number;
  leaderSpacing: number;
  layout: SlotLayout;
}

export interface LeaderTargetDraft {
  mode: "fixed" | "topic";
  topic: string;
  x: number;
  y: number;
  yaw: number; // degrees
}

export function defaultLayout(agentIds: readonly number[]): SlotLayout {
  const slots: (SlotToken | null)[] = Array.from({ length: SLOT_COUNT }, () => null);
  slots[LEADER_SLOT] = "leader";
  agentIds.slice(0, DEFAULT_SLOT_ORDER.length).forEach((id, i) => {
    slots[DEFAULT_SLOT_ORDER[i]] = id;
  });
  return slots;
}

export function defaultDraft(agentIds: readonly number[]): FormationDraft {
  return {
    workflow: "regular",
    type: "staticLine",
    direction: 1,
    alignYaw: false,
    lineSpacing: 1,
    lineAngle: 0,
    polygonSide: 1,
    ringRadius: 1,
    lemniscateX: 2,
    lemniscateY: 1,
    moveSpeed: 0.15,
    leaderSpacing: 1,
    layout: defaultLayout(agentIds),
  };
}

export const defaultLeaderTarget = (): LeaderTargetDraft => ({ mode: "fixed", topic: "", x: 8, y: 4, yaw: 0 });

export const slotOf = (layout: SlotLayout, token: SlotToken): number => layout.findIndex((t) => t === token);

// Puts `token` on `slot`. The token leaves its old slot; the slot's previous occupant moves into
// that old slot when there was one (a swap), otherwise it becomes unplaced.
export function placeToken(layout: SlotLayout, token: SlotToken, slot: number): SlotLayout {
  if (!Number.isInteger(slot) || slot < 0 || slot >= SLOT_COUNT) return layout;
  const from = slotOf(layout, token);
  if (from === slot) return layout;
  const next = [...layout];
  const previous = next[slot];
  next[slot] = token;
  if (from >= 0) next[from] = previous;
  return next;
}

export function unplaceToken(layout: SlotLayout, token: SlotToken): SlotLayout {
  const from = slotOf(layout, token);
  if (from < 0) return layout;
  const next = [...layout];
  next[from] = null;
  return next;
}

// The tokens on no slot: the leader first when it is unplaced, then the members in topology order.
export function unplacedTokens(layout: SlotLayout, agentIds: readonly number[]): SlotToken[] {
  const out: SlotToken[] = [];
  if (slotOf(layout, "leader") < 0) out.push("leader");
  for (const id of agentIds) if (slotOf(layout, id) < 0 && !out.includes(id)) out.push(id);
  return out;
}

export type FormationErrorKey = "empty" | "leaderMembers" | "virtualLeader" | "leaderSpacing" | "line" | "polygon" | "ring" | "lemniscate" | "speed" | "leaderIdRange" | "leaderIdUnique";

// Agent ids a leader layout can carry: integers 1 to 255, each once.
export function leaderIdCheck(agentIds: readonly number[]): FormationErrorKey | null {
  if (agentIds.some((id) => !Number.isInteger(id) || id < 1 || id > 255)) return "leaderIdRange";
  if (new Set(agentIds).size !== agentIds.length) return "leaderIdUnique";
  return null;
}

const positive = (value: number) => Number.isFinite(value) && value > 0;

// The first reason the draft cannot be sent, or null. Nothing is sent while there is one.
export function validateDraft(draft: FormationDraft, agentIds: readonly number[]): FormationErrorKey | null {
  const n = agentIds.length;
  if (n === 0) return "empty";
  if (draft.workflow === "leader") {
    const ids = leaderIdCheck(agentIds);
    if (ids) return ids;
    const placed = draft.layout.filter((t): t is number => typeof t === "number");
    const wanted = new Set(agentIds);
    if (placed.length !== wanted.size || new Set(placed).size !== placed.length || placed.some((id) => !wanted.has(id))) return "leaderMembers";
    if (draft.layout.filter((t) => t === "leader").length !== 1) return "virtualLeader";
    if (!positive(draft.leaderSpacing)) return "leaderSpacing";
    return null;
  }
  switch (draft.type) {
    case "staticLine":
      if (!positive(draft.lineSpacing) || !Number.isFinite(draft.lineAngle)) return "line";
      break;
    case "staticPolygon":
    case "dynamicPolygon":
      if (n < 3 || !positive(draft.polygonSide)) return "polygon";
      break;
    case "dynamicRing":
      if (n < 2 || !positive(draft.ringRadius)) return "ring";
      break;
    case "dynamicLemniscate":
      if (!positive(draft.lemniscateX) || !positive(draft.lemniscateY)) return "lemniscate";
      break;
  }
  if (isDynamic(draft.type) && !positive(draft.moveSpeed)) return "speed";
  return null;
}

export const draftFormationType = (draft: FormationDraft): FormationType => (draft.workflow === "leader" ? "leader" : draft.type);

export function buildFormationRequest(vehicleKey: string, draft: FormationDraft): JsonObject {
  const formationType = draftFormationType(draft);
  const request: JsonObject = {
    vehicleKey,
    formationType,
    alignYawWithTrajectory: isDynamic(formationType) && draft.alignYaw,
  };
  switch (formationType) {
    case "staticLine":
      request.spacingM = draft.lineSpacing;
      request.angleDeg = draft.lineAngle;
      break;
    case "staticPolygon":
    case "dynamicPolygon":
      request.sideLengthM = draft.polygonSide;
      break;
    case "dynamicRing":
      request.radiusM = draft.ringRadius;
      break;
    case "dynamicLemniscate":
      request.xScaleM = draft.lemniscateX;
      request.yScaleM = draft.lemniscateY;
      break;
    case "leader":
      request.spacingM = draft.leaderSpacing;
      request.agentSlots = draft.layout.map((t) => (typeof t === "number" ? t : 0));
      request.virtualLeaderSlots = draft.layout.map((t) => t === "leader");
      break;
  }
  if (isDynamic(formationType)) request.moveSpeedMps = draft.moveSpeed * draft.direction;
  return request;
}

export const lifecycleRequest = (vehicleKey: string, formationType: "takeoff" | "land"): JsonObject => ({ vehicleKey, formationType });

// The leader target: a followed odometry topic or a fixed pose in `frameId` (yaw in degrees).
export function leaderTargetRequest(vehicleKey: string, target: LeaderTargetDraft, frameId: string, topic: string): JsonObject {
  if (target.mode === "topic") return { vehicleKey, target: { kind: "odomTopic", sourceStampNs: 0, odomTopic: topic } };
  const half = (target.yaw * Math.PI) / 180 / 2;
  return {
    vehicleKey,
    target: {
      kind: "fixedPose",
      sourceStampNs: 0,
      frameId,
      pose: { xM: target.x, yM: target.y, zM: 0, qx: 0, qy: 0, qz: Math.sin(half), qw: Math.cos(half) },
    },
  };
}

export interface SlotTarget {
  x: number;
  y: number;
  yaw: number;
}

// The members' target offsets from the formation reference, in topology order.
export function previewTargets(draft: FormationDraft, agentIds: readonly number[]): SlotTarget[] {
  const n = agentIds.length;
  const origin = () => ({ x: 0, y: 0, yaw: 0 });
  if (draft.workflow === "leader") {
    const leader = slotOf(draft.layout, "leader");
    const l = leader < 0 ? LEADER_SLOT : leader;
    return agentIds.map((id) => {
      const s = slotOf(draft.layout, id);
      if (s < 0) return origin();
      return { x: ((s % GRID) - (l % GRID)) * draft.leaderSpacing, y: -(Math.floor(s / GRID) - Math.floor(l / GRID)) * draft.leaderSpacing, yaw: 0 };
    });
  }
  return agentIds.map((_, i) => {
    switch (draft.type) {
      case "staticLine": {
        const a = (draft.lineAngle * Math.PI) / 180;
        const k = i - (n - 1) / 2;
        return { x: k * draft.lineSpacing * Math.cos(a), y: k * draft.lineSpacing * Math.sin(a), yaw: a };
      }
      case "staticPolygon":
      case "dynamicPolygon": {
        if (n < 3) return origin();
        const r = draft.polygonSide / (2 * Math.sin(Math.PI / n));
        const theta = Math.PI / 2 + (2 * Math.PI * i) / n;
        return { x: r * Math.cos(theta), y: r * Math.sin(theta), yaw: theta + Math.PI / 2 };
      }
      case "dynamicRing": {
        const theta = Math.PI / 2 + (2 * Math.PI * i) / n;
        return { x: draft.ringRadius * Math.cos(theta), y: draft.ringRadius * Math.sin(theta), yaw: theta + (draft.direction * Math.PI) / 2 };
      }
      case "dynamicLemniscate": {
        const theta = Math.PI / 6 + (2 * Math.PI * i) / n;
        return { x: draft.lemniscateX * Math.sin(theta) * Math.cos(theta), y: draft.lemniscateY * Math.sin(theta), yaw: 0 };
      }
    }
    return origin();
  });
}
