// Device configuration: parameter modules with their schemes, and the device environment, read
// and written through the store's configuration requests on the selected vehicle's connection.
import { Button } from "@carbon/react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTexts } from "../../../platform/runtime/texts";
import { useShell } from "../../layout/useShell";
import { shellStore } from "../../../platform/runtime/store/shellStore";
import { configurationRequests } from "../../../platform/runtime/store/configurationRequests";
import type { JsonObject } from "../../../platform/bridge/records";
import {
  describeLocale,
  ENV_PREFIX,
  envSaveNotice,
  classifyEnvError,
  formatValue,
  isConflictMessage,
  isIdentityField,
  moduleLabel,
  moduleOffered,
  moduleScope,
  PARAMS_PREFIX,
  policyBadge,
  policyTextKey,
  saveValidationText,
  scopeText,
  schemeEffect,
  validateFieldText,
  variantDeletable,
  writeLock,
  type ConfigFieldSchema,
  type ConfigValue,
} from "./deviceConfigRules";
import { EditDrawer } from "./EditDrawer";
import { snapshotFor, valueAt, workspaceView, editText, type WorkspaceView } from "./workspaceView";
import "./workspace.scss";
import { backendErrorText } from "../../../platform/runtime/connections/backendErrors";

const P = "settings.maintenance.parameters.";
const E = "settings.maintenance.deviceEnvironment.";

// Requests made once per key; a new (connection, session) starts over.
// The write locks and the scope texts are fixed Chinese texts in every language; the lead-in
// around a lock is the operator's. `data-text-fixed` marks a text kept in one language by rule.
const REASON_MARK = "\u0000";
function FixedReason({ lead, reason }: { lead: string; reason: string }) {
  const [before, after = ""] = lead.split(REASON_MARK);
  return (
    <>
      {before}
      <span data-text-fixed>{reason}</span>
      {after}
    </>
  );
}

function useOnce(scope: string) {
  const done = useRef<{ scope: string; keys: Set<string> }>({ scope, keys: new Set() });
  if (done.current.scope !== scope) done.current = { scope, keys: new Set() };
  return (key: string, run: () => Promise<unknown>) => {
    if (done.current.keys.has(key)) return;
    done.current.keys.add(key);
    void run().catch(() => undefined); // load failures show through the monitor error
  };
}

function useView(): WorkspaceView {
  const snapshot = useShell((s) => s.tessnetMonitor.snapshot);
  const selected = useShell((s) => s.selectedDroneId);
  const known = useShell((s) => s.tessnetMonitor.vehiclesById);
  return useMemo(() => workspaceView(snapshot as unknown as JsonObject | null, selected && known[selected] ? selected : ""), [snapshot, selected, known]);
}

export default function SettingsWorkspace() {
  const { t } = useTexts();
  const tool = useShell((s) => s.selectedMaintenanceTool) === "environment" ? "environment" : "parameters";
  const choose = (next: string) => shellStore.setState({ selectedMaintenanceTool: next });
  return (
    <section className="gcs-config-workspace" aria-label={t("settings.maintenance.toolsAria")} data-tool={tool}>
      <div role="tablist">
        {(["parameters", "environment"] as const).map((id) => (
          <Button kind="tertiary" size="sm" key={id} type="button" role="tab" aria-selected={tool === id} data-testid={`config-tab-${id}`} onClick={() => choose(id)}>
            {t(`settings.maintenance.tools.${id}`)}
          </Button>
        ))}
      </div>
      {tool === "parameters" ? <ParametersTool /> : <EnvironmentTool />}
    </section>
  );
}

function useLoading(view: WorkspaceView, prefix: string, resourceId: string | null, variantId: string | null, withVariants: boolean) {
  const { locale } = useTexts();
  const requests = useMemo(() => configurationRequests(shellStore), []);
  const once = useOnce(`${view.connectionId}\u0000${view.sessionKey}`);
  const ready = view.sessionReady && view.selectionReady && view.connectionId !== "";
  const resource = view.resources.find((r) => r.id === resourceId);
  useEffect(() => {
    if (!ready) return;
    once("list", () => requests.list());
    if (!resourceId) return;
    once(`describe\u0000${resourceId}\u0000${describeLocale(locale)}`, async () => {
      await requests.describe(resourceId, describeLocale(locale));
      if (withVariants && resource?.variantsSupported) await requests.variantList(resourceId);
    });
    if (variantId !== null) once(`get\u0000${resourceId}\u0000${variantId}`, () => requests.get(resourceId, variantId));
  });
  const refresh = async () => {
    if (!ready) return;
    await requests.list().catch(() => undefined);
    if (!resourceId) return;
    await requests.describe(resourceId, describeLocale(locale)).catch(() => undefined);
    if (withVariants && resource?.variantsSupported) await requests.variantList(resourceId).catch(() => undefined);
    await requests.get(resourceId, variantId ?? "").catch(() => undefined);
  };
  void prefix;
  return { requests, refresh };
}

