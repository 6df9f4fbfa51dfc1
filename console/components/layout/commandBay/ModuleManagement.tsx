// Module management: the features of the selected vehicle's connection.

import { useEffect, useMemo, useState } from "react";
import { Button } from "@carbon/react";
import { ChevronDown, ChevronUp, Close, Renew } from "@carbon/icons-react";
import { StateMark, type StateTone } from "../StateMark";
import type { JsonObject } from "../../../platform/bridge/records";
import { stationReachable } from "../../../platform/bridge/stationLink";
import { systemClock } from "../../../platform/runtime/commands/clock";
import {
  browserRefreshEnvironment,
  categoryAfterSwitch,
  classify,
  coverageText,
  featureAnswer,
  featureRows,
  FeatureListRefresher,
  followFeatureState,
  stopNeedsConfirmation,
  type Classification,
} from "../../../platform/runtime/commands/moduleManagement";
import { asText, connectionOfVehicle } from "../../../platform/runtime/commands/snapshotView";
import { useShellStore } from "../../../platform/runtime/store/shellStore";
import type { Bay } from "./useBay";

const F = "shell.objectPanel.commandBay.feature";
const FEATURE_TONES: Record<string, StateTone> = { running: "ok", runningUnhealthy: "warning", runningUnscoped: "warning", stopped: "idle", unavailable: "error" };

