// Module management: the features of the selected vehicle's connection.

import { useEffect, useMemo, useState } from "react";
import type { JsonObject } from "../../../platform/bridge/records";
import { systemClock } from "../../../platform/runtime/commands/clock";
import {
  browserRefreshEnvironment,
  categoryAfterSwitch,
  classify,
  coverageText,
  featureRows,
  FeatureListRefresher,
  stopNeedsConfirmation,
  type Classification,
} from "../../../platform/runtime/commands/moduleManagement";
import { asText, connectionOfVehicle } from "../../../platform/runtime/commands/snapshotView";
import { useShellStore } from "../../../platform/runtime/store/shellStore";
import type { Bay } from "./useBay";

const F = "shell.objectPanel.commandBay.feature";

export function ModuleManagement({ bay }: { bay: Bay }) {
  const { ops, snapshot, vehicle, t, text } = bay;
  const locale = useShellStore((state) => state.locale);
  const [expanded, setExpanded] = useState(true);
  const [classification, setClassification] = useState<Classification>("quick");
  const [category, setCategory] = useState<string | null>("core");
  const [open, setOpen] = useState<string | null>(null);
  const [busy, setBusy] = useState<Record<string, "starting" | "stopping">>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [refreshError, setRefreshError] = useState("");
  const [confirmStop, setConfirmStop] = useState(false);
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
        (error) => setRefreshError(error instanceof Error ? error.message : String(error)),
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
    try {
      await (kind === "starting" ? ops.requestTessnetFeatureStart(name) : ops.requestTessnetFeatureStop(name));
      await ops.requestTessnetFeatureList();
    } catch (error) {
      setErrors((current) => ({ ...current, [name]: error instanceof Error ? error.message : String(error) }));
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
      <header>
        <h4>{t(`${F}.heading`)}</h4>
        <button type="button" onClick={() => setExpanded(!expanded)} aria-expanded={expanded}>
          {expanded ? "−" : "+"}
        </button>
        <button type="button" disabled={!active} onClick={() => void refresher.refresh()}>
          {t(`${F}.refresh`)}
        </button>
      </header>
      {expanded && (
        <>
          <div role="radiogroup" aria-label={t(`${F}.classification`)}>
            {(["quick", "category"] as const).map((entry) => (
              <button
                key={entry}
                type="button"
                aria-pressed={classification === entry}
                onClick={() => {
                  setClassification(entry);
                  setCategory(categoryAfterSwitch(classify(rows, entry, locale), open, entry));
                }}
              >
                {t(`${F}.modes.${entry === "quick" ? "role" : "domain"}`)}
              </button>
            ))}
          </div>
          <div className="bay-categories">
            {categories.map((entry) => (
              <button key={entry.id} type="button" data-category={entry.id} aria-pressed={entry.id === shown?.id} onClick={() => setCategory(entry.id)}>
                {text(entry.label)} ({entry.rows.length})
              </button>
            ))}
          </div>
          {refreshError && <p className="bay-error">{refreshError}</p>}
          {asText(connection?.featureError) && <p className="bay-error">{asText(connection?.featureError)}</p>}
          {rows.length === 0 && <p>{t(`${F}.${active ? "empty" : "unavailable"}`)}</p>}
          <ul>
            {shown?.rows.map((row) => (
              <li key={row.name} data-feature={row.name}>
                <button
                  type="button"
                  onClick={() => {
                    setOpen(row.name);
                    setConfirmStop(false);
                    if (!requested.names.has(row.name)) {
                      requested.names.add(row.name);
                      void ops.requestTessnetFeatureDetail(row.name).catch(() => undefined);
                    }
                  }}
                >
                  {row.title} <small>{row.name}</small> · {busy[row.name] ? (busy[row.name] === "starting" ? "starting" : "stopping") : t(`${F}.states.${row.state}`)}
                </button>
                {errors[row.name] && <span className="bay-error">{errors[row.name]}</span>}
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
              <button type="button" disabled={Boolean(busy[detail.name]) || detail.running} onClick={() => void operate(detail.name, "starting")}>
                {t(`${F}.start`)}
              </button>
              <button
                type="button"
                data-testid="feature-stop"
                disabled={Boolean(busy[detail.name]) || !detail.running}
                onClick={() => {
                  if (stopNeedsConfirmation(detail) && !confirmStop) return setConfirmStop(true);
                  setConfirmStop(false);
                  void operate(detail.name, "stopping");
                }}
              >
                {confirmStop ? t(`${F}.confirmStop`) : t(`${F}.stop`)}
              </button>
              {confirmStop && <p className="bay-warning">{t(`${F}.bridgeStopWarning`)}</p>}
              <button type="button" onClick={() => setOpen(null)}>×</button>
            </div>
          )}
        </>
      )}
    </aside>
  );
}
