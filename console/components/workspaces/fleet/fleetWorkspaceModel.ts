// The Fleet Control workspace's model: the group, its preferences and drafts, the followed
// leader topic, the virtual leader the scene marks, the requests to the entry member and the
// slot gestures, which the workspace draws.

import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { JsonObject } from "../../../platform/bridge/records";
import { shellStore, useShellStore } from "../../../platform/runtime/store/shellStore";
import { fleetOpsStore, freshPreferences, useFleetOps } from "../../../platform/runtime/store/fleetOps";
import { useTexts } from "../../../platform/runtime/texts";
import { buildFormationRequest, draftFormationType, leaderTargetRequest, lifecycleRequest, previewTargets, unplacedTokens, validateDraft, type FormationDraft, type LeaderTargetDraft, type FormationType, type SlotToken } from "../../../platform/runtime/fleet/formation";
import {
  fleetView,
  freezeBlocker,
  incompleteFeedback,
  leaderFrame,
  leaderTargetBlocker,
  livePose,
  memberErrors,
  resultFeedback,
  submitBlocker,
  thrownFeedback,
  topologyKey,
  TYPE_KEYS,
  type Blocker,
  type Feedback,
  type FeedbackText,
} from "./fleetGroup";
import { clickTarget, drop, moveGesture, startGesture, type DropTarget, type PointerGesture } from "./slotGrid";
import { hasUsableSubscription, owesUnsubscribe, readLeaderTopic, subscriptionRequest, topicOwner, attachUnconfirmedText, type LeaderRead } from "./leaderTopic";
import { topicHolds } from "../../../platform/runtime/topicHolds";
import { attachTessnetEntity } from "../../../platform/runtime/store/connectionsOps";
import type { TessnetConnectionSnapshot, TessnetVehicleSnapshot } from "../../../platform/runtime/store/snapshotTypes";

const F = "shell.fleetWorkspace.formation";

type Running = "submit" | "leaderTarget" | "freeze" | "takeoff" | "land" | null;

function dropTargetAt(x: number, y: number): DropTarget {
  const element = document.elementFromPoint(x, y)?.closest("[data-drop]");
  if (!element) return null;
  const slot = element.getAttribute("data-slot");
  if (slot !== null) return { kind: "slot", slot: Number(slot) };
  return element.getAttribute("data-drop") === "palette" ? { kind: "palette" } : null;
}

export const numberOf = (value: string) => (value.trim() === "" ? Number.NaN : Number(value));
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The entry member's odometry topics, by name then stream uid.
function odometryTopics(connection: TessnetConnectionSnapshot | undefined): { name: string; streamUid: string }[] {
  return ((connection?.topicList?.topics ?? []) as JsonObject[])
    .filter((topic) => topic.typeName === "nav_msgs/Odometry" && typeof topic.name === "string")
    .map((topic) => ({ name: String(topic.name), streamUid: String(topic.streamUid ?? "") }))
    .sort((a, b) => a.name.localeCompare(b.name) || a.streamUid.localeCompare(b.streamUid));
}

// While `active`: the topic's owner is attached (once per vehicle at a time), the topic is
// subscribed unless a usable subscription exists (one made here is removed when following
// stops), and the leader position is read from its newest sample.
function useLeaderFollow(connection: TessnetConnectionSnapshot | undefined, vehicles: Record<string, TessnetVehicleSnapshot>, topic: string, active: boolean): LeaderRead {
  const [error, setError] = useState<string | null>(null);
  const attaching = useRef(new Set<string>());
  const connectionId = connection?.connectionId ?? "";
  const on = active && connectionId !== "" && topic !== "";
  const owner = on && connection ? topicOwner(connection, vehicles, topic) : ({ kind: "none" } as const);
  const detachedKey = owner.kind === "detached" ? owner.vehicleKey : "";
  useEffect(() => setError(null), [on, connectionId, topic]);
  useEffect(() => {
    if (owner.kind !== "detached" || attaching.current.has(owner.vehicleKey)) return;
    const { vehicleKey, name } = owner;
    attaching.current.add(vehicleKey);
    attachTessnetEntity(vehicleKey)
      .then(
        () => {
          if (shellStore.getState().tessnetMonitor.vehiclesById[vehicleKey]?.descriptor.attached !== true) setError(attachUnconfirmedText(name));
        },
        (caught: unknown) => setError(messageOf(caught)),
      )
      .finally(() => attaching.current.delete(vehicleKey));
  }, [detachedKey]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!on) return;
    const current = shellStore.getState().tessnetMonitor.connectionsById[connectionId];
    if (current && hasUsableSubscription(current, topic)) return;
    let made = false;
    let stopped = false;
    const unsubscribe = () => {
      if (!owesUnsubscribe(true, topicHolds, connectionId, topic)) return;
      void getDesktopBridge().requestTessnetTopicSubscription(subscriptionRequest(connectionId, topic, false)).catch(() => undefined);
    };
    getDesktopBridge()
      .requestTessnetTopicSubscription(subscriptionRequest(connectionId, topic, true))
      .then(
        () => {
          made = true;
          if (stopped) unsubscribe();
        },
        (caught: unknown) => {
          if (!stopped) setError(messageOf(caught));
        },
      );
    return () => {
      stopped = true;
      if (made) unsubscribe();
    };
  }, [on, connectionId, topic]);
  if (!on || !connection) return { kind: "waiting" };
  if (owner.kind === "missing") return { kind: "error", message: owner.message };
  if (error) return { kind: "error", message: error };
  return readLeaderTopic(connection, topic);
}


