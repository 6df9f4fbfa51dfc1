// The demo display panel: shown readouts mapped above a threshold. Its texts are fixed Chinese.
// Edited parameters are stored only while valid; the stored record keeps the last valid set.
import { Button } from "@carbon/react";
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
import { demoDisplayActive, setDemoSwitch, useDemoSwitch } from "./demoSwitch";
import { demoPreview, DEMO_PREVIEW_REAL, editedNumber, presetNameAccepted, saveAsEnabled, type NameDialogMode } from "./settingsDialogRules";

const RULES: Record<DemoRuleKey, { label: string; unit: string; tab: "height" | "speed" }> = {
  sceneHeight: { label: "场景高度 Z", unit: "m", tab: "height" },
  altitude: { label: "GNSS 海拔高度", unit: "m", tab: "height" },
  horizontalSpeed: { label: "水平速度分量", unit: "m/s", tab: "speed" },
  totalSpeed: { label: "合速度", unit: "m/s", tab: "speed" },
  verticalSpeed: { label: "垂直速度", unit: "m/s", tab: "speed" },
};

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
  const meta = RULES[ruleKey];
  const [inverse, setInverse] = useState<{ a: string; b: string } | null>(null);
  const thresholdValid = Number.isFinite(rule.threshold) && rule.threshold >= 0;
  const factorValid = demoRuleValid({ enabled: true, threshold: 0, factor: rule.factor });
  const a = inverse ? Number(inverse.a) : Number.NaN;
  const b = inverse ? Number(inverse.b) : Number.NaN;
  const inverseFactor = inverse ? demoInverseFactor(a, b, rule.threshold) : null;
  return (
    <section className="gcs-demo-rule" data-rule={ruleKey}>
      <h4>{meta.label}</h4>
      <label>
        <input type="checkbox" role="switch" checked={rule.enabled} onChange={(e) => onRule({ ...rule, enabled: e.target.checked })} />
        {rule.enabled ? "开启" : "关闭"}
      </label>
      <label>
        {`阈值 (${meta.unit})`}
        <input className="cds--text-input cds--text-input--sm"
          data-testid={`demo-threshold-${ruleKey}`}
          value={texts.threshold}
          onChange={(e) => {
            onText({ ...texts, threshold: e.target.value });
            onRule({ ...rule, threshold: editedNumber(e.target.value) });
          }}
        />
      </label>
      {!thresholdValid && <small role="alert">阈值须为非负数</small>}
      <label>
        倍率
        <input className="cds--text-input cds--text-input--sm"
          data-testid={`demo-factor-${ruleKey}`}
          value={texts.factor}
          onChange={(e) => {
            onText({ ...texts, factor: e.target.value });
            onRule({ ...rule, factor: editedNumber(e.target.value) });
          }}
        />
      </label>
      {!factorValid && <small role="alert">1–5，步进 0.1</small>}
      <KitSlider
        id={`demo-factor-slider-${ruleKey}`}
        label="倍率"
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
            <th>实际</th>
            {DEMO_PREVIEW_REAL.map((v) => (
              <td key={v}>{v}</td>
            ))}
          </tr>
          <tr>
            <th>展示</th>
            {demoPreview(rule).map((v, i) => (
              <td key={i}>{v}</td>
            ))}
          </tr>
        </tbody>
      </table>
      <Button kind="tertiary" size="sm" type="button" onClick={() => setInverse(inverse ? null : { a: "80", b: "100" })}>
        按目标反推
      </Button>
      {inverse && (
        <div className="gcs-demo-inverse">
          <label>
            实际 A
            <input className="cds--text-input cds--text-input--sm" value={inverse.a} onChange={(e) => setInverse({ ...inverse, a: e.target.value })} />
          </label>
          <label>
            展示 B
            <input className="cds--text-input cds--text-input--sm" value={inverse.b} onChange={(e) => setInverse({ ...inverse, b: e.target.value })} />
          </label>
          <Button kind="tertiary" size="sm"
            type="button"
            disabled={inverseFactor === null}
            onClick={() => {
              if (inverseFactor === null) return;
              onText({ ...texts, factor: String(inverseFactor) });
              onRule({ ...rule, factor: inverseFactor });
            }}
          >
            应用倍率
          </Button>
          <p>{inverseFactor === null ? "A 必须大于阈值，倍率须在 1–5 之间" : `倍率 ${((b - rule.threshold) / (a - rule.threshold)).toFixed(2)}，应用时取一位小数`}</p>
        </div>
      )}
    </section>
  );
}

const textsOf = (p: DemoDisplayParameters) => Object.fromEntries(DEMO_RULE_KEYS.map((k) => [k, { threshold: String(p.rules[k].threshold), factor: String(p.rules[k].factor) }])) as Record<DemoRuleKey, Texts>;

