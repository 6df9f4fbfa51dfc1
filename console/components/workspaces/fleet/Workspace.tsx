// The Fleet Control workspace: one managed fleet group commanded as a formation through its
// entry member, with the leader slot layout, the virtual leader's target, freezing, fleet
// take-off and landing, and a small map of members, target slots and the virtual leader.

import { Button, Checkbox } from "@carbon/react";
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { JsonObject } from "../../../platform/bridge/records";
import { shellStore, useShellStore } from "../../../platform/runtime/store/shellStore";
import { fleetOpsStore, freshPreferences, useFleetOps } from "../../../platform/runtime/store/fleetOps";
import { useTexts } from "../../../platform/runtime/texts";
import {
  buildFormationRequest,
  draftFormationType,
  isDynamic,
  leaderTargetRequest,
  lifecycleRequest,
  previewTargets,
  REGULAR_TYPES,
  SLOT_COUNT,
  unplacedTokens,
  validateDraft,
  defaultLayout,
  type FormationDraft,
  type LeaderTargetDraft,
  type FormationType,
  type RegularType,
  type SlotToken,
} from "./formation";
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
import { FleetMap } from "./FleetMap";
import { hasUsableSubscription, owesUnsubscribe, readLeaderTopic, subscriptionRequest, topicOwner, attachUnconfirmedText, type LeaderRead } from "./leaderTopic";
import { topicHolds } from "../../../platform/runtime/topicHolds";
import { attachTessnetEntity } from "../../../platform/runtime/store/connectionsOps";
import type { TessnetConnectionSnapshot, TessnetVehicleSnapshot } from "../../../platform/runtime/store/snapshotTypes";
import "./fleet.css";

const F = "shell.fleetWorkspace.formation";

type Running = "submit" | "leaderTarget" | "freeze" | "takeoff" | "land" | null;

function dropTargetAt(x: number, y: number): DropTarget {
  const element = document.elementFromPoint(x, y)?.closest("[data-drop]");
  if (!element) return null;
  const slot = element.getAttribute("data-slot");
  if (slot !== null) return { kind: "slot", slot: Number(slot) };
  return element.getAttribute("data-drop") === "palette" ? { kind: "palette" } : null;
}

const numberOf = (value: string) => (value.trim() === "" ? Number.NaN : Number(value));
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