function targetName(view: WorkspaceView): string {
  const v = view.vehicles.find((x) => x.vehicleKey === view.targetKey);
  return v ? v.displayName || String(v.entityUid ?? v.vehicleKey) : view.targetKey;
}

function Placeholder({ state, detail, children }: { state: string; detail?: string; children: React.ReactNode }) {
  return (
    <div className="gcs-config-placeholder" data-state={state} data-testid="config-list-state">
      {children}
      {detail && <small>{detail}</small>}
    </div>
  );
}

function ParametersTool() {
  const { t } = useTexts();
  const view = useView();
  const busy = useShell((s) => s.tessnetMonitor.busy);
  const monitorError = useShell((s) => s.tessnetMonitor.error);
  const target = view.vehicles.find((v) => v.vehicleKey === view.targetKey);
  const kind = target?.vehicleKind ?? null;
  const offered = view.selectionReady ? view.resources.filter((r) => r.id.startsWith(PARAMS_PREFIX) && moduleOffered(r.id, kind)) : [];
  const [chosen, setChosen] = useState<string | null>(null);
  const resource = offered.find((r) => r.id === chosen) ?? offered[0] ?? null;
  const directory = resource ? view.directories.find((d) => d.resourceId === resource.id) ?? null : null;
  const [chosenVariant, setChosenVariant] = useState<string | null>(null);
  const variantId = resource?.variantsSupported
    ? directory?.variants.some((v) => v.id === chosenVariant)
      ? (chosenVariant as string)
      : directory?.activeVariantId ?? ""
    : "";
  const { requests, refresh } = useLoading(view, PARAMS_PREFIX, resource?.id ?? null, resource ? variantId : null, true);
  const snapshot = resource ? snapshotFor(view, resource.id, variantId) : null;
  const fields = resource ? view.fields[resource.id] : undefined;
  const readOnly = !resource?.readable || !snapshot;
  const lock = writeLock({
    tool: "parameters",
    sessionReady: view.sessionReady,
    selectionReady: view.selectionReady,
    linkState: view.linkState,
    targetKey: view.targetKey,
    vehicles: view.vehicles,
    connectionStates: view.connectionStates,
    resourceId: resource?.id ?? null,
  });
  const [mode, setMode] = useState<"standard" | "expert">("standard");
  const [search, setSearch] = useState("");
  const [group, setGroup] = useState<string | null>(null);
  const [railFilter, setRailFilter] = useState<"all" | "modified">("all");
  const [editing, setEditing] = useState<string | null>(null);
  const [report, setReport] = useState<string | null>(null);
  const [applyPrompt, setApplyPrompt] = useState(false);
  // The revision the save stored: the apply puts that one into effect, and a newer one the
  // device took in meanwhile (another station's) makes the device refuse it as stale.
  const [pendingRevision, setPendingRevision] = useState<number | string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // A save that did not take effect: the table then holds what the device stores, read again.
  const [saveFailure, setSaveFailure] = useState<string | null>(null);
  const [nameDialog, setNameDialog] = useState<"create" | "saveAs" | null>(null);
  const [newName, setNewName] = useState("");
  const [schemeConfirm, setSchemeConfirm] = useState<"activate" | "clear" | null>(null);
  const contextKey = [view.connectionId, resource?.id ?? "", variantId].join("\u0000");
  const lastContext = useRef(contextKey);
  if (lastContext.current !== contextKey) {
    lastContext.current = contextKey;
    // a new context starts the panel afresh
    queueMicrotask(() => {
      setSearch("");
      setGroup(null);
      setRailFilter("all");
      setEditing(null);
      setNotice(null);
      setError(null);
      setSaveFailure(null);
      setApplyPrompt(false);
      setPendingRevision(null);
    });
  }
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setEditing(null);
      setNameDialog(null);
      setSchemeConfirm(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const formatTexts = { enabled: t(`${P}dialog.enabled`), disabled: t(`${P}dialog.disabled`), auto: t("parameterAuto.auto") };
  const modified = new Set(snapshot?.userOverriddenPaths ?? []);
  const visible = (fields ?? []).filter((f) => mode === "expert" || !f.advanced);
  const groupOf = (f: ConfigFieldSchema) => f.groupPath || "general";
  const groups = [...new Set(visible.map(groupOf))].sort();
  const query = search.trim().toLowerCase();
  const matching = visible.filter(
    (f) =>
      (!group || groupOf(f) === group || groupOf(f).startsWith(`${group}.`) || groupOf(f).startsWith(`${group}/`)) &&
      (railFilter === "all" || modified.has(f.path)) &&
      (!query || [f.title ?? "", f.path, f.description ?? ""].join(" ").toLowerCase().includes(query)),
  );
  const writable = !lock && !busy && !readOnly && view.selectionReady;
  const editField = visible.find((f) => f.path === editing) ?? null;

  const save = async (field: ConfigFieldSchema, value: ConfigValue) => {
    if (!resource || readOnly) return;
    if (lock) {
      setReport(lock);
      return;
    }
    const check = value.kind === "unset" ? null : validateFieldText(resource.id, field, field.valueType === "bool" ? value.value === true : editText(value));
    if (check && !check.ok) {
      setReport(saveValidationText(check.code));
      return;
    }
    setSaveFailure(null);
    let patched = false;
    try {
      const answer = await requests.patch({ resourceId: resource.id, variantId, expectedRevision: snapshot?.revision ?? null, updates: [{ path: field.path, value: value as unknown as JsonObject }], validateOnly: false });
      patched = true;
      setEditing(null);
      setReport(null);
      // A scheme that is not the active one keeps the value until it is made active: the device
      // applies only what it runs, and an apply of another scheme's revision is refused as stale.
      if (variantId !== "" && directory && variantId !== directory.activeVariantId) {
        const scheme = directory.variants.find((v) => v.id === variantId);
        setNotice(t(`${P}scheme.savedInactive`, { id: scheme?.title || variantId }));
        return;
      }
      const after = snapshotFor(workspaceView(answer, view.targetKey), resource.id, variantId);
      if (after && after.revision !== after.appliedRevision && after.revision !== undefined && after.revision !== null) {
        if (field.updatePolicy === "hotReload") await requests.apply({ resourceId: resource.id, expectedRevision: after.revision });
        else {
          setPendingRevision(after.revision);
          setApplyPrompt(true);
        }
      }
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : String(failure);
      if (!patched && isConflictMessage(message)) {
        await requests.get(resource.id, variantId).catch(() => undefined);
        setReport(t(`${P}errors.conflict`));
        setError(t(`${P}errors.conflict`));
      } else if (!patched) {
        setReport(backendErrorText(message));
        setError(backendErrorText(message));
      } else {
        await saveDidNotTakeEffect(message);
      }
    }
  };
  // The device refused to put a stored value into effect: what it stores is read again, so
  // the table never shows the refused value as the one in force.
  const saveDidNotTakeEffect = async (message: string) => {
    if (!resource) return;
    setSaveFailure(isConflictMessage(message) ? t(`${P}errors.applyConflict`) : t(`${P}errors.saveFailed`, { reason: message }));
    await requests.get(resource.id, variantId).catch(() => undefined);
  };
  const reloadAfterFailure = async () => {
    setSaveFailure(null);
    setError(null);
    await refresh();
  };
  const confirmApply = async () => {
    setApplyPrompt(false);
    if (!resource) return;
    const current = snapshotFor(view, resource.id, variantId);
    const expectedRevision = pendingRevision ?? current?.revision ?? null;
    setPendingRevision(null);
    await requests.apply({ resourceId: resource.id, expectedRevision }).catch((e: unknown) => saveDidNotTakeEffect(e instanceof Error ? e.message : String(e)));
  };
  const activeVariant = directory?.variants.find((v) => v.id === directory.activeVariantId) ?? null;
  const activeSnapshot = resource && directory?.activeVariantId ? snapshotFor(view, resource.id, directory.activeVariantId) : null;
  const activeRevision = activeSnapshot?.revision ?? activeVariant?.revision ?? null;
  const activate = async (id: string) => {
    if (!resource) return;
    if (activeRevision === null && id !== "") {
      setError(t(`${P}errors.schemeActivateStale`));
      return;
    }
    try {
      const answer = await requests.variantActivate({ resourceId: resource.id, variantId: id, expectedActiveRevision: activeRevision });
      await requests.variantList(resource.id).catch(() => undefined);
      await requests.get(resource.id, "").catch(() => undefined);
      const requirement = workspaceView(answer, view.targetKey).effectsRequirement;
      setNotice(
        id === ""
          ? t(`${P}scheme.cleared`, { id: variantId })
          : `${t(`${P}scheme.applied`, { id })} ${t(`${P}scheme.effect.${schemeEffect(requirement)}`)}`,
      );
    } catch (e) {
      setError(`${t(`${P}errors.schemeActivateFailed`)}: ${e instanceof Error ? e.message : String(e)}`);
    }
  };
  const createVariant = async () => {
    if (!resource || !activeSnapshot) return;
    const name = newName.trim();
    if (!name) return;
    try {
      await requests.variantCreate({ resourceId: resource.id, variantId: name, source: "active", expectedActiveRevision: activeSnapshot.revision ?? null });
      setNameDialog(null);
      setChosenVariant(name);
      await requests.variantList(resource.id).catch(() => undefined);
    } catch (e) {
      setError(backendErrorText(e instanceof Error ? e.message : String(e)));
    }
  };
  const shownVariant = directory?.variants.find((v) => v.id === variantId) ?? null;
  const removable = shownVariant ? variantDeletable(shownVariant, directory?.activeVariantId) : false;

  // list state, first match wins
  let listState: string;
  if (!view.sessionReady) listState = "offline";
  else if (!view.selectionReady) listState = "switching";
  else if (!monitorError && (view.resources.length === 0 || (resource && !fields))) listState = "loading";
  else if (!resource) listState = "noModule";
  else if (busy && visible.length === 0) listState = "loading";
  else if (matching.length === 0) listState = "empty";
  else listState = "table";

  return (
    <div className="gcs-config-tool" data-testid="config-parameters">
      <header className="gcs-config-header">
        <span data-testid="config-target">
          {(kind ?? "uav").toUpperCase()} {targetName(view)} {view.connectionId}
        </span>
        <Button kind="tertiary" size="sm" type="button" onClick={() => void refresh()}>
          {t(`${P}refresh`)}
        </Button>
        <Button kind="tertiary" size="sm" type="button" title={t(mode === "standard" ? `${P}mode.toExpert` : `${P}mode.toStandard`)} onClick={() => (setMode(mode === "standard" ? "expert" : "standard"), setGroup(null))}>
          {t(`${P}mode.${mode === "standard" ? "expert" : "standard"}`)}
        </Button>
      </header>
      {monitorError && <p role="alert">{t(`${P}errors.loadFailed`)}</p>}
      {lock && view.selectionReady && (
        <p role="alert" className="gcs-config-lock" data-testid="config-lock">
          <FixedReason lead={t(`${P}writeLocked`, { reason: REASON_MARK })} reason={lock} />
        </p>
      )}
      <nav aria-label={t(`${P}modules`)} className="gcs-config-modules">
        <ul>
          {offered.map((r) => {
            const label = moduleLabel(r.id, r.title);
            const short = r.id.replace(PARAMS_PREFIX, "");
            return (
              <li key={r.id}>
                <Button kind="tertiary" size="sm" type="button" data-resource={r.id} aria-current={resource?.id === r.id ? "true" : undefined} onClick={() => setChosen(r.id)}>
                  {label}
                  {label !== short && <small> {short}</small>}
                </Button>
              </li>
            );
          })}
        </ul>
        {resource && (resource.description ? <p className="gcs-config-scope">{resource.description}</p> : <p className="gcs-config-scope" data-text-fixed>{scopeText(moduleScope(resource.id), kind)}</p>)}
      </nav>
      {resource?.variantsSupported && (
        <div className="gcs-config-variants" data-testid="config-variants">
          {directory === null ? (
            <span>{t(`${P}scope.loadingScheme`)}</span>
          ) : directory.variants.length === 0 ? (
            <span>{t(`${P}scope.noVariant`)}</span>
          ) : (
            <select className="cds--select-input cds--select-input--sm" aria-label={t(`${P}scope.variant`)} data-testid="config-variant" value={variantId} onChange={(e) => setChosenVariant(e.target.value)}>
              {directory.variants.map((v) => (
                <option key={v.id} value={v.id}>
                  {`${v.title || v.id} · ${t(v.id === directory.activeVariantId ? `${P}scope.variantActive` : v.mutableVariant === false ? `${P}scope.variantReadonly` : `${P}scope.variantMutable`)}`}
                </option>
              ))}
            </select>
          )}
          <span data-testid="config-applied">{directory ? (activeVariant ? activeVariant.title || activeVariant.id : t(`${P}scope.noAppliedScheme`)) : t(`${P}scope.loadingScheme`)}</span>
          {directory && variantId !== directory.activeVariantId && (
            <Button kind="tertiary" size="sm" type="button" disabled={!!lock || readOnly || schemeConfirm !== null} onClick={() => setSchemeConfirm("activate")}>
              {t(`${P}scope.activate`)}
            </Button>
          )}
          {directory && variantId !== "" && variantId === directory.activeVariantId && (
            <Button kind="tertiary" size="sm" type="button" className="gcs-danger" onClick={() => setSchemeConfirm("clear")}>
              {t(`${P}scope.cancel`)}
            </Button>
          )}
          <Button kind="tertiary" size="sm" type="button" onClick={() => (setNewName(""), setNameDialog("create"))}>
            {t(`${P}variants.create`)}
          </Button>
          <Button kind="tertiary" size="sm" type="button" onClick={() => (setNewName(""), setNameDialog("saveAs"))}>
            {t(`${P}variants.saveAs`)}
          </Button>
          <Button kind="tertiary" size="sm"
            type="button"
            data-testid="config-variant-remove"
            disabled={!removable}
            title={removable ? undefined : t(`${P}variants.deleteBlocked`)}
            onClick={async () => {
              if (!resource || !shownVariant) return;
              try {
                await requests.variantDelete({ resourceId: resource.id, variantId: shownVariant.id, expectedRevision: shownVariant.revision ?? null });
                setChosenVariant(directory?.activeVariantId ?? null);
              } catch (e) {
                setError(backendErrorText(e instanceof Error ? e.message : String(e)));
              }
            }}
          >
            {t(`${P}variants.remove`)}
          </Button>
          {!removable && shownVariant && <small>{t(`${P}variants.notDeletable`)}</small>}
          <Button kind="tertiary" size="sm" type="button" onClick={() => resource && void requests.variantList(resource.id).catch(() => undefined)}>
            {t(`${P}variants.refresh`)}
          </Button>
        </div>
      )}
      {schemeConfirm && (
        <div role="dialog" className="gcs-config-confirm" aria-label={t(`${P}scheme${schemeConfirm === "clear" ? ".clear" : ""}.confirmHeading`)}>
          <p>{t(`${P}scheme${schemeConfirm === "clear" ? ".clear" : ""}.confirmCopy`, { id: variantId })}</p>
          <Button kind="tertiary" size="sm" type="button" onClick={() => setSchemeConfirm(null)}>
            {t(`${P}cancel`)}
          </Button>
          <Button kind="tertiary" size="sm"
            type="button"
            onClick={() => {
              const which = schemeConfirm;
              setSchemeConfirm(null);
              void activate(which === "clear" ? "" : variantId);
            }}
          >
            {t(`${P}scheme${schemeConfirm === "clear" ? ".clear" : ""}.confirmApply`)}
          </Button>
        </div>
      )}
      {nameDialog && (
        <div role="dialog" className="gcs-config-confirm" aria-label={t(`${P}variants.createHeading`)}>
          <label>
            {t(`${P}variants.nameLabel`)}
            <input className="cds--text-input cds--text-input--sm" data-testid="config-variant-name" value={newName} onChange={(e) => setNewName(e.target.value)} />
          </label>
          <p>{t(nameDialog === "create" ? `${P}variants.newHint` : `${P}variants.saveAsHint`)}</p>
          <Button kind="tertiary" size="sm" type="button" onClick={() => setNameDialog(null)}>
            {t(`${P}cancel`)}
          </Button>
          <Button kind="tertiary" size="sm" type="button" disabled={newName.trim() === ""} onClick={() => void createVariant()}>
            {t(`${P}variants.createSubmit`)}
          </Button>
        </div>
      )}
      <div className="gcs-config-rail">
        <input className="cds--text-input cds--text-input--sm" aria-label={t(`${P}searchLabel`)} placeholder={t(`${P}searchPlaceholder`)} value={search} onChange={(e) => setSearch(e.target.value)} />
        <Button kind="tertiary" size="sm" type="button" aria-pressed={railFilter === "modified"} onClick={() => setRailFilter(railFilter === "all" ? "modified" : "all")}>
          {t(`${P}filters.modified`)}
        </Button>
        <ul aria-label={t(`${P}groups.heading`)}>
          {groups.map((g) => {
            const inGroup = visible.filter((f) => groupOf(f) === g);
            const mod = inGroup.filter((f) => modified.has(f.path)).length;
            return (
              <li key={g}>
                <Button kind="tertiary" size="sm" type="button" aria-current={group === g ? "true" : undefined} onClick={() => setGroup(group === g ? null : g)}>
                  {g} <small>{mod > 0 ? `${mod}/${inGroup.length}` : inGroup.length}</small>
                </Button>
              </li>
            );
          })}
        </ul>
      </div>
      {notice && (
        <p role="status" data-testid="config-notice">
          {notice}
        </p>
      )}
      {error && !editField && (
        <p role="alert" data-testid="config-error">
          {error}
        </p>
      )}
      {saveFailure && (
        <div role="alert" className="gcs-config-failure" data-testid="config-save-failed">
          <p>{saveFailure}</p>
          <Button kind="tertiary" size="sm" type="button" data-testid="config-reload" onClick={() => void reloadAfterFailure()}>
            {t(`${P}errors.reload`)}
          </Button>
        </div>
      )}
      {applyPrompt && (
        <div role="dialog" className="gcs-config-confirm" aria-label={t(`${P}confirmHeading`)} data-testid="config-apply-prompt">
          <p>{t(`${P}confirmCopy`)}</p>
          <Button kind="tertiary" size="sm" type="button" onClick={() => {
            setApplyPrompt(false);
            setPendingRevision(null);
          }}>
            {t(`${P}cancel`)}
          </Button>
          <Button kind="tertiary" size="sm" type="button" data-testid="config-apply-confirm" onClick={() => void confirmApply()}>
            {t(`${P}confirmApply`)}
          </Button>
        </div>
      )}
      {listState !== "table" ? (
        <Placeholder state={listState} detail={view.status ? `${t(`${P}list.deviceStatus`)}: ${view.status}` : undefined}>
          {listState === "offline" ? t(`${P}offline`) : listState === "switching" ? `${t(`${P}list.switching`)} ${targetName(view)}` : listState === "noModule" ? t(`${P}list.noModule`) : listState === "empty" ? t(`${P}list.noMatchTitle`) : t(`${P}list.loading`)}
        </Placeholder>
      ) : (
        <table className="cds--data-table cds--data-table--sm gcs-config-table" aria-label={t(`${P}list.ariaLabel`)}>
          <thead>
            <tr>
              <th>{t(`${P}table.name`)}</th>
              <th>{t(`${P}table.current`)}</th>
              <th>{t(`${P}table.purpose`)}</th>
            </tr>
          </thead>
          <tbody>
            {matching.map((f) => (
              <tr
                key={f.path}
                data-path={f.path}
                tabIndex={0}
                onClick={() => (setReport(null), setEditing(f.path))}
                onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && (setReport(null), setEditing(f.path))}
              >
                <td title={`${f.title ?? ""} ${f.path}`}>
                  {modified.has(f.path) && <span className="gcs-config-modified">●</span>}
                  {f.title || f.path}
                  {f.updatePolicy && f.updatePolicy !== "hotReload" && <span className={`gcs-config-badge gcs-config-badge--${policyBadge(f.updatePolicy)}`}>{t(policyTextKey(f.updatePolicy))}</span>}
                  {f.readOnly && <span className="gcs-tag">{t(`${P}states.readOnly`)}</span>}
                </td>
                <td data-testid="config-value">{formatValue(resource!.id, f, valueAt(snapshot, f.path), formatTexts)}</td>
                <td>{f.description || t(`${P}table.noPurpose`)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {editField && resource && (
        <EditDrawer
          key={editField.path}
          resourceId={resource.id}
          field={editField}
          value={valueAt(snapshot, editField.path)}
          modified={modified.has(editField.path)}
          writable={writable && !editField.readOnly}
          allowReset
          report={report}
          onSave={(value) => void save(editField, value)}
          onReset={() => void save(editField, { kind: "unset" })}
          onClose={() => setEditing(null)}
        />
      )}
    </div>
  );
}

function EnvironmentTool() {
  const { t } = useTexts();
  const view = useView();
  const busy = useShell((s) => s.tessnetMonitor.busy);
  const monitorError = useShell((s) => s.tessnetMonitor.error);
  const resources = view.selectionReady ? view.resources.filter((r) => r.id.startsWith(ENV_PREFIX)) : [];
  const [chosen, setChosen] = useState<string | null>(null);
  const resource = resources.find((r) => r.id === chosen) ?? resources[0] ?? null;
  const { requests } = useLoading(view, ENV_PREFIX, resource?.id ?? null, resource ? "" : null, false);
  const snapshot = resource ? snapshotFor(view, resource.id, "") : null;
  const fields = resource ? view.fields[resource.id] ?? [] : [];
  const initialised = !!snapshot && snapshot.revision !== undefined && snapshot.revision !== null && (fields.length === 0 || fields.some((f) => valueAt(snapshot, f.path) !== null));
  const readOnly = !resource?.writable || !initialised;
  const lock = writeLock({
    tool: "environment",
    sessionReady: view.sessionReady,
    selectionReady: view.selectionReady,
    linkState: view.linkState,
    targetKey: view.targetKey,
    vehicles: view.vehicles,
    connectionStates: view.connectionStates,
    resourceId: resource?.id ?? null,
  });
  const [search, setSearch] = useState("");
  const [editing, setEditing] = useState<string | null>(null);
  const [fieldError, setFieldError] = useState<string | null>(null);
  const [globalError, setGlobalError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [identity, setIdentity] = useState<{ field: ConfigFieldSchema; value: ConfigValue } | null>(null);
  const formatTexts = { enabled: t(`${P}dialog.enabled`), disabled: t(`${P}dialog.disabled`), auto: t("parameterAuto.auto") };
  const query = search.trim().toLowerCase();
  const matching = fields.filter((f) => !query || [f.title ?? "", f.path, f.description ?? ""].join(" ").toLowerCase().includes(query));
  const editField = fields.find((f) => f.path === editing) ?? null;

  const save = async (field: ConfigFieldSchema, value: ConfigValue) => {
    if (!resource || readOnly) return;
    if (lock) {
      setGlobalError(`${t(`${E}error.write_failed`)} ${lock}`);
      return;
    }
    const before = valueAt(snapshot, field.path);
    try {
      const answer = await requests.patch({ resourceId: resource.id, variantId: "", expectedRevision: snapshot?.revision ?? null, updates: [{ path: field.path, value: value as unknown as JsonObject }], validateOnly: false });
      const after = workspaceView(answer, view.targetKey);
      const outcome = envSaveNotice(before, valueAt(snapshotFor(after, resource.id, ""), field.path), field.updatePolicy, after.effectsRequirement);
      setEditing(null);
      setFieldError(null);
      setGlobalError(null);
      setNotice(outcome.kind === "unchanged" ? t(`${E}notice.unchanged`) : `${t(`${E}notice.saved`)} · ${t(`${E}notice.effect.${outcome.effect}`)}`);
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : String(failure);
      const errors = workspaceView(shellStore.getState().tessnetMonitor.snapshot as unknown as JsonObject, view.targetKey).errors;
      const entry = errors.find((e) => e.path === field.path) ?? errors[0] ?? null;
      const kind = classifyEnvError(entry?.code || entry?.message || message);
      if (kind === "conflict") {
        await requests.get(resource.id, "").catch(() => undefined);
        setGlobalError(t(`${E}error.conflictTitle`));
      } else if (kind === "unknown_field" || kind === "invalid_value" || kind === "read_only") {
        setFieldError(t(`${E}error.${kind}`, { path: field.path }));
      } else {
        setGlobalError(`${t(`${E}error.${kind}`)} ${entry?.message || message}`);
      }
    }
  };
  const requestSave = (field: ConfigFieldSchema, value: ConfigValue) => {
    if (isIdentityField(field)) setIdentity({ field, value });
    else void save(field, value);
  };

  let state: string;
  if (!view.sessionReady) state = "offline";
  else if (!view.selectionReady) state = "switching";
  else if (!resource) state = "noResource";
  else if (!initialised) state = busy || !snapshot ? "loading" : "notInitialized";
  else if (busy && matching.length === 0) state = "loading";
  else if (matching.length === 0) state = "empty";
  else state = "table";

  return (
    <div className="gcs-config-tool" data-testid="config-environment">
      <header className="gcs-config-header">
        {resources.length >= 2 ? (
          <select className="cds--select-input cds--select-input--sm" aria-label={t(`${E}resource`)} value={resource?.id ?? ""} onChange={(e) => setChosen(e.target.value)}>
            {resources.map((r) => (
              <option key={r.id} value={r.id}>
                {r.title || r.id}
              </option>
            ))}
          </select>
        ) : (
          resource && <span>{resource.title || resource.id}</span>
        )}
        <p>{t(`${E}noApplyNote`)}</p>
        {lock ? (
          <span className="gcs-tag gcs-tag--red" data-testid="config-lock" data-text-fixed>
            {lock}
          </span>
        ) : (
          <span className="gcs-tag">{t(`${E}patchOnly`)}</span>
        )}
      </header>
      {monitorError && <p role="alert">{t(`${E}loadFailed`)}</p>}
      <input className="cds--text-input cds--text-input--sm" aria-label={t(`${E}searchLabel`)} placeholder={t(`${E}searchPlaceholder`)} value={search} onChange={(e) => setSearch(e.target.value)} />
      {notice && (
        <p role="status" data-testid="config-notice">
          {notice}
        </p>
      )}
      {globalError && (
        <p role="alert" data-testid="config-error">
          {globalError}
        </p>
      )}
      {identity && (
        <div role="dialog" className="gcs-config-confirm" aria-label={t(`${E}identity.heading`)}>
          <p>{t(`${E}identity.copy`)}</p>
          <p>
            {identity.field.title} <code>{identity.field.path}</code> {formatValue(resource?.id ?? "", identity.field, identity.value, formatTexts)}
          </p>
          <Button kind="tertiary" size="sm" type="button" onClick={() => setIdentity(null)}>
            {t(`${E}identity.cancel`)}
          </Button>
          <Button kind="tertiary" size="sm"
            type="button"
            onClick={() => {
              const pending = identity;
              setIdentity(null);
              void save(pending.field, pending.value);
            }}
          >
            {t(`${E}identity.confirm`)}
          </Button>
        </div>
      )}
      {state !== "table" ? (
        <Placeholder state={state} detail={view.status ? `${t(`${P}list.deviceStatus`)}: ${view.status}` : undefined}>
          {state === "offline" ? t(`${E}offline`) : state === "switching" ? t(`${E}switching`) : state === "noResource" ? t(`${E}noResource`) : state === "notInitialized" ? t(`${E}notInitializedTitle`) : state === "empty" ? t(`${E}emptyTitle`) : t(`${E}loading`)}
        </Placeholder>
      ) : (
        <table className="cds--data-table cds--data-table--sm gcs-config-table">
          <tbody>
            {matching.map((f) => (
              <tr key={f.path} data-path={f.path} tabIndex={0} onClick={() => (setFieldError(null), setEditing(f.path))} onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && setEditing(f.path)}>
                <td>{f.title || f.path}</td>
                <td data-testid="config-value">{formatValue(resource!.id, f, valueAt(snapshot, f.path), formatTexts)}</td>
                <td>{f.description || t(`${P}table.noPurpose`)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {editField && resource && (
        <EditDrawer
          key={editField.path}
          resourceId={resource.id}
          field={editField}
          value={valueAt(snapshot, editField.path)}
          modified={false}
          writable={!lock && !busy && !readOnly && !editField.readOnly}
          allowReset={false}
          report={fieldError}
          onSave={(value) => requestSave(editField, value)}
          onReset={() => undefined}
          onClose={() => setEditing(null)}
        />
      )}
    </div>
  );
}