export function DemoDisplayPanel({ record }: { record: DemoDisplaySettings }) {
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
    setMessage("预设已更新");
  };

  return (
    <div className="gcs-settings-section gcs-demo-panel" data-section="demo">
      <h2>演示模式</h2>
      <p>仅修改展示数值；飞行操作、告警、日志与导出使用真实值。</p>
      <div className="gcs-demo-toolbar">
        <label>
          总开关
          <input
            type="checkbox"
            role="switch"
            data-testid="demo-master"
            checked={demoDisplayActive(on, record)}
            disabled={!record.unlocked || (!on && !valid)}
            onChange={(e) => setDemoSwitch(e.target.checked, record)}
          />
          {demoDisplayActive(on, record) ? "开启" : "关闭"}
        </label>
        <label>
          预设
          <select className="cds--select-input cds--select-input--sm" data-testid="demo-preset" value={preset} onChange={(e) => choosePreset(e.target.value)}>
            <option value="">当前参数</option>
            {RESERVED_PRESET_NAMES.map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
            {record.presets.map((p) => (
              <option key={p.name} value={p.name}>
                {p.name}
              </option>
            ))}
          </select>
        </label>
        <Button kind="tertiary" size="sm" type="button" disabled={!saveAsEnabled(valid, record.presets.length)} onClick={() => (setName(""), setDialog("save"))}>
          另存为
        </Button>
        <Button kind="tertiary" size="sm" type="button" aria-label="重命名预设" title="重命名预设" disabled={!saved} onClick={() => (setName(preset), setDialog("rename"))}>
          ✎
        </Button>
        <Button kind="tertiary" size="sm" type="button" aria-label="删除预设" title="删除预设" disabled={!saved} onClick={() => setDialog("delete")}>
          🗑
        </Button>
      </div>
      <div role="tablist">
        {(["height", "speed"] as const).map((id) => (
          <Button kind="tertiary" size="sm" key={id} role="tab" type="button" aria-selected={tab === id} onClick={() => setTab(id)}>
            {id === "height" ? "高度" : "速度"}
          </Button>
        ))}
      </div>
      {DEMO_RULE_KEYS.filter((key) => RULES[key].tab === tab).map((key) => (
        <RuleCard
          key={key}
          ruleKey={key}
          rule={editor.rules[key]}
          texts={texts[key]}
          onText={(t) => setTexts({ ...texts, [key]: t })}
          onRule={(rule) => edit({ ...editor, rules: { ...editor.rules, [key]: rule } })}
        />
      ))}
      <div className="gcs-demo-footer">
        <label>
          滤波时间常数 (s)
          <input className="cds--text-input cds--text-input--sm"
            data-testid="demo-tau"
            value={tauText}
            onChange={(e) => {
              setTauText(e.target.value);
              edit({ ...editor, tau: editedNumber(e.target.value) });
            }}
          />
        </label>
        {!(Number.isFinite(editor.tau) && editor.tau >= 0 && editor.tau <= 10) && <small role="alert">范围 0–10 秒</small>}
        <Button kind="tertiary" size="sm" type="button" onClick={() => (setPreset("标准演示"), load(defaultDemoParameters(), "已恢复默认"))}>
          恢复默认
        </Button>
        <Button kind="tertiary" size="sm"
          type="button"
          onClick={() => {
            setDemoSwitch(false, record);
            store().setDemoDisplay({ ...record, unlocked: false });
          }}
        >
          隐藏入口
        </Button>
      </div>
      <p role="status" data-testid="demo-status">
        {valid ? message : "参数无效，未保存；正在使用上次有效配置"}
      </p>
      {dialog && (
        <div
          role="dialog"
          aria-label={dialog === "save" ? "另存为预设" : dialog === "rename" ? "重命名预设" : "删除预设"}
          className="gcs-demo-name-dialog"
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            // Only this dialog closes; the settings around it stay open.
            e.preventDefault();
            setDialog(null);
          }}
        >
          <h3>{dialog === "save" ? "另存为预设" : dialog === "rename" ? "重命名预设" : "删除预设"}</h3>
          {dialog === "delete" ? (
            <p>{`删除「${preset}」？`}</p>
          ) : (
            <label>
              预设名称
              <input className="cds--text-input cds--text-input--sm" data-testid="demo-preset-name" maxLength={40} value={name} onChange={(e) => setName(e.target.value)} />
              {name !== "" && !presetNameAccepted(name, dialog, record.presets, saved ? preset : null, valid) && <small role="alert">名称无效或已存在</small>}
            </label>
          )}
          <Button kind="tertiary" size="sm" type="button" data-testid="demo-name-submit" className={dialog === "delete" ? "gcs-danger" : undefined} disabled={!presetNameAccepted(name, dialog, record.presets, saved ? preset : null, valid)} onClick={submit}>
            {dialog === "delete" ? "删除" : "保存"}
          </Button>
          <Button kind="tertiary" size="sm" type="button" onClick={() => setDialog(null)}>
            取消
          </Button>
        </div>
      )}
    </div>
  );
}