export default function FleetWorkspace() {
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

  if (!view || !draft || !target || !prefs) {
    return (
      <section className="fleet-workspace fleet-workspace--empty" data-testid="fleet-workspace" aria-label={t("shell.fleetWorkspace.ariaLabel")}>
        <div className="fleet-empty" data-testid="fleet-empty">
          <h2>{f("emptyTitle")}</h2>
          <p>{f("emptyCopy")}</p>
        </div>
      </section>
    );
  }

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

  const numberField = (label: string, field: keyof FormationDraft, min: number, step: number, max?: number, testId?: string) => (
    <label className="fleet-field">
      <span>{label}</span>
      <input className="cds--text-input cds--text-input--sm"
        type="number"
        data-testid={testId}
        min={min}
        max={max}
        step={step}
        disabled={busy}
        value={Number.isFinite(draft[field] as number) ? String(draft[field]) : ""}
        onChange={(e) => {
          const value = numberOf(e.target.value);
          setDraft((d) => ({ ...d, [field]: value }));
        }}
      />
    </label>
  );
  const entrySelect = (
    <label className="fleet-field">
      <span>{f("coordinator")}</span>
      <select className="cds--select-input cds--select-input--sm"
        data-testid="fleet-entry"
        value={view.entry.vehicleKey}
        disabled={busy}
        onChange={(e) => {
          fleetOpsStore.getState().syncTopology(gid, key, agentIds);
          fleetOpsStore.getState().setCoordinator(gid, e.target.value);
        }}
      >
        {view.members.map((m) => (
          <option key={m.vehicleKey} value={m.vehicleKey}>
            {m.label}
          </option>
        ))}
      </select>
    </label>
  );
  const reasonNote = (b: Blocker | null, testId: string) => (b ? <span className="fleet-reason" data-testid={testId}>{blockerText(b)}</span> : null);

  return (
    <section className="fleet-workspace" data-testid="fleet-workspace" aria-label={f("workspaceAriaLabel")} data-group={gid} data-topology={key}>
      <div className="fleet-panel" aria-label={f("ariaLabel")}>
        <header className="fleet-panel__header">
          <label className="fleet-field">
            <span>{f("group")}</span>
            <select className="cds--select-input cds--select-input--sm"
              data-testid="fleet-group"
              value={gid}
              disabled={busy}
              onChange={(e) => {
                setFeedback(null);
                selectFleetGroup(e.target.value);
              }}
            >
              {groups.map((g) => (
                <option key={g.id} value={g.id}>
                  {g.title}
                </option>
              ))}
            </select>
          </label>
          <div className="fleet-tags">
            <span className="fleet-tag" data-testid="fleet-established">{view.formation?.formationEstablished ? f("established") : f("notEstablished")}</span>
            <span className="fleet-tag" data-testid="fleet-dynamic">{view.formation?.dynamicRunning ? f("dynamicRunning") : f("static")}</span>
          </div>
        </header>

        <div className="fleet-tabs" role="tablist" aria-label={f("workflowAriaLabel")}>
          {(["regular", "leader"] as const).map((w) => (
            <Button kind="tertiary" size="sm"
              key={w}
              type="button"
              role="tab"
              data-testid={`fleet-tab-${w}`}
              aria-selected={draft.workflow === w}
              disabled={busy}
              onClick={() => setDraft((d) => ({ ...d, workflow: w }))}
            >
              {f(w)}
            </Button>
          ))}
        </div>

        {draft.workflow === "regular" ? (
          <div className="fleet-form" data-testid="fleet-regular">
            <label className="fleet-field">
              <span>{f("type")}</span>
              <select className="cds--select-input cds--select-input--sm" data-testid="fleet-type" value={draft.type} disabled={busy} onChange={(e) => setDraft((d) => ({ ...d, type: e.target.value as RegularType }))}>
                {REGULAR_TYPES.map((type) => (
                  <option key={type} value={type}>
                    {operationName(type)}
                  </option>
                ))}
              </select>
            </label>
            {entrySelect}
            {draft.type === "staticLine" && (
              <>
                {numberField(f("lineSpacing"), "lineSpacing", 0.1, 0.1, undefined, "fleet-line-spacing")}
                {numberField(f("lineAngle"), "lineAngle", -180, 5, 180, "fleet-line-angle")}
              </>
            )}
            {(draft.type === "staticPolygon" || draft.type === "dynamicPolygon") && numberField(f("polygonSide"), "polygonSide", 0.1, 0.1, undefined, "fleet-polygon-side")}
            {draft.type === "dynamicRing" && numberField(f("ringRadius"), "ringRadius", 0.1, 0.1, undefined, "fleet-ring-radius")}
            {draft.type === "dynamicLemniscate" && (
              <>
                {numberField(f("lemniscateX"), "lemniscateX", 0.1, 0.1, undefined, "fleet-lemniscate-x")}
                {numberField(f("lemniscateY"), "lemniscateY", 0.1, 0.1, undefined, "fleet-lemniscate-y")}
              </>
            )}
            {isDynamic(draft.type) && (
              <>
                {numberField(f("moveSpeed"), "moveSpeed", 0.01, 0.05, undefined, "fleet-speed")}
                <label className="fleet-field">
                  <span>{f("direction")}</span>
                  <select className="cds--select-input cds--select-input--sm" data-testid="fleet-direction" value={String(draft.direction)} disabled={busy} onChange={(e) => setDraft((d) => ({ ...d, direction: e.target.value === "-1" ? -1 : 1 }))}>
                    <option value="1">{f("forward")}</option>
                    <option value="-1">{f("reverse")}</option>
                  </select>
                </label>
                <Checkbox
                  id="fleet-align-yaw"
                  className="fleet-check"
                  labelText={f("alignYaw")}
                  checked={draft.alignYaw}
                  disabled={busy}
                  onChange={(_event, { checked }) => setDraft((d) => ({ ...d, alignYaw: checked }))}
                />
              </>
            )}
          </div>
        ) : (
          <div className="fleet-form" data-testid="fleet-leader">
            {numberField(f("leaderSpacing"), "leaderSpacing", 0.1, 0.1, undefined, "fleet-leader-spacing")}
            {entrySelect}
            <div className="fleet-layout">
              <div className="fleet-layout__header">
                <h3>{f("layoutHeading")}</h3>
                <Button kind="tertiary" size="sm" type="button" data-testid="fleet-reset-layout" title={f("resetLayoutHint")} disabled={busy} onClick={() => setDraft((d) => ({ ...d, layout: defaultLayout(agentIds) }))}>
                  {f("resetLayout")}
                </Button>
              </div>
              <div className="fleet-slots" role="grid" aria-label={f("slotsAria")}>
                {Array.from({ length: SLOT_COUNT }, (_, slot) => {
                  const token = draft.layout[slot] ?? null;
                  return (
                    <Button kind="tertiary" size="sm"
                      key={slot}
                      type="button"
                      className={`fleet-slot${token === "leader" ? " fleet-slot--leader" : ""}${token !== null && token === picked ? " is-picked" : ""}`}
                      data-drop="slot"
                      data-slot={slot}
                      data-token={token === null ? "" : String(token)}
                      aria-label={f("slotAria", { index: slot })}
                      onPointerDown={token !== null ? onPointerDown(token) : undefined}
                      onClick={() => onTargetClick({ kind: "slot", slot }, token)}
                    >
                      <span className="fleet-slot__number">{slot}</span>
                      <span className="fleet-slot__occupant">{token === null ? f("emptySlot") : tokenLabel(token)}</span>
                    </Button>
                  );
                })}
              </div>
              <div className="fleet-palette" data-drop="palette" data-testid="fleet-palette" aria-label={f("paletteAria")} onClick={() => onTargetClick({ kind: "palette" }, null)}>
                <span>{f("unplaced")}</span>
                {unplaced.length === 0 ? (
                  <span className="fleet-palette__none">{f("none")}</span>
                ) : (
                  unplaced.map((token) => (
                    <Button kind="tertiary" size="sm"
                      key={String(token)}
                      type="button"
                      className={`fleet-token${token === picked ? " is-picked" : ""}`}
                      data-token={String(token)}
                      onPointerDown={onPointerDown(token)}
                      onClick={(e) => {
                        e.stopPropagation();
                        onTargetClick({ kind: "palette" }, token);
                      }}
                    >
                      {tokenLabel(token)}
                    </Button>
                  ))
                )}
              </div>
            </div>

            <fieldset className="fleet-target" data-testid="fleet-leader-target">
              <legend>{f("leaderTarget")}</legend>
              <label className="fleet-field">
                <span>{f("targetSource")}</span>
                <select className="cds--select-input cds--select-input--sm" data-testid="fleet-target-source" value={target.mode} disabled={busy} onChange={(e) => setTarget((x) => ({ ...x, mode: e.target.value === "topic" ? "topic" : "fixed" }))}>
                  <option value="fixed">{f("targetFixed")}</option>
                  <option value="topic">{f("targetTopic")}</option>
                </select>
              </label>
              {target.mode === "fixed" ? (
                <>
                  {(
                    [
                      ["x", f("targetX"), undefined, undefined, 0.1],
                      ["y", f("targetY"), undefined, undefined, 0.1],
                      ["yaw", f("targetYaw"), -180, 180, 5],
                    ] as const
                  ).map(([field, label, min, max, step]) => (
                    <label key={field} className="fleet-field">
                      <span>{label}</span>
                      <input className="cds--text-input cds--text-input--sm"
                        type="number"
                        min={min}
                        max={max}
                        step={step}
                        disabled={busy}
                        data-testid={`fleet-target-${field}`}
                        value={Number.isFinite(target[field]) ? String(target[field]) : ""}
                        onChange={(e) => {
                          const value = numberOf(e.target.value);
                          setTarget((x) => ({ ...x, [field]: value }));
                        }}
                      />
                    </label>
                  ))}
                </>
              ) : (
                <label className="fleet-field">
                  <span>{f("targetTopic")}</span>
                  <select className="cds--select-input cds--select-input--sm" data-testid="fleet-target-topic" value={topicChoice} disabled={busy} onChange={(e) => setTarget((x) => ({ ...x, topic: e.target.value }))}>
                    {topics.map((topic) => (
                      <option key={`${topic.name}|${topic.streamUid}`} value={topic.name}>
                        {topic.name}
                      </option>
                    ))}
                  </select>
                </label>
              )}
              <div className="fleet-action">
                <Button kind="tertiary" size="sm" type="button" data-testid="fleet-send-target" title={f("sendLeaderTargetHint")} disabled={!targetSendable} onClick={sendLeaderTarget}>
                  {f("sendLeaderTarget")}
                </Button>
                {reasonNote(leaderBlock, "fleet-target-reason")}
              </div>
            </fieldset>
          </div>
        )}

        <div className="fleet-actions">
          <div className="fleet-action">
            <Button kind="tertiary" size="sm" type="button" data-testid="fleet-submit" disabled={busy || submitBlock !== null} onClick={submit}>
              {running === "submit" ? t("shell.wait.submitting") : f("submit")}
            </Button>
            {reasonNote(submitBlock, "fleet-submit-reason")}
          </div>
          <div className="fleet-action">
            <Button kind="tertiary" size="sm" type="button" data-testid="fleet-freeze" title={f("freezeHint")} disabled={busy || freezeBlock !== null} onClick={freeze}>
              {f("freeze")}
            </Button>
            {reasonNote(freezeBlock, "fleet-freeze-reason")}
          </div>
        </div>

        {isUav && (
          <div className="fleet-lifecycle" data-testid="fleet-lifecycle">
            <span>{lifecycleBlock ? blockerText(lifecycleBlock) : f("lifecycle")}</span>
            <Button kind="tertiary" size="sm" type="button" data-testid="fleet-takeoff" disabled={busy || lifecycleBlock !== null} onClick={() => setConfirming("takeoff")}>
              {running === "takeoff" ? t("shell.wait.takeoff") : f("takeoff")}
            </Button>
            <Button kind="tertiary" size="sm" type="button" data-testid="fleet-land" disabled={busy || lifecycleBlock !== null} onClick={() => setConfirming("land")}>
              {running === "land" ? t("shell.wait.land") : f("land")}
            </Button>
          </div>
        )}

        {feedback && (
          <div className={`fleet-feedback fleet-feedback--${feedback.kind}`} role="status" data-testid="fleet-feedback" data-kind={feedback.kind}>
            <strong data-testid="fleet-feedback-title">{render(feedback.title)}</strong>
            {feedback.code && <span data-testid="fleet-feedback-code">{render(feedback.code)}</span>}
            <p data-testid="fleet-feedback-detail">{render(feedback.detail)}</p>
            <Button kind="tertiary" size="sm" type="button" aria-label={f("feedbackAriaLabel")} onClick={() => setFeedback(null)}>
              ×
            </Button>
          </div>
        )}
      </div>

      <div className="fleet-map" aria-label={f("mapAriaLabel")} title={f("mapDragHint")}>
        <div className="fleet-map__bar">
          <span>WORLD / map</span>
          <span data-testid="fleet-map-status">{view.formation?.formationEstablished ? f("mapEstablished") : f("mapWaiting")}</span>
          <span data-testid="fleet-map-summary">
            {f("mapSummary", { total: view.members.length, live: livePoses.length, missing: view.members.length - livePoses.length })}
          </span>
          <Button kind="tertiary" size="sm" type="button" onClick={() => setCenterSignal((n) => n + 1)}>
            {f("mapCenter")}
          </Button>
        </div>
        <FleetMap
          members={livePoses.map((x) => ({
            vehicleKey: x.m.vehicleKey,
            label: x.m.label,
            kind: x.m.vehicle.descriptor.vehicleKind ?? "",
            hardwareId: x.m.vehicle.descriptor.hardwareId ?? "",
            pose: x.pose!,
          }))}
          targets={previews}
          leader={leader}
          slotRadius={isUav ? 0.35 : 0.45}
          centerSignal={centerSignal}
          ariaLabel={f("mapAriaLabel")}
          theme={theme}
          viewCube={viewCubeVisible}
        />
        <ul className="fleet-map__legend">
          <li className="is-member">{f("mapMembers")}</li>
          <li className="is-slot">{f("mapSlots")}</li>
          <li className="is-leader">{f("mapLeaderShown")}</li>
        </ul>
        {follow.kind === "error" && (
          <div className="fleet-issue" role="alert" data-testid="fleet-topic-error">
            <strong>{f("sourceUnavailable")}</strong> {follow.message}
          </div>
        )}
        {issues.map((issue) => (
          <div key={issue.message} className="fleet-issue" role="alert">
            <strong>{f("memberIssue")}</strong> {f("memberDetail", { members: issue.labels.join("、"), message: issue.message })}
          </div>
        ))}
      </div>

      {confirming && (
        <div className="fleet-confirm" role="dialog" aria-modal="true" data-testid="fleet-confirm">
          <h3>{confirming === "takeoff" ? f("confirmTakeoff") : f("confirmLand")}</h3>
          <p>{f("confirmCopy", { coordinator: entryLabel, count: view.members.length })}</p>
          <div className="fleet-confirm__buttons">
            <Button kind="tertiary" size="sm" type="button" onClick={() => setConfirming(null)}>
              {f("cancel")}
            </Button>
            <Button kind="tertiary" size="sm" type="button" data-testid="fleet-confirm-send" onClick={() => lifecycle(confirming)}>
              {confirming === "takeoff" ? f("confirmTakeoffAction") : f("confirmLandAction")}
            </Button>
          </div>
        </div>
      )}
    </section>
  );
}
