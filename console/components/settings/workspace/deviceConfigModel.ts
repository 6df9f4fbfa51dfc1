// Device configuration's model: the view of the selected vehicle's configuration the tools
// read, the requests each tool makes once per connection and session, and the state of the
// parameter and environment tools (choices, edits, saves, applies and schemes), which the
// workspace draws.

import { useEffect, useMemo, useRef, useState } from "react";
import { useTexts } from "../../../platform/runtime/texts";
import { useShell } from "../../layout/useShell";
import { shellStore } from "../../../platform/runtime/store/shellStore";
import { configurationRequests } from "../../../platform/runtime/store/configurationRequests";
import type { JsonObject } from "../../../platform/bridge/records";
import { describeLocale, ENV_PREFIX, envSaveNotice, classifyEnvError, isConflictMessage, isIdentityField, moduleOffered, PARAMS_PREFIX, saveValidationText, schemeEffect, validateFieldText, variantDeletable, writeLock, type ConfigFieldSchema, type ConfigValue } from "./deviceConfigRules";
import { snapshotFor, valueAt, workspaceView, editText, type WorkspaceView } from "./workspaceView";
import { backendErrorText } from "../../../platform/runtime/connections/backendErrors";
import { renderText, type Translate } from "../../../platform/runtime/commands/textRef";

export const P = "settings.maintenance.parameters.";
export const E = "settings.maintenance.deviceEnvironment.";

// Requests made once per key; a new (connection, session) starts over.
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

export function targetName(view: WorkspaceView): string {
  const v = view.vehicles.find((x) => x.vehicleKey === view.targetKey);
  return v ? v.displayName || String(v.entityUid ?? v.vehicleKey) : view.targetKey;
}

// Why the tool cannot write now, in the operator's language, or null.
function lockOf(view: WorkspaceView, tool: "parameters" | "environment", resourceId: string | null, t: Translate): string | null {
  const { sessionReady, selectionReady, linkState, targetKey, vehicles, connectionStates } = view;
  const lock = writeLock({ tool, sessionReady, selectionReady, linkState, targetKey, vehicles, connectionStates, resourceId });
  return lock ? renderText(lock, t) : null;
}

export function useParametersTool() {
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
  const lock = lockOf(view, "parameters", resource?.id ?? null, t);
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
      setReport(renderText(saveValidationText(check.code), t));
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

  return {
    view,
    busy,
    monitorError,
    target,
    kind,
    offered,
    chosen,
    setChosen,
    resource,
    directory,
    chosenVariant,
    setChosenVariant,
    variantId,
    requests,
    refresh,
    snapshot,
    fields,
    readOnly,
    lock,
    mode,
    setMode,
    search,
    setSearch,
    group,
    setGroup,
    railFilter,
    setRailFilter,
    editing,
    setEditing,
    report,
    setReport,
    applyPrompt,
    setApplyPrompt,
    pendingRevision,
    setPendingRevision,
    notice,
    setNotice,
    error,
    setError,
    saveFailure,
    setSaveFailure,
    nameDialog,
    setNameDialog,
    newName,
    setNewName,
    schemeConfirm,
    setSchemeConfirm,
    contextKey,
    lastContext,
    formatTexts,
    modified,
    visible,
    groupOf,
    groups,
    query,
    matching,
    writable,
    editField,
    save,
    saveDidNotTakeEffect,
    reloadAfterFailure,
    confirmApply,
    activeVariant,
    activeSnapshot,
    activeRevision,
    activate,
    createVariant,
    shownVariant,
    removable,
    listState,
  };
}

export function useEnvironmentTool() {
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
  const lock = lockOf(view, "environment", resource?.id ?? null, t);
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

  return {
    view,
    busy,
    monitorError,
    resources,
    chosen,
    setChosen,
    resource,
    requests,
    snapshot,
    fields,
    initialised,
    readOnly,
    lock,
    search,
    setSearch,
    editing,
    setEditing,
    fieldError,
    setFieldError,
    globalError,
    setGlobalError,
    notice,
    setNotice,
    identity,
    setIdentity,
    formatTexts,
    query,
    matching,
    editField,
    save,
    requestSave,
    state,
  };
}