export function useFleetWorkspace() {
  const { t } = useTexts();
  const f = (key: string, values?: Record<string, string | number>) => t(`${F}.${key}`, values);
  const groups = useShellStore((s) => s.fleetGroups);
  const selectedGroupId = useShellStore((s) => s.selectedFleetGroupId);
  const selectFleetGroup = useShellStore((s) => s.selectFleetGroup);
  const vehiclesById = useShellStore((s) => s.tessnetMonitor.vehiclesById);
  const connectionsById = useShellStore((s) => s.tessnetMonitor.connectionsById);
  const selectedVehicleKey = useShellStore((s) => s.selectedDroneId);
  const theme = useShellStore((s) => s.resolvedTheme);
  const viewCubeVisible = useShellStore((s) => s.viewCubeVisible);
  const hasSnapshot = useShellStore((s) => s.tessnetMonitor.snapshot !== null);
  const preferences = useFleetOps((s) => s.preferences);
  const [feedback, setFeedback] = useState<Feedback | null>(null);
  const [running, setRunning] = useState<Running>(null);
  const [confirming, setConfirming] = useState<"takeoff" | "land" | null>(null);
  const [picked, setPicked] = useState<SlotToken | null>(null);
  const [centerSignal, setCenterSignal] = useState(0);
  const gesture = useRef<PointerGesture | null>(null);
  const suppressClick = useRef(false);

  const groupId = groups.find((g) => g.id === selectedGroupId)?.id ?? groups[0]?.id ?? "";
  const coordinatorKey = preferences[groupId]?.coordinatorKey ?? "";
  const view = hasSnapshot
    ? fleetView({ groups, selectedGroupId, vehiclesById, connectionsById, selectedVehicleKey, coordinatorKey, nowMs: Date.now() })
    : null;
  const agentIds = useMemo(() => view?.topology.map((m) => m.agentId) ?? [], [view?.topology.map((m) => m.agentId).join(",")]); // eslint-disable-line react-hooks/exhaustive-deps
  const key = view ? topologyKey(view.topology) : "";

  // A new topology starts the group's preferences over.
  useEffect(() => {
    if (view) fleetOpsStore.getState().syncTopology(view.group.id, key, agentIds);
  }, [view?.group.id, key]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => setPicked(null), [key]);

  const prefs = view ? (preferences[view.group.id]?.topologyKey === key ? preferences[view.group.id] : freshPreferences(key, agentIds)) : null;
  const draft = prefs?.draft ?? null;
  const target = prefs?.leaderTarget ?? null;

  const topics = odometryTopics(view?.connection);
  const topicChoice = topics.find((x) => x.name === target?.topic)?.name ?? topics[0]?.name ?? "";
  const following = Boolean(view?.connected) && draft?.workflow === "leader" && target?.mode === "topic";
  const follow = useLeaderFollow(view?.connection, vehiclesById, topicChoice, following);
  // The virtual leader the map and the scene's marker show.
  const leader = useMemo(() => {
    if (!view || !draft || !target) return null;
    if (draft.workflow === "leader") {
      if (target.mode === "topic") return follow.kind === "position" ? { x: follow.x, y: follow.y, source: "topic" as const } : null;
      if (target.mode === "fixed" && Number.isFinite(target.x) && Number.isFinite(target.y)) return { x: target.x, y: target.y, source: "fixed" as const };
      return null;
    }
    const reported = view.formation?.virtualLeaderTargetValid ? view.formation.virtualLeaderTarget : null;
    return reported ? { x: reported.xM, y: reported.yM, source: "reported" as const } : null;
  }, [view, draft, target, follow]);
  const frameId = view ? leaderFrame(view) : "map";
  useEffect(() => {
    fleetOpsStore.getState().setLeaderMarker(view && leader ? { groupId: view.group.id, frameId, x: leader.x, y: leader.y, source: leader.source } : null);
  }, [view?.group.id, leader?.x, leader?.y, leader?.source, frameId]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!view || !draft || !target || !prefs) return { ready: false as const, t, f };

  const gid = view.group.id;
  const setDraft = (change: (d: FormationDraft) => FormationDraft) => {
    const store = fleetOpsStore.getState();
    store.syncTopology(gid, key, agentIds);
    store.setDraft(gid, change);
  };
  const setTarget = (change: (d: LeaderTargetDraft) => LeaderTargetDraft) => {
    const store = fleetOpsStore.getState();
    store.syncTopology(gid, key, agentIds);
    store.setLeaderTarget(gid, change);
  };
  const render = (text: FeedbackText | string) => (typeof text === "string" ? text : f(text.key, text.values));
  const blockerText = (b: Blocker | null) => (b ? f(`${b.kind === "reason" ? "reasons" : "errors"}.${b.key}`) : "");
  const operationName = (type: FormationType) => f(TYPE_KEYS[type]);
  const busy = running !== null;
  const bridge = () => getDesktopBridge();
  const entryLabel = view.entry.label;

  const send = async (kind: Exclude<Running, null>, type: FormationType, call: () => Promise<JsonObject>) => {
    setRunning(kind);
    const operation = operationName(type);
    try {
      const result = await call();
      setFeedback(resultFeedback(operation, entryLabel, result, f("accepted"), f("notAccepted")));
    } catch (error) {
      setFeedback(thrownFeedback(operation, error, f("sendFailed")));
    } finally {
      setRunning(null);
    }
  };

  const submit = () => {
    const type = draftFormationType(draft);
    const invalid = validateDraft(draft, agentIds);
    if (invalid) {
      setFeedback(incompleteFeedback(operationName(type), f(`errors.${invalid}`)));
      return;
    }
    const request = buildFormationRequest(view.entry.vehicleKey, draft);
    void send("submit", type, () => bridge().formationSet(request));
  };
  const sendLeaderTarget = () => {
    void send("leaderTarget", "leader", () => bridge().formationLeaderTarget(leaderTargetRequest(view.entry.vehicleKey, target, frameId, topicChoice)));
  };
  const freeze = () => {
    void send("freeze", draftFormationType(draft), () => bridge().formationStopDynamic({ vehicleKey: view.entry.vehicleKey }));
  };
  const lifecycle = (type: "takeoff" | "land") => {
    setConfirming(null);
    void send(type, type, () => bridge().formationSet(lifecycleRequest(view.entry.vehicleKey, type)));
  };

  const submitBlock = submitBlocker(view, draft.workflow);
  const leaderBlock = leaderTargetBlocker(view);
  const freezeBlock = freezeBlocker(view);
  const lifecycleBlock = submitBlocker(view, "regular");
  const isUav = view.group.vehicleKind === "uav";

  const targetSendable = !leaderBlock && !busy && (target.mode === "fixed" || topicChoice !== "");

  const previews = previewTargets(draft, agentIds);
  const live = view.members.map((m) => ({ m, pose: livePose(m) }));
  const livePoses = live.filter((x) => x.pose !== null);
  const issues = memberErrors(view.members);

  // Slot grid: tokens are labelled by their member, the leader by "Leader".
  const tokenLabel = (token: SlotToken) => (token === "leader" ? f("leader") : view.topology.find((m) => m.agentId === token)?.label ?? String(token));
  const onPointerDown = (token: SlotToken) => (e: ReactPointerEvent) => {
    if (busy) return;
    gesture.current = startGesture(token, e.clientX, e.clientY);
    const move = (ev: PointerEvent) => {
      if (gesture.current) gesture.current = moveGesture(gesture.current, ev.clientX, ev.clientY);
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      const g = gesture.current;
      gesture.current = null;
      if (!g?.dragging) return;
      suppressClick.current = true;
      setPicked(null);
      setDraft((d) => ({ ...d, layout: drop(d.layout, g.token, dropTargetAt(ev.clientX, ev.clientY)) }));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const onTargetClick = (dropTarget: DropTarget, tokenThere: SlotToken | null) => {
    if (suppressClick.current) {
      suppressClick.current = false;
      return;
    }
    if (busy) return;
    const next = clickTarget(draft.layout, picked, dropTarget, tokenThere);
    setPicked(next.picked);
    if (next.layout !== draft.layout) setDraft((d) => ({ ...d, layout: next.layout }));
  };
  const unplaced = unplacedTokens(draft.layout, agentIds);

  return {
    ready: true as const,
    t,
    f,
    groups,
    selectedGroupId,
    selectFleetGroup,
    vehiclesById,
    connectionsById,
    selectedVehicleKey,
    theme,
    viewCubeVisible,
    hasSnapshot,
    preferences,
    feedback,
    setFeedback,
    running,
    setRunning,
    confirming,
    setConfirming,
    picked,
    setPicked,
    centerSignal,
    setCenterSignal,
    gesture,
    suppressClick,
    groupId,
    coordinatorKey,
    view,
    agentIds,
    key,
    prefs,
    draft,
    target,
    topics,
    topicChoice,
    following,
    follow,
    leader,
    frameId,
    gid,
    setDraft,
    setTarget,
    render,
    blockerText,
    operationName,
    busy,
    bridge,
    entryLabel,
    send,
    submit,
    sendLeaderTarget,
    freeze,
    lifecycle,
    submitBlock,
    leaderBlock,
    freezeBlock,
    lifecycleBlock,
    isUav,
    targetSendable,
    previews,
    live,
    livePoses,
    issues,
    tokenLabel,
    onPointerDown,
    onTargetClick,
    unplaced,
  };
}
