// Snapshot intake: a monitor snapshot folded into the store. The order of the steps matters:
// retirement before the merge, the merge before the derived state.

import type { JsonObject, TessnetMonitorConfig } from "../../bridge/records";
import { buildCards, followTemplateIds, managedFleetGroups, projectCard, vehicleLinkState } from "./cards";
import { connectionEvidence } from "./connectionEvidence";
import { mergeLocalization, type LocalizationCache } from "./localizationCache";
import type { MonitorSnapshot, TessnetConnectionSnapshot, TessnetVehicleSnapshot, TopicListView } from "./snapshotTypes";
import type { IntakeOptions, ShellData, VehicleCard } from "./types";
import { mergeVehicle, projectSelection, withOdometry, type ProjectionContext } from "./vehicleBlocks";
import { intakeLiveVisualSamples } from "./visualRegistry";

type Loose = Record<string, unknown>;
const isObject = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const nonEmptyText = (value: unknown): value is string => typeof value === "string" && value !== "";

export function invalidEntriesText(count: number): string {
  return `Ignored ${count} invalid TessNet vehicle snapshot entr${count === 1 ? "y" : "ies"}`;
}

function validVehicle(value: unknown): value is TessnetVehicleSnapshot {
  if (!isObject(value) || !isObject(value.descriptor)) return false;
  const d = value.descriptor;
  return nonEmptyText(d.vehicleKey) && nonEmptyText(d.connectionId) && typeof d.entityUid === "string";
}

// Step 1: only well-formed vehicle entries pass; the count of the others lands in lastError.
export function sanitiseSnapshot(raw: unknown): MonitorSnapshot {
  const snapshot: Loose = isObject(raw) ? { ...raw } : {};
  const listed = Array.isArray(snapshot.vehicles);
  const vehicles = listed ? (snapshot.vehicles as unknown[]).filter(validVehicle) : [];
  const dropped = listed ? (snapshot.vehicles as unknown[]).length - vehicles.length : 0;
  const bad = listed ? dropped : snapshot.vehicles !== undefined && snapshot.vehicles !== null ? 1 : 0;
  snapshot.vehicles = vehicles;
  if (!Array.isArray(snapshot.connections)) snapshot.connections = [];
  else snapshot.connections = (snapshot.connections as unknown[]).filter((c): c is TessnetConnectionSnapshot => isObject(c) && nonEmptyText(c.connectionId));
  if (bad > 0 && !snapshot.lastError) snapshot.lastError = invalidEntriesText(bad);
  return snapshot as MonitorSnapshot;
}

function sameTopicList(a: TopicListView | null | undefined, b: TopicListView | null | undefined): boolean {
  if (!a || !b) return a === b;
  if (a.success !== b.success || a.message !== b.message || String(a.revision) !== String(b.revision) || String(a.correlationId) !== String(b.correlationId)) return false;
  const ta = a.topics ?? [];
  const tb = b.topics ?? [];
  if (ta.length !== tb.length) return false;
  return ta.every((t, i) => {
    const u = tb[i];
    return (
      t.name === u.name &&
      t.typeName === u.typeName &&
      t.publisherCount === u.publisherCount &&
      JSON.stringify(t.publisherNodes ?? null) === JSON.stringify(u.publisherNodes ?? null) &&
      t.visualRole === u.visualRole &&
      t.ownerEntityUid === u.ownerEntityUid
    );
  });
}

const SUBSCRIPTION_FIELDS = ["success", "subscribed", "pending", "maxRateHz", "maxPayloadBytes", "message", "topicName", "typeName", "correlationId"];
function sameSubscriptions(a: JsonObject[] | null | undefined, b: JsonObject[] | null | undefined): boolean {
  if (!Array.isArray(a) || !Array.isArray(b)) return a === b;
  if (a.length !== b.length) return false;
  return a.every((entry, i) => SUBSCRIPTION_FIELDS.every((field) => entry[field] === b[i][field]));
}

