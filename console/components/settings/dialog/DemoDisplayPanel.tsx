// The demo display panel: shown readouts mapped above a threshold.
// Edited parameters are stored only while valid; the stored record keeps the last valid set.
import { Button, Select, SelectItem, TextInput, Toggle } from "@carbon/react";
import { KitSlider } from "../../layout/KitSlider";
import { useState } from "react";
import {
  DEMO_RULE_KEYS,
  defaultDemoParameters,
  demoInverseFactor,
  demoRuleValid,
  RESERVED_PRESET_NAMES,
  type DemoDisplayParameters,
  type DemoDisplayRule,
  type DemoDisplaySettings,
  type DemoRuleKey,
} from "../../../platform/runtime/shellSettings";
import { store } from "../../layout/useShell";
import { useTexts } from "../../../platform/runtime/texts";
import { demoDisplayActive, setDemoSwitch, useDemoSwitch } from "./demoSwitch";
import { demoPreview, DEMO_PREVIEW_REAL, editedNumber, presetNameAccepted, saveAsEnabled, type NameDialogMode } from "./settingsDialogRules";

const D = "settings.demoDisplay";
const RULES: Record<DemoRuleKey, { unit: string; tab: "height" | "speed" }> = {
  sceneHeight: { unit: "m", tab: "height" },
  altitude: { unit: "m", tab: "height" },
  horizontalSpeed: { unit: "m/s", tab: "speed" },
  totalSpeed: { unit: "m/s", tab: "speed" },
  verticalSpeed: { unit: "m/s", tab: "speed" },
};
// The two built-in presets are stored under their Chinese names; the list shows them in the
// operator's language.
const RESERVED_LABELS: Record<string, string> = { [RESERVED_PRESET_NAMES[0]]: `${D}.presets.standard`, [RESERVED_PRESET_NAMES[1]]: `${D}.presets.allOff` };

export function demoParametersValid(p: DemoDisplayParameters): boolean {
  return Number.isFinite(p.tau) && p.tau >= 0 && p.tau <= 10 && DEMO_RULE_KEYS.every((key) => demoRuleValid(p.rules[key]));
}

const copyParameters = (p: DemoDisplayParameters): DemoDisplayParameters => ({ tau: p.tau, rules: Object.fromEntries(DEMO_RULE_KEYS.map((k) => [k, { ...p.rules[k] }])) as DemoDisplayParameters["rules"] });
const allOff = (): DemoDisplayParameters => {
  const p = defaultDemoParameters();
  for (const key of DEMO_RULE_KEYS) p.rules[key].enabled = false;
  return p;
};

interface Texts {
  threshold: string;
  factor: string;
}

function RuleCard({ ruleKey, rule, texts, onText, onRule }: { ruleKey: DemoRuleKey; rule: DemoDisplayRule; texts: Texts; onText: (t: Texts) => void; onRule: (r: DemoDisplayRule) => void }) {
  const { t } = useTexts();
  const meta = RULES[ruleKey];
  const [inverse, setInverse] = useState<{ a: string; b: string } | null>(null);
  const thresholdValid = Number.isFinite(rule.threshold) && rule.threshold >= 0;
  const factorValid = demoRuleValid({ enabled: true, threshold: 0, factor: rule.factor });
  const a = inverse ? Number(inverse.a) : Number.NaN;
  const b = inverse ? Number(inverse.b) : Number.NaN;
  const inverseFactor = inverse ? demoInverseFactor(a, b, rule.threshold) : null;
  return (
    <section className="gcs-demo-rule" data-rule={ruleKey}>
      <h4>{t(`${D}.rules.${ruleKey}`)}</h4>
      <Toggle
        id={`demo-rule-${ruleKey}`}
        size="sm"
        labelText={t(`${D}.rules.${ruleKey}`)}
        hideLabel
        labelA={t(`${D}.off`)}
        labelB={t(`${D}.on`)}
        toggled={rule.enabled}
        onToggle={(enabled) => onRule({ ...rule, enabled })}
      />
      <TextInput
          id={`demo-threshold-${ruleKey}`}
          size="sm"
          labelText={t(`${D}.rule.threshold`, { unit: meta.unit })}
          data-testid={`demo-threshold-${ruleKey}`}
          value={texts.threshold}
          onChange={(e) => {
            onText({ ...texts, threshold: e.target.value });
            onRule({ ...rule, threshold: editedNumber(e.target.value) });
          }}
        />
      {!thresholdValid && <small role="alert">{t(`${D}.rule.thresholdInvalid`)}</small>}
      <TextInput
          id={`demo-factor-${ruleKey}`}
          size="sm"
          labelText={t(`${D}.rule.factor`)}
          data-testid={`demo-factor-${ruleKey}`}
          value={texts.factor}
          onChange={(e) => {
            onText({ ...texts, factor: e.target.value });
            onRule({ ...rule, factor: editedNumber(e.target.value) });
          }}
        />
      {!factorValid && <small role="alert">{t(`${D}.rule.factorRange`)}</small>}
      <KitSlider
        id={`demo-factor-slider-${ruleKey}`}
        label={t(`${D}.rule.factor`)}
        hideLabel
        min={1}
        max={5}
        step={0.1}
        disabled={!factorValid}
        withField={false}
        value={factorValid ? rule.factor : 1}
        onChange={(value) => {
          const factor = Math.round(value * 10) / 10;
          onText({ ...texts, factor: String(factor) });
          onRule({ ...rule, factor });
        }}
      />
      <table className="cds--data-table cds--data-table--sm" data-testid={`demo-preview-${ruleKey}`}>
        <tbody>
          <tr>
            <th>{t(`${D}.rule.real`)}</th>
            {DEMO_PREVIEW_REAL.map((v) => (
              <td key={v}>{v}</td>
            ))}
          </tr>
          <tr>
            <th>{t(`${D}.rule.shown`)}</th>
            {demoPreview(rule).map((v, i) => (
              <td key={i}>{v}</td>
            ))}
          </tr>
        </tbody>
      </table>
      <Button kind="tertiary" size="sm" type="button" onClick={() => setInverse(inverse ? null : { a: "80", b: "100" })}>
        {t(`${D}.rule.inverse`)}
      </Button>
      {inverse && (
        <div className="gcs-demo-inverse">
          <TextInput id={`demo-inverse-a-${ruleKey}`} size="sm" labelText={t(`${D}.rule.realA`)} value={inverse.a} onChange={(e) => setInverse({ ...inverse, a: e.target.value })} />
          <TextInput id={`demo-inverse-b-${ruleKey}`} size="sm" labelText={t(`${D}.rule.shownB`)} value={inverse.b} onChange={(e) => setInverse({ ...inverse, b: e.target.value })} />
          <Button kind="tertiary" size="sm"
            type="button"
            disabled={inverseFactor === null}
            onClick={() => {
              if (inverseFactor === null) return;
              onText({ ...texts, factor: String(inverseFactor) });
              onRule({ ...rule, factor: inverseFactor });
            }}
          >
            {t(`${D}.rule.applyFactor`)}
          </Button>
          <p>{inverseFactor === null ? t(`${D}.rule.inverseInvalid`) : t(`${D}.rule.inverseFactor`, { factor: ((b - rule.threshold) / (a - rule.threshold)).toFixed(2) })}</p>
        </div>
      )}
    </section>
  );
}

