// Device configuration: parameter modules with their schemes, and the device environment, read
// and written through the store's configuration requests on the selected vehicle's connection.
import { Button } from "@carbon/react";
import { useTexts } from "../../../platform/runtime/texts";
import { useShell } from "../../layout/useShell";
import { shellStore } from "../../../platform/runtime/store/shellStore";
import { formatValue, moduleLabel, moduleScope, PARAMS_PREFIX, policyBadge, policyTextKey, scopeTextKey } from "./deviceConfigRules";
import { EditDrawer } from "./EditDrawer";
import { configurationStatusParts, valueAt } from "./workspaceView";
import { backendErrorText } from "../../../platform/runtime/connections/backendErrors";
import { E, P, targetName, useEnvironmentTool, useParametersTool } from "./deviceConfigModel";
import "./workspace.scss";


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

// A parameter's value and purpose as the vehicle describes them: its choice labels, unit and
// description are the vehicle's own words (marked so), a switch's state and "auto" the console's.
function ValueCells({ resourceId, field, value, texts, noPurpose }: { resourceId: string; field: Parameters<typeof formatValue>[1]; value: Parameters<typeof formatValue>[2]; texts: Parameters<typeof formatValue>[3]; noPurpose: string }) {
  const consoleWords = !value || value.kind === "unset" || value.kind === "bool" || (value.kind === "string" && value.value === "auto");
  return (
    <>
      <td data-testid="config-value" data-vehicle-text={consoleWords ? undefined : ""}>
        {formatValue(resourceId, field, value, texts)}
      </td>
      <td>{field.description ? <span data-vehicle-text>{field.description}</span> : noPurpose}</td>
    </>
  );
}

// What the station last said of the device's configuration: its state in the console's words,
// then the device's own message.
function DeviceStatus({ status }: { status: string }) {
  const { t } = useTexts();
  const { keys, detail } = configurationStatusParts(status);
  const words = keys.map((key) => t(`${P}status.${key}`)).join(" ");
  return (
    <>
      {t(`${P}list.deviceStatus`)}: {words}
      {detail ? (
        <>
          {words ? " · " : ""}
          <span data-vehicle-text>{detail}</span>
        </>
      ) : null}
    </>
  );
}

function Placeholder({ state, detail, children }: { state: string; detail?: React.ReactNode; children: React.ReactNode }) {
  return (
    <div className="gcs-config-placeholder" data-state={state} data-testid="config-list-state">
      {children}
      {detail && <small>{detail}</small>}
    </div>
  );
}

function ParametersTool() {
  const { t } = useTexts();
  const { view, monitorError, kind, offered, setChosen, resource, directory, setChosenVariant, variantId, requests, refresh, snapshot,
    readOnly, lock, mode, setMode, search, setSearch, group, setGroup, railFilter, setRailFilter, setEditing, report, setReport,
    applyPrompt, setApplyPrompt, setPendingRevision, notice, error, setError, saveFailure, nameDialog, setNameDialog, newName, setNewName,
    schemeConfirm, setSchemeConfirm, formatTexts, modified, visible, groupOf, groups, matching, writable, editField, save,
    reloadAfterFailure, confirmApply, activeVariant, activate, createVariant, shownVariant, removable, listState } = useParametersTool();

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
          {t(`${P}writeLocked`, { reason: lock })}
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
        {resource && (resource.description ? <p className="gcs-config-scope">{resource.description}</p> : <p className="gcs-config-scope">{t(scopeTextKey(moduleScope(resource.id), kind))}</p>)}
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
        <Placeholder state={listState} detail={view.status ? <DeviceStatus status={view.status} /> : undefined}>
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
                <td>
                  {modified.has(f.path) && <span className="gcs-config-modified">●</span>}
                  <span title={`${f.title ?? ""} ${f.path}`} data-vehicle-text>
                    {f.title || f.path}
                  </span>
                  {f.updatePolicy && f.updatePolicy !== "hotReload" && <span className={`gcs-config-badge gcs-config-badge--${policyBadge(f.updatePolicy)}`}>{t(policyTextKey(f.updatePolicy))}</span>}
                  {f.readOnly && <span className="gcs-tag">{t(`${P}states.readOnly`)}</span>}
                </td>
                <ValueCells resourceId={resource!.id} field={f} value={valueAt(snapshot, f.path)} texts={formatTexts} noPurpose={t(`${P}table.noPurpose`)} />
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
  const { view, busy, monitorError, resources, setChosen, resource, snapshot, readOnly, lock, search, setSearch, setEditing, fieldError,
    setFieldError, globalError, notice, identity, setIdentity, formatTexts, matching, editField, save, requestSave, state } = useEnvironmentTool();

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
          <span className="gcs-tag gcs-tag--red" data-testid="config-lock">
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
        <Placeholder state={state} detail={view.status ? <DeviceStatus status={view.status} /> : undefined}>
          {state === "offline" ? t(`${E}offline`) : state === "switching" ? t(`${E}switching`) : state === "noResource" ? t(`${E}noResource`) : state === "notInitialized" ? t(`${E}notInitializedTitle`) : state === "empty" ? t(`${E}emptyTitle`) : t(`${E}loading`)}
        </Placeholder>
      ) : (
        <table className="cds--data-table cds--data-table--sm gcs-config-table">
          <tbody>
            {matching.map((f) => (
              <tr key={f.path} data-path={f.path} tabIndex={0} onClick={() => (setFieldError(null), setEditing(f.path))} onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && setEditing(f.path)}>
                <td>
                  <span data-vehicle-text>{f.title || f.path}</span>
                </td>
                <ValueCells resourceId={resource!.id} field={f} value={valueAt(snapshot, f.path)} texts={formatTexts} noPurpose={t(`${P}table.noPurpose`)} />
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