function configDiffers(snapshotConfig: JsonObject, config: TessnetMonitorConfig): boolean {
  return Object.keys(snapshotConfig).some((key) => key !== "sharedSecret" && JSON.stringify(snapshotConfig[key]) !== JSON.stringify(config[key]));
}

export interface IntakeResult {
  patch: Partial<ShellData>;
  merged: MonitorSnapshot;
}

export function intakeSnapshot(state: ShellData, raw: MonitorSnapshot, busy: boolean, options: IntakeOptions, nowMs: number, localizations: LocalizationCache): IntakeResult {
  const monitor = state.tessnetMonitor;
  const previous = monitor.snapshot;
  let snapshot = sanitiseSnapshot(raw);
  const connections0 = snapshot.connections ?? [];
  const sessionOf = new Map(connections0.map((c) => [c.connectionId, c.sessionId ?? 0]));

  // Step 2: localizations that arrived before their vehicle.
  let vehicles = (snapshot.vehicles ?? []).map((vehicle) => {
    const d = vehicle.descriptor;
    if (!sessionOf.has(d.connectionId)) return vehicle;
    const cached = localizations.take(d.connectionId, sessionOf.get(d.connectionId) ?? 0, d.vehicleKey);
    if (!cached) return vehicle;
    const localization = mergeLocalization(vehicle.localization, cached) ?? null;
    if (localization === vehicle.localization) return vehicle;
    const live = connections0.find((c) => c.connectionId === d.connectionId)?.state === "ACTIVE";
    return withOdometry({ ...vehicle, localization }, live);
  });
  localizations.dropOtherSessions(sessionOf);

  // Step 3: retired connections vanish with their vehicles.
  const retired = monitor.retiredConnections;
  let connections = connections0.filter((c) => !retired.has(c.connectionId));
  if (connections.length !== connections0.length) {
    const selectedKey = snapshot.selectedVehicleKey;
    const selectedGone = Boolean(selectedKey) && vehicles.some((v) => v.descriptor.vehicleKey === selectedKey && retired.has(v.descriptor.connectionId));
    vehicles = vehicles.filter((v) => !retired.has(v.descriptor.connectionId));
    const patch: Loose = {};
    if (selectedGone) {
      Object.assign(patch, { selectedVehicleKey: null, vehicleTelemetry: null, localOdom: null, hostSystem: null, visualSamples: [], canSendCommands: false, peerReady: connections.length > 0 });
    }
    const authorityKey = snapshot.activeAuthorityVehicleKey;
    if (authorityKey && !vehicles.some((v) => v.descriptor.vehicleKey === authorityKey)) patch.activeAuthorityVehicleKey = null;
    snapshot = { ...snapshot, ...patch };
  }

  // Step 4: vehicles the operator closed stay detached until attached again.
  const retiredKeys = monitor.retiredVehicleKeys;
  if (retiredKeys.size) {
    vehicles = vehicles.map((v) => (retiredKeys.has(v.descriptor.vehicleKey) && v.descriptor.attached === true ? { ...v, descriptor: { ...v.descriptor, attached: false } } : v));
    connections = connections.map((c) => {
      const keys = c.attachedVehicleKeys;
      if (!Array.isArray(keys) || !keys.some((k) => retiredKeys.has(k))) return c;
      return { ...c, attachedVehicleKeys: keys.filter((k) => !retiredKeys.has(k)) };
    });
  }

  // Step 5: merge with the previous snapshot on the same connection and session.
  const previousVehicles = new Map((previous?.vehicles ?? []).map((v) => [v.descriptor.vehicleKey, v]));
  const previousConnections = new Map((previous?.connections ?? []).map((c) => [c.connectionId, c]));
  vehicles = vehicles.map((vehicle) => {
    const before = previousVehicles.get(vehicle.descriptor.vehicleKey);
    if (!before || before.descriptor.connectionId !== vehicle.descriptor.connectionId || vehicle.descriptor.attached === false) return vehicle;
    const oldConnection = previousConnections.get(vehicle.descriptor.connectionId);
    const newConnection = connections.find((c) => c.connectionId === vehicle.descriptor.connectionId);
    if ((oldConnection?.sessionId ?? null) !== (newConnection?.sessionId ?? null)) return vehicle;
    return mergeVehicle(before, vehicle);
  });

  // Step 6: odometry from each localization.
  const connectionState = new Map(connections.map((c) => [c.connectionId, c.state]));
  vehicles = vehicles.map((v) => withOdometry(v, connections.length ? connectionState.get(v.descriptor.connectionId) === "ACTIVE" : snapshot.peerReady === true));

  // Step 7: a momentarily empty vehicle list does not wipe the directory of a live session.
  if (options.preserveVehicleDirectory !== false && !vehicles.length && (previous?.vehicles ?? []).length) {
    const kept = connections.some((c) => {
      const before = previousConnections.get(c.connectionId);
      return before && before.sessionId === c.sessionId && connectionEvidence(before, nowMs).retainsScene && connectionEvidence(c, nowMs).retainsScene;
    });
    if (kept) {
      vehicles = previous?.vehicles ?? [];
      if (!snapshot.selectedVehicleKey && previous?.selectedVehicleKey) snapshot = { ...snapshot, selectedVehicleKey: previous.selectedVehicleKey };
    }
  }

  // Step 8: unchanged topic and subscription lists keep their identity.
  connections = connections.map((c) => {
    const before = previousConnections.get(c.connectionId);
    if (!before) return c;
    const topicList = sameTopicList(before.topicList, c.topicList) ? before.topicList : c.topicList;
    const topicSubscriptions = sameSubscriptions(before.topicSubscriptions, c.topicSubscriptions) ? before.topicSubscriptions : c.topicSubscriptions;
    return topicList === c.topicList && topicSubscriptions === c.topicSubscriptions ? c : { ...c, topicList, topicSubscriptions };
  });

  snapshot = { ...snapshot, connections, vehicles };
  const connectionsById: Record<string, TessnetConnectionSnapshot> = Object.fromEntries(connections.map((c) => [c.connectionId, c]));
  const vehiclesById: Record<string, TessnetVehicleSnapshot> = Object.fromEntries(vehicles.map((v) => [v.descriptor.vehicleKey, v]));
  return { ...derive(state, snapshot, connectionsById, vehiclesById, busy, nowMs) };
}