const textsOf = (p: DemoDisplayParameters) => Object.fromEntries(DEMO_RULE_KEYS.map((k) => [k, { threshold: String(p.rules[k].threshold), factor: String(p.rules[k].factor) }])) as Record<DemoRuleKey, Texts>;

export function DemoDisplayPanel({ record }: { record: DemoDisplaySettings }) {
  const { t } = useTexts();
  const on = useDemoSwitch();
  const [editor, setEditor] = useState(() => copyParameters(record.parameters));
  const [texts, setTexts] = useState(() => textsOf(record.parameters));
  const [tauText, setTauText] = useState(String(record.parameters.tau));
  const [preset, setPreset] = useState("");
  const [tab, setTab] = useState<"height" | "speed">("height");
  const [dialog, setDialog] = useState<NameDialogMode | null>(null);
  const [name, setName] = useState("");
  const [message, setMessage] = useState("");
  const valid = demoParametersValid(editor);
  const saved = record.presets.some((p) => p.name === preset);

  const edit = (next: DemoDisplayParameters, note?: string) => {
    setEditor(next);
    if (demoParametersValid(next)) {
      store().setDemoDisplay({ ...record, parameters: copyParameters(next) });
      if (note) setMessage(note);
    }
  };
  const load = (p: DemoDisplayParameters, note?: string) => {
    const copy = copyParameters(p);
    setTexts(textsOf(copy));
    setTauText(String(copy.tau));
    edit(copy, note);
  };
  const choosePreset = (value: string) => {
    setPreset(value);
    if (value === "标准演示") load(defaultDemoParameters());
    else if (value === "全部关闭") load(allOff());
    else {
      const found = record.presets.find((p) => p.name === value);
      if (found) load(found.parameters);
    }
  };
  const submit = () => {
    if (!dialog || !presetNameAccepted(name, dialog, record.presets, saved ? preset : null, valid)) return;
    const trimmed = name.trim();
    let presets = record.presets;
    let selected: string = trimmed;
    if (dialog === "save") presets = [...presets, { name: trimmed, parameters: copyParameters(editor) }];
    else if (dialog === "rename") presets = presets.map((p) => (p.name === preset ? { ...p, name: trimmed } : p));
    else {
      presets = presets.filter((p) => p.name !== preset);
      selected = "";
    }
    store().setDemoDisplay({ ...record, presets });
    setPreset(selected);
    setDialog(null);
    setMessage(t(`${D}.presetsUpdated`));
  };

  const dialogTitle = t(`${D}.${dialog === "save" ? "saveAs" : dialog === "rename" ? "rename" : "remove"}`);
  return (
    <div className="gcs-settings-section gcs-demo-panel" data-section="demo">
      <h2>{t(`${D}.heading`)}</h2>
      <p>{t(`${D}.copy`)}</p>
      <div className="gcs-demo-toolbar">
        <Toggle
          id="demo-master"
          size="sm"
          labelText={t(`${D}.master`)}
          labelA={t(`${D}.off`)}
          labelB={t(`${D}.on`)}
          data-testid="demo-master"
          toggled={demoDisplayActive(on, record)}
          disabled={!record.unlocked || (!on && !valid)}
          onToggle={(checked) => setDemoSwitch(checked, record)}
        />
        <Select id="demo-preset" size="sm" labelText={t(`${D}.preset`)} data-testid="demo-preset" value={preset} onChange={(e) => choosePreset(e.target.value)}>
          <SelectItem value="" text={t(`${D}.currentParameters`)} />
          {RESERVED_PRESET_NAMES.map((n) => (
            <SelectItem key={n} value={n} text={RESERVED_LABELS[n] ? t(RESERVED_LABELS[n]) : n} />
          ))}
          {record.presets.map((p) => (
            <SelectItem key={p.name} value={p.name} text={p.name} />
          ))}
        </Select>
        <Button kind="tertiary" size="sm" type="button" disabled={!saveAsEnabled(valid, record.presets.length)} onClick={() => (setName(""), setDialog("save"))}>
          {t(`${D}.saveAs`)}
        </Button>
        <Button kind="tertiary" size="sm" type="button" aria-label={t(`${D}.rename`)} title={t(`${D}.rename`)} disabled={!saved} onClick={() => (setName(preset), setDialog("rename"))}>
          ✎
        </Button>
        <Button kind="tertiary" size="sm" type="button" aria-label={t(`${D}.remove`)} title={t(`${D}.remove`)} disabled={!saved} onClick={() => setDialog("delete")}>
          🗑
        </Button>
      </div>
      <div role="tablist">
        {(["height", "speed"] as const).map((id) => (
          <Button kind="tertiary" size="sm" key={id} role="tab" type="button" aria-selected={tab === id} onClick={() => setTab(id)}>
            {t(`${D}.${id}`)}
          </Button>
        ))}
      </div>
      {DEMO_RULE_KEYS.filter((key) => RULES[key].tab === tab).map((key) => (
        <RuleCard
          key={key}
          ruleKey={key}
          rule={editor.rules[key]}
          texts={texts[key]}
          onText={(next) => setTexts({ ...texts, [key]: next })}
          onRule={(rule) => edit({ ...editor, rules: { ...editor.rules, [key]: rule } })}
        />
      ))}
      <div className="gcs-demo-footer">
        <TextInput
            id="demo-tau"
            size="sm"
            labelText={t(`${D}.tau`)}
            data-testid="demo-tau"
            value={tauText}
            onChange={(e) => {
              setTauText(e.target.value);
              edit({ ...editor, tau: editedNumber(e.target.value) });
            }}
          />
        {!(Number.isFinite(editor.tau) && editor.tau >= 0 && editor.tau <= 10) && <small role="alert">{t(`${D}.tauRange`)}</small>}
        <Button kind="tertiary" size="sm" type="button" onClick={() => (setPreset("标准演示"), load(defaultDemoParameters(), t(`${D}.restored`)))}>
          {t(`${D}.restoreDefaults`)}
        </Button>
        <Button kind="tertiary" size="sm"
          type="button"
          onClick={() => {
            setDemoSwitch(false, record);
            store().setDemoDisplay({ ...record, unlocked: false });
          }}
        >
          {t(`${D}.hideEntry`)}
        </Button>
      </div>
      <p role="status" data-testid="demo-status">
        {valid ? message : t(`${D}.invalid`)}
      </p>
      {dialog && (
        <div
          role="dialog"
          aria-label={dialogTitle}
          className="gcs-demo-name-dialog"
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            // Only this dialog closes; the settings around it stay open.
            e.preventDefault();
            setDialog(null);
          }}
        >
          <h3>{dialogTitle}</h3>
          {dialog === "delete" ? (
            <p>{t(`${D}.confirmDelete`, { name: preset })}</p>
          ) : (
            <>
              <TextInput id="demo-preset-name" size="sm" labelText={t(`${D}.presetName`)} data-testid="demo-preset-name" maxLength={40} value={name} onChange={(e) => setName(e.target.value)} />
              {name !== "" && !presetNameAccepted(name, dialog, record.presets, saved ? preset : null, valid) && <small role="alert">{t(`${D}.nameRejected`)}</small>}
            </>
          )}
          <Button kind="tertiary" size="sm" type="button" data-testid="demo-name-submit" className={dialog === "delete" ? "gcs-danger" : undefined} disabled={!presetNameAccepted(name, dialog, record.presets, saved ? preset : null, valid)} onClick={submit}>
            {t(`${D}.${dialog === "delete" ? "delete" : "save"}`)}
          </Button>
          <Button kind="tertiary" size="sm" type="button" onClick={() => setDialog(null)}>
            {t(`${D}.cancel`)}
          </Button>
        </div>
      )}
    </div>
  );
}
