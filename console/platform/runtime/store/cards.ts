// Vehicle cards drawn from the snapshot, and the managed fleet groups.

import { cardLinkState, connectionEvidence } from "./connectionEvidence";
import { TEMPLATE_CARDS, zeroedCard } from "./initialState";
import type { MonitorSnapshot, PoseView, TessnetConnectionSnapshot, TessnetVehicleSnapshot } from "./snapshotTypes";
import type { FleetGroup, Quaternion, VehicleCard } from "./types";
import { t } from "../texts";

type Loose = Record<string, unknown>;
const num = (value: unknown, fallback = 0): number => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const DEG = 180 / Math.PI;

export function attitudeDegrees(orientation: PoseView["orientation"]): { roll: number; pitch: number; yaw: number } {
  if (!orientation) return { roll: 0, pitch: 0, yaw: 0 };
  let x = num(orientation.x);
  let y = num(orientation.y);
  let z = num(orientation.z);
  let w = num(orientation.w, 1);
  const norm = Math.hypot(x, y, z, w);
  if (!Number.isFinite(norm) || norm < 0.0001) return { roll: 0, pitch: 0, yaw: 0 };
  x /= norm;
  y /= norm;
  z /= norm;
  w /= norm;
  const roll = Math.atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
  const pitch = Math.asin(Math.min(1, Math.max(-1, 2 * (w * y - z * x))));
  const yaw = Math.atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
  return { roll: roll * DEG, pitch: pitch * DEG, yaw: yaw * DEG };
}

function batteryPercent(vehicle: TessnetVehicleSnapshot): number | null {
  const v = vehicle as Loose;
  const kind = vehicle.descriptor.vehicleKind;
  const block = kind === "ugv" ? "ugvControlState" : kind === "uav" ? "flightControlState" : "telemetry";
  const value = v[block] as Loose | null | undefined;
  if (!value || v[`${block}Fresh`] === false) return null;
  const percent = value.batteryPercent;
  return typeof percent === "number" && Number.isFinite(percent) && percent >= 0 && percent <= 100 ? percent : null;
}

// A card drawn from the vehicle's projection.
export function projectCard(card: VehicleCard, vehicle: TessnetVehicleSnapshot, sessionId: unknown): VehicleCard {
  const localization = vehicle.localization ?? null;
  const pose = vehicle.localOdom ?? localization?.scenePose ?? null;
  const telemetry = (vehicle.telemetry ?? null) as Loose | null;
  const attitude = attitudeDegrees(pose?.orientation ?? null);
  const position = pose ? { x: num(pose.xM), y: num(pose.yM), z: num(pose.zM) } : { x: 0, y: 0, z: 0 };
  const velocity = pose ? { x: num(pose.vxMps), y: num(pose.vyMps), z: num(pose.vzMps) } : { x: 0, y: 0, z: 0 };
  const o = pose?.orientation;
  const orientation: Quaternion = o ? { x: num(o.x), y: num(o.y), z: num(o.z), w: num(o.w, 1) } : { x: 0, y: 0, z: 0, w: 1 };
  const target =
    telemetry && telemetry.targetValid === true
      ? { x: num(telemetry.targetXM), y: num(telemetry.targetYM), z: num(telemetry.targetZM) }
      : { ...position };
  return {
    ...card,
    hardwareId: vehicle.descriptor.hardwareId ?? card.hardwareId,
    telemetry: { ...card.telemetry, ...attitude, altitude: pose ? num(pose.zM) : card.telemetry.altitude, battery: batteryPercent(vehicle) },
    spatial: {
      position,
      velocity,
      orientation,
      target,
      hasTrustedPose: pose !== null,
      localizationValid: localization?.valid === true && vehicle.localOdomFresh === true,
      localizationEpoch: JSON.stringify([sessionId ?? null, localization?.localizationEpoch ?? null, localization?.sceneFrameId ?? null, localization?.referenceRevision ?? null]),
    },
    mappingState: String((vehicle.mappingState as Loose | null | undefined)?.status ?? card.mappingState),
  };
}

export function cardTitle(vehicle: TessnetVehicleSnapshot, entityLabels: Record<string, string>): string {
  const d = vehicle.descriptor;
  const label = entityLabels[d.vehicleKey];
  if (label) return label;
  if (d.displayName) return d.displayName;
  if (d.agentType) return `${d.agentType.toUpperCase()}-${d.agentId ?? ""}`;
  return d.entityUid;
}

export function vehicleLinkState(vehicle: TessnetVehicleSnapshot, snapshot: MonitorSnapshot, connectionsById: Record<string, TessnetConnectionSnapshot>, nowMs: number): VehicleCard["linkState"] {
  if (vehicle.descriptor.attached === false) return "lost";
  if (!(snapshot.connections ?? []).length) return snapshot.peerReady ? "connected" : "lost";
  return cardLinkState(connectionEvidence(connectionsById[vehicle.descriptor.connectionId], nowMs));
}

export interface CardBuildContext {
  snapshot: MonitorSnapshot;
  connectionsById: Record<string, TessnetConnectionSnapshot>;
  entityLabels: Record<string, string>;
  nowMs: number;
  project: boolean;
}