// Step 9: everything the screens read that follows from the merged snapshot.
function derive(
  state: ShellData,
  snapshot: MonitorSnapshot,
  connectionsById: Record<string, TessnetConnectionSnapshot>,
  vehiclesById: Record<string, TessnetVehicleSnapshot>,
  busy: boolean,
  nowMs: number,
): IntakeResult {
  const monitor = state.tessnetMonitor;
  const vehicles = snapshot.vehicles ?? [];
  const peerReady = snapshot.peerReady === true;
  const context: ProjectionContext = { vehiclesById, connectionsById, nowMs };

  // The operator's unsent edits stand while nothing is connected or chosen.
  const snapshotConfig = isObject(snapshot.config) ? (snapshot.config as JsonObject) : null;
  const deviceSelected = (snapshot.discoveredDevices ?? []).some((d) => d.selected === true);
  let config = monitor.config;
  if (snapshotConfig && (peerReady || deviceSelected || !configDiffers(snapshotConfig, monitor.config))) {
    const { sharedSecret: _ignored, ...publicConfig } = snapshotConfig;
    config = { ...monitor.config, ...(publicConfig as Partial<TessnetMonitorConfig>) };
  }

  const liveVehicle = (v: TessnetVehicleSnapshot) => v.descriptor.attached === true && v.descriptor.availability !== "offline";
  const retainsScene = (v: TessnetVehicleSnapshot) =>
    Object.keys(connectionsById).length ? connectionEvidence(connectionsById[v.descriptor.connectionId], nowMs).retainsScene : peerReady;

  // Restoring the operator's cards once the first usable snapshot arrives.
  let connectedDroneIds = state.connectedDroneIds;
  let restorePending = monitor.restoreAttachedSessionPending;
  if (restorePending && peerReady && vehicles.length && !state.connectionSession && !connectedDroneIds.length) {
    connectedDroneIds = vehicles.filter(liveVehicle).map((v) => v.descriptor.vehicleKey);
  }
  restorePending = restorePending && (!peerReady || !vehicles.length);

  const scenario = state.developerScenario;
  connectedDroneIds = connectedDroneIds.filter((id) => !monitor.retiredVehicleKeys.has(id));
  if (!vehicles.length && !scenario) connectedDroneIds = [];
  if (connectedDroneIds.length === state.connectedDroneIds.length && connectedDroneIds.every((id, i) => id === state.connectedDroneIds[i])) connectedDroneIds = state.connectedDroneIds;
  const open = new Set(connectedDroneIds);
  const cardVehicles = vehicles.filter((v) => open.has(v.descriptor.vehicleKey));
  const attachedOpen = (key: string | null | undefined) => Boolean(key) && cardVehicles.some((v) => v.descriptor.vehicleKey === key && v.descriptor.attached === true);

  // Selection.
  let selectedKey: string | null = null;
  if (vehicles.length) {
    if (attachedOpen(snapshot.selectedVehicleKey)) selectedKey = snapshot.selectedVehicleKey ?? null;
    // The console's own pick (start-up's, a closed card's successor, a click the station has
    // not answered yet) stands before the one the last snapshot held: the station hears of it
    // after this intake (the store's `offerTessnetSelection`).
    else if (attachedOpen(state.selectedDroneId)) selectedKey = state.selectedDroneId;
    else if (attachedOpen(monitor.snapshot?.selectedVehicleKey)) selectedKey = monitor.snapshot?.selectedVehicleKey ?? null;
    else {
      const usable = cardVehicles.filter((v) => v.descriptor.attached === true);
      if (usable.length === 1 && liveVehicle(usable[0]) && retainsScene(usable[0])) selectedKey = usable[0].descriptor.vehicleKey;
    }
  }
  const projected = projectSelection({ ...snapshot, selectedVehicleKey: selectedKey }, context);

  // Cards.
  const project = !scenario || scenario === "single-uav-demo";
  let fleet: VehicleCard[] = state.fleet;
  let readinessGate = state.readinessGate;
  if (cardVehicles.length) {
    const takeovers = new Map<string, string>();
    fleet = buildCards(state.fleet, cardVehicles, { snapshot: projected, connectionsById, entityLabels: state.entityLabels, nowMs, project }, takeovers);
    const keys = new Set(Object.keys(vehiclesById));
    const follow = (ids: string[]) => followTemplateIds(ids, state.fleet, takeovers, keys);
    connectedDroneIds = follow(connectedDroneIds);
    if (readinessGate && follow(readinessGate.subjects) !== readinessGate.subjects) {
      const subjects = follow(readinessGate.subjects);
      readinessGate = { ...readinessGate, subjects, subjectIds: [...subjects] };
    }
  } else if (!vehicles.length) {
    if (!scenario) fleet = [];
  } else {
    const selectedCard = state.fleet.find((c) => c.id === state.selectedDroneId) ?? state.fleet[0];
    const vehicle = selectedKey ? vehiclesById[selectedKey] : vehicles[0];
    if (selectedCard && vehicle) {
      let card: VehicleCard = { ...selectedCard, linkState: vehicleLinkState(vehicle, projected, connectionsById, nowMs) };
      if (project) card = projectCard(card, vehicle, connectionsById[vehicle.descriptor.connectionId]?.sessionId);
      if (card.title === "手动输入") {
        const connection = connectionsById[vehicle.descriptor.connectionId];
        const ugv = String(connection?.remoteAgentType ?? "").toLowerCase().includes("ugv");
        card.title = connection?.peerId || `${ugv ? "UGV" : "UAV"}-${String(connection?.remoteAgentId ?? 0).padStart(2, "0")}`;
      }
      fleet = state.fleet.map((c) => (c === selectedCard ? card : c));
    }
  }

  const fleetGroups = managedFleetGroups(cardVehicles, connectionsById, nowMs);
  const selectedDroneId = selectedKey ?? "";
  const patch: Partial<ShellData> = { fleet, fleetGroups, connectedDroneIds, selectedDroneId };
  if (readinessGate !== state.readinessGate) patch.readinessGate = readinessGate;

  // Workspace, focus and carried-over selections.
  if (state.activeWorkspace === "fleet" && (!vehicles.length || !fleetGroups.length)) {
    patch.activeWorkspace = "operations";
    patch.focusKind = "drone";
    patch.focusId = selectedDroneId;
  } else if (state.focusKind === "drone" && state.focusId !== selectedDroneId && !fleet.some((c) => c.id === state.focusId)) {
    patch.focusId = selectedDroneId;
  } else if (state.focusKind === "fleet-group" && !fleetGroups.some((g) => g.id === state.focusId)) {
    patch.focusKind = "drone";
    patch.focusId = selectedDroneId;
  }
  if (state.selectedFleetGroupId && !fleetGroups.some((g) => g.id === state.selectedFleetGroupId)) patch.selectedFleetGroupId = fleetGroups[0]?.id ?? "";
  const attachedOpenKeys = new Set(cardVehicles.filter((v) => v.descriptor.attached === true).map((v) => v.descriptor.vehicleKey));
  const alerts = state.inlineAlerts.filter((a) => !a.vehicleKey || attachedOpenKeys.has(a.vehicleKey));
  if (alerts.length !== state.inlineAlerts.length) patch.inlineAlerts = alerts;
  const anyLive = cardVehicles.some((v) => liveVehicle(v) && retainsScene(v));
  if (!anyLive) {
    if (state.activeSceneSelection.kind !== "none") patch.activeSceneSelection = { kind: "none", id: null, title: null, position: null, detail: null };
    if (state.sceneCameraState.followTargetId !== null) patch.sceneCameraState = { ...state.sceneCameraState, followTargetId: null };
  }
  const selectedCard = fleet.find((c) => c.id === selectedDroneId);
  if (!selectedCard) {
    if (state.selectedVideoChannelId !== "") patch.selectedVideoChannelId = "";
  } else if (!selectedCard.videoChannels.some((ch) => ch.id === state.selectedVideoChannelId)) {
    patch.selectedVideoChannelId = selectedCard.videoChannels[0]?.id ?? "";
  }
  if (selectedDroneId && state.missionProgress.activeDroneId !== selectedDroneId && !fleet.some((c) => c.id === state.missionProgress.activeDroneId)) {
    patch.missionProgress = { ...state.missionProgress, activeDroneId: selectedDroneId };
  }

  const notifications = state.viewportNotifications.filter((n) => {
    if (n.source === "readiness" && !attachedOpenKeys.size) return false;
    return !n.vehicleKey || attachedOpenKeys.has(n.vehicleKey);
  });
  if (notifications.length !== state.viewportNotifications.length) patch.viewportNotifications = notifications;

  patch.liveVisualSamples = intakeLiveVisualSamples(state.liveVisualSamples, monitor.snapshot, projected, connectionsById, nowMs);
  patch.tessnetMonitor = {
    ...monitor,
    config,
    snapshot: projected,
    restoreAttachedSessionPending: restorePending,
    connectionsById,
    vehiclesById,
    busy,
    error: null,
  };
  return { patch, merged: projected };
}
