// The edit drawer of both tools: the field's facts, an editor by type, live validation and the
// save and reset buttons.
import { Button } from "@carbon/react";
import { useState } from "react";
import { useTexts } from "../../../platform/runtime/texts";
import {
  autoNumberKind,
  formatValue,
  policyEffectKey,
  policyNeedsRestart,
  policyTextKey,
  validateFieldText,
  validationMessageKey,
  type ConfigFieldSchema,
  type ConfigValue,
} from "./deviceConfigRules";
import { editText } from "./workspaceView";

const P = "settings.maintenance.parameters.";

export interface EditDrawerProps {
  resourceId: string;
  field: ConfigFieldSchema;
  value: ConfigValue | null;
  modified: boolean;
  writable: boolean;
  allowReset: boolean;
  report: string | null;
  onSave: (value: ConfigValue) => void;
  onReset: () => void;
  onClose: () => void;
}

export function EditDrawer({ resourceId, field, value, modified, writable, allowReset, report, onSave, onReset, onClose }: EditDrawerProps) {
  const { t } = useTexts();
  const auto = autoNumberKind(resourceId, field.path);
  const startText = editText(value);
  const [text, setText] = useState(auto && startText === "auto" ? "" : startText);
  const [checked, setChecked] = useState(value?.value === true);
  const [autoMode, setAutoMode] = useState(auto !== null && startText === "auto");
  const raw: string | boolean = field.valueType === "bool" ? checked : autoMode ? "auto" : text;
  const validation = validateFieldText(resourceId, field, raw);
  const policy = field.updatePolicy ?? "manual";
  const formatTexts = { enabled: t(`${P}dialog.enabled`), disabled: t(`${P}dialog.disabled`), auto: t("parameterAuto.auto") };
  const hint =
    typeof field.minimum === "number" || typeof field.maximum === "number"
      ? `${field.minimum ?? ""} ~ ${field.maximum ?? ""}`
      : field.choices?.length
        ? String(field.choices.length)
        : "";
  return (
    <aside role="dialog" aria-label={t(`${P}dialog.ariaLabel`)} className="gcs-config-drawer" data-path={field.path} onKeyDown={(e) => e.key === "Escape" && onClose()}>
      <h3>{field.title || field.path}</h3>
      <code>{field.path}</code>
      <p>{field.description || t(`${P}dialog.noDescription`)}</p>
      <p>
        {t(policyTextKey(policy))} · {t(policyEffectKey(policy))}
      </p>
      {field.defaultValue && (
        <p>
          {t(`${P}dialog.defaultValue`)}: {formatValue(resourceId, field, field.defaultValue, formatTexts)}{" "}
          {allowReset && modified && writable ? (
            <Button kind="tertiary" size="sm" type="button" onClick={onReset}>
              {t(`${P}dialog.reset`)}
            </Button>
          ) : (
            <small>{!writable ? t(`${P}dialog.readOnlyParam`) : t(`${P}dialog.unmodified`)}</small>
          )}
        </p>
      )}
      {field.valueType === "bool" ? (
        <label>
          <input type="checkbox" checked={checked} onChange={(e) => setChecked(e.target.checked)} /> {field.title || field.path}
        </label>
      ) : auto ? (
        <div>
          <Button kind="tertiary" size="sm" type="button" aria-pressed={autoMode} onClick={() => setAutoMode(true)}>
            auto
          </Button>
          <Button kind="tertiary" size="sm" type="button" aria-pressed={!autoMode} onClick={() => setAutoMode(false)}>
            manual
          </Button>
          <input className="cds--text-input cds--text-input--sm" aria-label={field.title || field.path} data-testid="config-edit-input" inputMode="decimal" value={text} disabled={autoMode} onChange={(e) => setText(e.target.value)} />
        </div>
      ) : field.choices && field.choices.length > 0 ? (
        <select className="cds--select-input cds--select-input--sm" aria-label={field.title || field.path} data-testid="config-edit-input" value={text} onChange={(e) => setText(e.target.value)}>
          {field.choices.map((c) => (
            <option key={c.label} value={editText(c.value)}>
              {c.label}
            </option>
          ))}
        </select>
      ) : (
        <label>
          <input className="cds--text-input cds--text-input--sm"
            aria-label={field.title || field.path}
            data-testid="config-edit-input"
            type={field.sensitive ? "password" : "text"}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          {field.unit && <span> {field.unit}</span>}
        </label>
      )}
      <p data-testid="config-edit-hint" role={validation.ok ? undefined : "alert"}>
        {validation.ok ? hint : t(validationMessageKey(validation.code))}
      </p>
      {report && (
        <p role="alert" data-testid="config-edit-report">
          {report}
        </p>
      )}
      <footer>
        <p className="gcs-config-effect">
          {policyNeedsRestart(policy) ? t(`${P}dialog.effectRestart`, { policy: t(policyTextKey(policy)).replace(/^需/, "") }) : t(`${P}dialog.effectHot`)}
        </p>
        <Button kind="tertiary" size="sm" type="button" onClick={onClose}>
          {t(`${P}dialog.cancel`)}
        </Button>
        <Button kind="tertiary" size="sm" type="button" data-testid="config-edit-save" disabled={!writable || !validation.ok} onClick={() => validation.ok && onSave(validation.value)}>
          {t(`${P}dialog.save`)}
        </Button>
      </footer>
    </aside>
  );
}