// One card per attached vehicle of the card view, in snapshot order. A template card that a
// vehicle takes over (by its title) is noted in `takeovers`, its id to the vehicle key.
export function buildCards(existing: VehicleCard[], vehicles: TessnetVehicleSnapshot[], context: CardBuildContext, takeovers?: Map<string, string>): VehicleCard[] {
  const used = new Set<string>();
  const cards: VehicleCard[] = [];
  vehicles.forEach((vehicle, index) => {
    if (vehicle.descriptor.attached !== true) return;
    const key = vehicle.descriptor.vehicleKey;
    const title = cardTitle(vehicle, context.entityLabels);
    let card = existing.find((c) => c.id === key);
    if (card) used.add(card.id);
    else {
      const foreign = existing.find((c) => !used.has(c.id) && c.title === title && !vehicles.some((v) => v.descriptor.vehicleKey === c.id));
      if (foreign) {
        used.add(foreign.id);
        if (foreign.template) takeovers?.set(foreign.id, key);
      }
      const base = foreign ?? TEMPLATE_CARDS[index % TEMPLATE_CARDS.length];
      const hasMotion = Boolean(vehicle.localOdom || vehicle.localization?.scenePose || vehicle.telemetry);
      card = hasMotion ? { ...base } : zeroedCard(base);
    }
    const kind = vehicle.descriptor.vehicleKind === "ugv" ? "UGV" : "UAV";
    let next: VehicleCard = {
      ...card,
      id: key,
      title,
      kind,
      navGroup: kind === "UGV" ? "ugv" : "uav",
      template: false,
      linkState: vehicleLinkState(vehicle, context.snapshot, context.connectionsById, context.nowMs),
      videoChannels: card.id === key ? card.videoChannels : [{ id: `${key}:main`, title: "main" }],
    };
    if (context.project) next = projectCard(next, vehicle, context.connectionsById[vehicle.descriptor.connectionId]?.sessionId);
    cards.push(next);
  });
  return cards;
}

// Template cards stand in for candidates; once vehicles have cards, a template's id gives way
// to the vehicle that took its card over, or leaves when none did. Unchanged lists keep their
// identity.
export function followTemplateIds(ids: string[], previousFleet: VehicleCard[], takeovers: Map<string, string>, vehicleKeys: Set<string>): string[] {
  const templateIds = new Set(previousFleet.filter((c) => c.template && !vehicleKeys.has(c.id)).map((c) => c.id));
  const next = [...new Set(ids.flatMap((id) => (templateIds.has(id) ? (takeovers.has(id) ? [takeovers.get(id)!] : []) : [id])))];
  return next.length === ids.length && next.every((id, i) => id === ids[i]) ? ids : next;
}

export interface TemplateSubject {
  title: string;
  kind: "UAV" | "UGV";
}

// Cards for chosen candidates that have no vehicle yet: the built-in template at the
// candidate's position, keyed and titled by the candidate's title, until the real vehicle
// attaches and takes the card over. A card already held under that id is kept.
export function templateCards(existing: VehicleCard[], subjects: TemplateSubject[]): VehicleCard[] {
  return subjects.map((subject, index) => {
    const held = existing.find((c) => c.id === subject.title);
    if (held) return held;
    const base = zeroedCard(TEMPLATE_CARDS[index % TEMPLATE_CARDS.length]);
    return {
      ...base,
      id: subject.title,
      title: subject.title,
      kind: subject.kind,
      navGroup: subject.kind === "UGV" ? "ugv" : "uav",
      videoChannels: [{ id: `${subject.title}:main`, title: "main" }],
      template: true,
    };
  });
}

const byAgentThenKey = (a: TessnetVehicleSnapshot, b: TessnetVehicleSnapshot) =>
  num(a.descriptor.agentId) - num(b.descriptor.agentId) || a.descriptor.vehicleKey.localeCompare(b.descriptor.vehicleKey);

export function managedFleetGroups(openVehicles: TessnetVehicleSnapshot[], connectionsById: Record<string, TessnetConnectionSnapshot>, nowMs: number): FleetGroup[] {
  const groups = new Map<string, { connectionId: string; kind: string; all: TessnetVehicleSnapshot[] }>();
  for (const vehicle of openVehicles) {
    const d = vehicle.descriptor;
    if (d.swarmMode !== true || (d.vehicleKind !== "uav" && d.vehicleKind !== "ugv")) continue;
    const id = `${d.connectionId}:${d.vehicleKind}`;
    const group = groups.get(id) ?? { connectionId: d.connectionId, kind: d.vehicleKind, all: [] };
    group.all.push(vehicle);
    groups.set(id, group);
  }
  const out: FleetGroup[] = [];
  for (const [id, group] of [...groups].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
    const connection = connectionsById[group.connectionId];
    const retains = connectionEvidence(connection, nowMs).retainsScene;
    const members = group.all.filter((v) => v.descriptor.attached === true && retains).sort(byAgentThenKey);
    if (!members.length) continue;
    out.push({
      id: `managed-fleet:${id}`,
      title: t("shell.fleetWorkspace.groupTitle", { kind: group.kind.toUpperCase(), address: connection?.remoteIp || group.connectionId }),
      connectionId: group.connectionId,
      vehicleKind: group.kind,
      status: "ready",
      formation: "leader",
      commandAck: "idle",
      memberIds: members.map((v) => v.descriptor.vehicleKey),
      topologyMemberIds: [...group.all].sort(byAgentThenKey).map((v) => v.descriptor.vehicleKey),
    });
  }
  return out;
}
