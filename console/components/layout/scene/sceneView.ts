// The scene view model drawn from the store: the live presentations, the focus, the visual
// vehicle, the scene data state and the local pose preview.

import { connectionEvidence } from "../../../platform/runtime/store/connectionEvidence";
import type { MonitorSnapshot, TessnetConnectionSnapshot, TessnetVehicleSnapshot } from "../../../platform/runtime/store/snapshotTypes";
import type { FleetGroup, VehicleCard } from "../../../platform/runtime/store/types";
import { centroid, type Vec3 } from "./sceneRules";

export type SceneDataState = "waitingConnection" | "waitingPose" | "stalePose" | "interrupted" | "disconnected" | "ready";

export function scenePresentations(cards: readonly VehicleCard[], openIds: readonly string[]): VehicleCard[] {
  const open = new Set(openIds);
  return cards.filter((c) => !c.template && open.has(c.id) && c.linkState !== "lost" && c.spatial.hasTrustedPose);
}

export const BLANK_CARD_POSITION: Vec3 = { x: 0, y: 0, z: 0 };

export interface SceneFocus {
  card: VehicleCard | null;
  group: FleetGroup | null;
  members: VehicleCard[];
  point: Vec3;
}

export function sceneFocus(cards: readonly VehicleCard[], selectedId: string, focusKind: string, group: FleetGroup | null): SceneFocus {
  const card = cards.find((c) => c.id === selectedId) ?? cards[0] ?? null;
  if (focusKind === "fleet-group" && group) {
    const members = cards.filter((c) => group.memberIds.includes(c.id));
    if (members.length) return { card, group, members, point: centroid(members.map((m) => m.spatial.position)) };
  }
  return { card, group: null, members: [], point: card ? { ...card.spatial.position } : { ...BLANK_CARD_POSITION } };
}

const connectionOf = (snapshot: MonitorSnapshot | null, vehicle: TessnetVehicleSnapshot | undefined): TessnetConnectionSnapshot | undefined =>
  vehicle ? (snapshot?.connections ?? []).find((c) => c.connectionId === vehicle.descriptor.connectionId) : undefined;

export function allowsRealtime(snapshot: MonitorSnapshot | null, vehicle: TessnetVehicleSnapshot | undefined, nowMs: number): boolean {
  if (!snapshot || !vehicle) return false;
  if (!(snapshot.connections ?? []).length) return snapshot.peerReady === true;
  return connectionEvidence(connectionOf(snapshot, vehicle), nowMs).allowsRealtime;
}

export function visualVehicleKey(snapshot: MonitorSnapshot | null, vehicle: TessnetVehicleSnapshot | undefined, nowMs: number): string | null {
  if (!vehicle || vehicle.descriptor.attached !== true) return null;
  return allowsRealtime(snapshot, vehicle, nowMs) ? vehicle.descriptor.vehicleKey : null;
}

const TRANSITIONAL_EVIDENCE = new Set(["HANDSHAKING", "AUTHENTICATED", "NEGOTIATED", "VERIFYING"]);

export interface DataStateInput {
  snapshot: MonitorSnapshot | null;
  connectedCardIds: readonly string[];
  focusedVehicle: TessnetVehicleSnapshot | undefined;
  hasLivePresentation: boolean;
  nowMs: number;
}

export function sceneDataState(input: DataStateInput): SceneDataState {
  const { snapshot, focusedVehicle, nowMs } = input;
  if (!input.connectedCardIds.length) return "waitingConnection";
  const connections = snapshot?.connections ?? [];
  const connection = connectionOf(snapshot, focusedVehicle);
  if (connection) {
    const evidence = connectionEvidence(connection, nowMs);
    if (evidence.kind === "interrupted" && evidence.retainsScene) return "interrupted";
    if (evidence.kind === "terminal" || evidence.kind === "interrupted") return "disconnected";
  }
  const evidence =
    !!connection ||
    (!connections.length && (snapshot?.peerReady === true || input.connectedCardIds.length > 0)) ||
    connections.some((c) => {
      const kind = connectionEvidence(c, nowMs).kind;
      return kind === "active" || kind === "interrupted" || kind === "terminal" || TRANSITIONAL_EVIDENCE.has(c.state ?? "");
    });
  if (!evidence) return "waitingConnection";
  if (!input.hasLivePresentation) return "waitingPose";
  if (focusedVehicle?.localOdomFresh !== true) return "stalePose";
  return "ready";
}

// ——— Local pose preview ———

export interface LocalPosePreview {
  key: string;
  frameId: string;
  position: Vec3;
  velocity: Vec3;
  orientation: { x: number; y: number; z: number; w: number };
}

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// A vehicle that has only a local pose: attached, valid locally, no scene pose, live, finite.
export function localPosePreview(snapshot: MonitorSnapshot | null, vehicle: TessnetVehicleSnapshot | undefined, nowMs: number): LocalPosePreview | null {
  if (!vehicle || vehicle.descriptor.attached !== true) return null;
  const localization = vehicle.localization;
  if (!localization) return null;
  const pose = localization.localPose;
  if (!pose || typeof pose.frameId !== "string" || !pose.frameId.trim()) return null;
  const valid = typeof localization.localValid === "boolean" ? localization.localValid : localization.valid === true;
  if (!valid || localization.scenePose) return null;
  if (!allowsRealtime(snapshot, vehicle, nowMs)) return null;
  const o = pose.orientation ?? null;
  const values = [pose.xM, pose.yM, pose.zM, pose.vxMps ?? 0, pose.vyMps ?? 0, pose.vzMps ?? 0, o?.x, o?.y, o?.z, o?.w];
  if (!values.every(isNum)) return null;
  const q = { x: o!.x as number, y: o!.y as number, z: o!.z as number, w: o!.w as number };
  if (!(Math.hypot(q.x, q.y, q.z, q.w) >= 1e-4)) return null;
  const connection = connectionOf(snapshot, vehicle);
  const key = JSON.stringify([
    vehicle.descriptor.vehicleKey,
    vehicle.descriptor.connectionId,
    connection?.sessionId ?? null,
    pose.frameId,
    localization.localizationEpoch ?? null,
    localization.referenceRevision ?? null,
  ]);
  return {
    key,
    frameId: pose.frameId,
    position: { x: pose.xM as number, y: pose.yM as number, z: pose.zM as number },
    velocity: { x: (pose.vxMps ?? 0) as number, y: (pose.vyMps ?? 0) as number, z: (pose.vzMps ?? 0) as number },
    orientation: q,
  };
}

// The card the preview draws: the selected card at the local pose, trusted and valid.
export function previewCard(card: VehicleCard, preview: LocalPosePreview): VehicleCard {
  return {
    ...card,
    telemetry: { ...card.telemetry, altitude: preview.position.z },
    spatial: {
      ...card.spatial,
      position: { ...preview.position },
      target: { ...preview.position },
      velocity: { ...preview.velocity },
      orientation: { ...preview.orientation },
      hasTrustedPose: true,
      localizationValid: true,
      localizationEpoch: preview.key,
    },
  };
}