export function ModuleManagement({ bay }: { bay: Bay }) {
  const { ops, snapshot, vehicle, t, text } = bay;
  const locale = useShellStore((state) => state.locale);
  const [expanded, setExpanded] = useState(true);
  const [classification, setClassification] = useState<Classification>("quick");
  const [category, setCategory] = useState<string | null>("core");
  const [open, setOpen] = useState<string | null>(null);
  const [busy, setBusy] = useState<Record<string, "starting" | "stopping">>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  // What the vehicle said to the last start or stop, and a state that did not follow it.
  const [outcomes, setOutcomes] = useState<Record<string, { kind: "starting" | "stopping"; unchanged: boolean }>>({});
  const [refreshError, setRefreshError] = useState("");
  const [confirmStop, setConfirmStop] = useState(false);
  // A request that got no answer at all is the ground station's silence, said in the
  // operator's words rather than the browser's ("Failed to fetch").
  const failureText = (error: unknown) =>
    error instanceof TypeError || !stationReachable()
      ? t("shell.objectPanel.commandBay.directControl.lockReasons.stationUnreachable")
      : error instanceof Error ? error.message : String(error);
  const connection: JsonObject | null = connectionOfVehicle(snapshot, vehicle);
  const active = asText(connection?.state) === "ACTIVE";
  const refresher = useMemo(
    () =>
      new FeatureListRefresher(
        systemClock,
        browserRefreshEnvironment(),
        async () => {
          await ops.requestTessnetFeatureList({ background: true });
          setRefreshError("");
        },
        (error) => setRefreshError(failureText(error)),
      ),
    [ops],
  );
  useEffect(() => refresher.setActive(expanded && active), [refresher, expanded, active]);
  useEffect(() => () => refresher.dispose(), [refresher]);
  // Details are asked for once per connection session and feature.
  const sessionKey = `${asText(connection?.connectionId)}|${String(connection?.sessionId ?? "")}`;
  const requested = useMemo(() => ({ key: sessionKey, names: new Set<string>() }), [sessionKey]);

  const rows = featureRows(connection, "");
  const categories = classify(rows, classification, locale);
  const shown = categories.find((entry) => entry.id === category) ?? categories[0];
  const detail = rows.find((row) => row.name === open) ?? null;

  const operate = async (name: string, kind: "starting" | "stopping") => {
    setBusy({ ...busy, [name]: kind });
    setErrors({ ...errors, [name]: "" });
    setOutcomes((current) => {
      const next = { ...current };
      delete next[name];
      return next;
    });
    try {
      await (kind === "starting" ? ops.requestTessnetFeatureStart(name) : ops.requestTessnetFeatureStop(name));
      const wanted = kind === "starting";
      const reached = () => featureRows(connectionOfVehicle(ops.snapshot(), vehicle), "").find((row) => row.name === name)?.running === wanted;
      const followed = await followFeatureState(systemClock, () => ops.requestTessnetFeatureList(), reached);
      setOutcomes((current) => ({ ...current, [name]: { kind, unchanged: !followed } }));
    } catch (error) {
      setErrors((current) => ({ ...current, [name]: failureText(error) }));
    } finally {
      setBusy((current) => {
        const next = { ...current };
        delete next[name];
        return next;
      });
    }
  };

  return (
    <aside className="bay-modules" aria-label={t(`${F}.ariaLabel`)} data-testid="bay-modules">
      <header className="bay-modules__header">
        <h4>{t(`${F}.heading`)}</h4>
        <Button kind="ghost" size="sm" renderIcon={Renew} disabled={!active} onClick={() => void refresher.refresh()}>
          {t(`${F}.refresh`)}
        </Button>
        <Button
          kind="ghost"
          size="sm"
          hasIconOnly
          renderIcon={expanded ? ChevronUp : ChevronDown}
          iconDescription={t(`${F}.heading`)}
          tooltipPosition="left"
          onClick={() => setExpanded(!expanded)}
          aria-expanded={expanded}
        />
      </header>
      {expanded && (
        <>
          <div className="bay-switch" role="radiogroup" aria-label={t(`${F}.classification`)}>
            {(["quick", "category"] as const).map((entry) => (
              <Button
                key={entry}
                kind={classification === entry ? "secondary" : "ghost"}
                size="sm"
                aria-pressed={classification === entry}
                onClick={() => {
                  setClassification(entry);
                  setCategory(categoryAfterSwitch(classify(rows, entry, locale), open, entry));
                }}
              >
                {t(`${F}.modes.${entry === "quick" ? "role" : "domain"}`)}
              </Button>
            ))}
          </div>
          <div className="bay-categories">
            {categories.map((entry) => (
              <Button key={entry.id} kind={entry.id === shown?.id ? "secondary" : "ghost"} size="sm" data-category={entry.id} aria-pressed={entry.id === shown?.id} onClick={() => setCategory(entry.id)}>
                {text(entry.label)} ({entry.rows.length})
              </Button>
            ))}
          </div>
          {refreshError && <p className="bay-error">{refreshError}</p>}
          {asText(connection?.featureError) && <p className="bay-error">{asText(connection?.featureError)}</p>}
          {rows.length === 0 && <p>{t(`${F}.${active ? "empty" : "unavailable"}`)}</p>}
          <ul className="bay-feature-list">
            {shown?.rows.map((row) => (
              <li key={row.name} data-feature={row.name} data-open={row.name === open || undefined}>
                <Button
                  kind="ghost"
                  size="md"
                  className="bay-feature-row"
                  onClick={() => {
                    setOpen(row.name);
                    setConfirmStop(false);
                    if (!requested.names.has(row.name)) {
                      requested.names.add(row.name);
                      void ops.requestTessnetFeatureDetail(row.name).catch(() => undefined);
                    }
                  }}
                >
                  <span className="bay-feature-row__name">
                    {row.title} <small>{row.name}</small>
                  </span>
                  <StateMark tone={busy[row.name] ? "running" : FEATURE_TONES[row.state] ?? "info"} className="bay-feature-row__state">
                    {busy[row.name] ? t(`${F}.operation.${busy[row.name]}`) : t(`${F}.states.${row.state}`)}
                  </StateMark>
                </Button>
                {errors[row.name] && <span className="bay-error" data-testid="feature-error">{errors[row.name]}</span>}
                {outcomes[row.name] && (
                  <span className="bay-feature-answer" data-testid="feature-answer">
                    {outcomes[row.name].unchanged && (
                      <StateMark tone="warning">{t(`${F}.operation.unchanged`, { state: t(`${F}.states.${row.state}`) })}</StateMark>
                    )}
                    {featureAnswer(row) && <span>{t(`${F}.operation.answer`, { message: featureAnswer(row) })}</span>}
                  </span>
                )}
              </li>
            ))}
          </ul>
          {detail && (
            <div className="bay-feature-detail" data-testid="feature-detail">
              <h5>{detail.title}</h5>
              <p>{t(`${F}.states.${detail.state}`)} · {detail.name}</p>
              <p>{text(coverageText(detail))}</p>
              <p>{asText(detail.record.description)}</p>
              <p>{t(`${F}.fields.category`)}: {t(`${F}.roles.${detail.category}`)}</p>
              <p>{t(`${F}.fields.startPreviewCommand`)}: {asText(detail.record.startPreviewCommand) || t(`${F}.commandUnavailable`)}</p>
              {asText(detail.record.healthMessage) && <p>{t(`${F}.healthMessage`, { message: asText(detail.record.healthMessage) })}</p>}
              <details>
                <summary>{t(`${F}.raw`)}</summary>
                <pre>{JSON.stringify(detail.record, null, 2)}</pre>
              </details>
              <div className="bay-actions">
              <Button kind="primary" size="sm" disabled={Boolean(busy[detail.name]) || detail.running} onClick={() => void operate(detail.name, "starting")}>
                {t(`${F}.start`)}
              </Button>
              <Button
                kind={confirmStop ? "danger" : "secondary"}
                size="sm"
                data-testid="feature-stop"
                disabled={Boolean(busy[detail.name]) || !detail.running}
                onClick={() => {
                  if (stopNeedsConfirmation(detail) && !confirmStop) return setConfirmStop(true);
                  setConfirmStop(false);
                  void operate(detail.name, "stopping");
                }}
              >
                {confirmStop ? t(`${F}.confirmStop`) : t(`${F}.stop`)}
              </Button>
              </div>
              {confirmStop && <p className="bay-warning"><StateMark tone="warning">{t(`${F}.bridgeStopWarning`)}</StateMark></p>}
              <Button kind="ghost" size="sm" hasIconOnly renderIcon={Close} iconDescription="×" tooltipPosition="left" className="bay-feature-detail__close" onClick={() => setOpen(null)} />
            </div>
          )}
        </>
      )}
    </aside>
  );
}
