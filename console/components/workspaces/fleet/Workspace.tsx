// The Fleet Control workspace: one managed fleet group commanded as a formation through its
// entry member, with the leader slot layout, the virtual leader's target, freezing, fleet
// take-off and landing, and a small map of members, target slots and the virtual leader.

import { Button, Checkbox, Select, SelectItem, TextInput } from "@carbon/react";
import { fleetOpsStore } from "../../../platform/runtime/store/fleetOps";
import { isDynamic, REGULAR_TYPES, SLOT_COUNT, defaultLayout, type FormationDraft, type RegularType } from "../../../platform/runtime/fleet/formation";
import type { Blocker } from "./fleetGroup";
import { FleetMap } from "./FleetMap";
import { numberOf, useFleetWorkspace } from "./fleetWorkspaceModel";
import "./fleet.css";

export default function FleetWorkspace() {
  const model = useFleetWorkspace();
  if (!model.ready) {
    const { t, f } = model;
    return (
      <section className="fleet-workspace fleet-workspace--empty" data-testid="fleet-workspace" aria-label={t("shell.fleetWorkspace.ariaLabel")}>
        <div className="fleet-empty" data-testid="fleet-empty">
          <h2>{f("emptyTitle")}</h2>
          <p>{f("emptyCopy")}</p>
        </div>
      </section>
    );
  }
  const { t, f, groups, selectFleetGroup, theme, viewCubeVisible, feedback, setFeedback, running, confirming, setConfirming, picked,
    centerSignal, setCenterSignal, view, agentIds, key, draft, target, topics, topicChoice, follow, leader, gid, setDraft, setTarget,
    render, blockerText, operationName, busy, entryLabel, submit, sendLeaderTarget, freeze, lifecycle, submitBlock, leaderBlock,
    freezeBlock, lifecycleBlock, isUav, targetSendable, previews, livePoses, issues, tokenLabel, onPointerDown, onTargetClick, unplaced } = model;

  const numberField = (label: string, field: keyof FormationDraft, min: number, step: number, max?: number, testId?: string) => (
    <TextInput id={testId ?? `fleet-${String(field)}`} className="fleet-field" size="sm" labelText={label}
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
  );
  const entrySelect = (
    <Select id="fleet-entry" className="fleet-field" size="sm" labelText={f("coordinator")}
        data-testid="fleet-entry"
        value={view.entry.vehicleKey}
        disabled={busy}
        onChange={(e) => {
          fleetOpsStore.getState().syncTopology(gid, key, agentIds);
          fleetOpsStore.getState().setCoordinator(gid, e.target.value);
        }}
      >
        {view.members.map((m) => (
          <SelectItem key={m.vehicleKey} value={m.vehicleKey} text={m.label} />
        ))}
    </Select>
  );
  const reasonNote = (b: Blocker | null, testId: string) => (b ? <span className="fleet-reason" data-testid={testId}>{blockerText(b)}</span> : null);

  return (
    <section className="fleet-workspace" data-testid="fleet-workspace" aria-label={f("workspaceAriaLabel")} data-group={gid} data-topology={key}>
      <div className="fleet-panel" aria-label={f("ariaLabel")}>
        <header className="fleet-panel__header">
          <Select id="fleet-group" className="fleet-field" size="sm" labelText={f("group")}
              data-testid="fleet-group"
              value={gid}
              disabled={busy}
              onChange={(e) => {
                setFeedback(null);
                selectFleetGroup(e.target.value);
              }}
            >
              {groups.map((g) => (
                <SelectItem key={g.id} value={g.id} text={g.title} />
              ))}
          </Select>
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
            <Select id="fleet-type" className="fleet-field" size="sm" labelText={f("type")} data-testid="fleet-type" value={draft.type} disabled={busy} onChange={(e) => setDraft((d) => ({ ...d, type: e.target.value as RegularType }))}>
                {REGULAR_TYPES.map((type) => (
                  <SelectItem key={type} value={type} text={operationName(type)} />
                ))}
            </Select>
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
                <Select id="fleet-direction" className="fleet-field" size="sm" labelText={f("direction")} data-testid="fleet-direction" value={String(draft.direction)} disabled={busy} onChange={(e) => setDraft((d) => ({ ...d, direction: e.target.value === "-1" ? -1 : 1 }))}>
                    <SelectItem value="1" text={f("forward")} />
                    <SelectItem value="-1" text={f("reverse")} />
                </Select>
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
              <Select id="fleet-target-source" className="fleet-field" size="sm" labelText={f("targetSource")} data-testid="fleet-target-source" value={target.mode} disabled={busy} onChange={(e) => setTarget((x) => ({ ...x, mode: e.target.value === "topic" ? "topic" : "fixed" }))}>
                  <SelectItem value="fixed" text={f("targetFixed")} />
                  <SelectItem value="topic" text={f("targetTopic")} />
              </Select>
              {target.mode === "fixed" ? (
                <>
                  {(
                    [
                      ["x", f("targetX"), undefined, undefined, 0.1],
                      ["y", f("targetY"), undefined, undefined, 0.1],
                      ["yaw", f("targetYaw"), -180, 180, 5],
                    ] as const
                  ).map(([field, label, min, max, step]) => (
                    <TextInput key={field} id={`fleet-target-${field}`} className="fleet-field" size="sm" labelText={label}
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
                  ))}
                </>
              ) : (
                <Select id="fleet-target-topic" className="fleet-field" size="sm" labelText={f("targetTopic")} data-testid="fleet-target-topic" value={topicChoice} disabled={busy} onChange={(e) => setTarget((x) => ({ ...x, topic: e.target.value }))}>
                    {topics.map((topic) => (
                      <SelectItem key={`${topic.name}|${topic.streamUid}`} value={topic.name} text={topic.name} />
                    ))}
                </Select>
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
