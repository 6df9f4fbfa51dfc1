import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { allTextKeys } from "../../platform/runtime/texts/keyList";
import { SUPPORTED_LOCALES } from "../../platform/runtime/texts/languages";
import { TEXT_TABLES, buildTables, mergeTables, nestGroups, tableKeys, textAt, type TextTable } from "../../platform/runtime/texts/registry";

// Each language's base files (one per group of the base table) and the screen files, apart:
// a key is written in one of them only.
const BASE_FILES = import.meta.glob(["../../platform/runtime/texts/*/*.ts", "!**/index.ts", "!**/screens/**"], { eager: true, import: "default" }) as Record<string, Record<string, Record<string, string>>>;
const SCREEN_FILES = import.meta.glob("../../platform/runtime/texts/screens/*.ts", { eager: true, import: "default" }) as Record<string, Record<string, TextTable | undefined>>;

const KEYS = allTextKeys();
const MISSING_FILE = resolve(__dirname, "../../platform/runtime/texts/missing-keys.json");
const committedMissing = JSON.parse(readFileSync(MISSING_FILE, "utf8")) as Record<string, string[]>;

function missingIn(table: TextTable): string[] {
  return KEYS.filter((key) => {
    const text = textAt(table, key);
    return text === undefined || text.trim() === "";
  });
}

function marks(text: string): string[] {
  return [...text.matchAll(/\{\{\s*([A-Za-z0-9_]+)\s*\}\}/g)].map((m) => m[1]).sort();
}

describe("text key list", () => {
  // 2,726 keys, the failed screen's line for a LAN browser refused by the gateway, the
  // workbench's loading placeholder, the Fleet workspace's leader pose fields and its map
  // legend's target slots, the rail's two reasons for a disabled workspace, the connect run's
  // own failures, the flight-log download's failures, the wait labels of the manager's rows and
  // the texts of the library's result codes, the UGV planning panel's words, the leader topic's
  // failures, the fleet group's title, the protection notice's time and the console's own failures of
  // point-cloud transfers, UGV driving, planner cancels, an unaligned scene and the connection
  // manager's waits, the status rail's and resource strip's texts, the route table's, the media
  // answers, the configuration save's failures and the header card's conflict, the protocol
  // monitor page's labels and gate readings, and the device configuration's write locks, scope
  // texts and save checks, the data monitor preview's facts, the password button, the demo mark,
  // the demo display panel, the move point's two frames, the dialogs' close button, the
  // protocol monitor's session and agent readings and the bandwidth units, a live view's frozen
  // picture and its take-over by another console, a lost ground station, a stopped vehicle's
  // card, the emergency stop's wait, a given-up control's feedback and the device's configuration status.
  it("holds the 3,107 keys in nine groups, each once", () => {
    expect(KEYS).toHaveLength(3107);
    expect(new Set(KEYS).size).toBe(KEYS.length);
    const groups = [...new Set(KEYS.map((k) => k.split(".")[0]))];
    expect(groups).toEqual(["endpointOperations", "streamDiagnostics", "parameterAuto", "routeEditing", "team", "alerts", "settings", "shell", "widgets"]);
    const counts = Object.fromEntries(groups.map((g) => [g, KEYS.filter((k) => k.split(".")[0] === g).length]));
    expect(counts).toEqual({ endpointOperations: 74, streamDiagnostics: 15, parameterAuto: 8, routeEditing: 9, team: 69, alerts: 18, settings: 645, shell: 2212, widgets: 57 });
    for (const key of KEYS) expect(key).toMatch(/^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)+$/);
    // A few thousand checks: a loaded machine needs more than the default five seconds.
  }, 30000);
});

describe("text tables", () => {
  it("writes each key of a language in one file only", () => {
    for (const locale of SUPPORTED_LOCALES) {
      const homes = new Map<string, string[]>();
      const add = (key: string, file: string) => homes.set(key, [...(homes.get(key) ?? []), file.replace(/^.*\/texts\//, "")]);
      for (const [file, groups] of Object.entries(BASE_FILES)) {
        if (file.includes(`/${locale}/`)) for (const key of tableKeys(nestGroups(groups))) add(key, file);
      }
      for (const [file, screen] of Object.entries(SCREEN_FILES)) {
        const table = screen[locale];
        if (table) for (const key of tableKeys(table)) add(key, file);
      }
      const twice = [...homes].filter(([, files]) => files.length > 1).map(([key, files]) => `${key}: ${files.join(", ")}`);
      expect({ locale, twice }).toEqual({ locale, twice: [] });
    }
  });

  it("zh-CN has a text for every key", () => {
    const missing = missingIn(TEXT_TABLES["zh-CN"]);
    if (missing.length > 0) console.error(`zh-CN lacks ${missing.length} texts:\n${missing.join("\n")}`);
    expect(missing).toEqual([]);
  });

  it("no table holds a key outside the list", () => {
    const known = new Set(KEYS);
    for (const locale of SUPPORTED_LOCALES) {
      const extra = tableKeys(TEXT_TABLES[locale]).filter((key) => !known.has(key));
      expect({ locale, extra }).toEqual({ locale, extra: [] });
    }
  });

  it("en-US and uk-UA lack only texts already listed as missing (the list only shrinks)", () => {
    for (const locale of ["en-US", "uk-UA"] as const) {
      const missing = missingIn(TEXT_TABLES[locale]);
      const allowed = new Set(committedMissing[locale] ?? []);
      if (missing.length > 0) console.info(`${locale} lacks ${missing.length} texts (shown in zh-CN):\n${missing.join("\n")}`);
      const written = (committedMissing[locale] ?? []).filter((key) => !missing.includes(key));
      if (written.length > 0) console.info(`${locale}: ${written.length} keys now have texts; drop them from missing-keys.json`);
      expect({ locale, newlyMissing: missing.filter((key) => !allowed.has(key)) }).toEqual({ locale, newlyMissing: [] });
    }
  });

  it("a translation carries the same interpolation marks as the zh-CN text", () => {
    const wrong: string[] = [];
    for (const key of KEYS) {
      const zh = textAt(TEXT_TABLES["zh-CN"], key);
      if (zh === undefined) continue;
      for (const locale of ["en-US", "uk-UA"] as const) {
        const text = textAt(TEXT_TABLES[locale], key);
        if (text !== undefined && marks(text).join() !== marks(zh).join()) wrong.push(`${locale} ${key}: ${text}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it("texts have no unbalanced interpolation braces", () => {
    const wrong: string[] = [];
    for (const locale of SUPPORTED_LOCALES) {
      for (const key of tableKeys(TEXT_TABLES[locale])) {
        const text = textAt(TEXT_TABLES[locale], key) ?? "";
        if (text.replace(/\{\{\s*[A-Za-z0-9_]+\s*\}\}/g, "").match(/\{\{|\}\}/)) wrong.push(`${locale} ${key}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  // Texts other parts of the console and the operator rely on word for word.
  it.each<[string, string, string]>([
    ["settings.gateway.unavailable", "Gateway 未运行", "Gateway is not running"],
    ["settings.gateway.unavailableCopy", "启动 Desktop App 或 Vantor Gateway 后可用。", "Start the Desktop App or Vantor Gateway to enable this setting."],
    ["settings.gateway.addressPending", "正在获取地址", "Resolving address"],
    ["settings.gateway.state.local", "仅本机", "This device only"],
    ["settings.gateway.state.lan", "局域网", "Local network"],
    ["settings.gateway.copyLink", "复制", "Copy"],
    ["settings.gateway.copied", "已复制", "Copied"],
    ["settings.runtimeLogs.retentionCopy", "底部日志最多保留这么多条，超出后丢弃最旧记录。范围 {{min}}–{{max}}。", "The console keeps at most this many entries and discards the oldest. Range {{min}}–{{max}}."],
    ["settings.runtimeLogs.unavailable", "当前运行环境没有本地日志目录", "No local log directory in this runtime"],
    ["settings.notifications.policy.persist", "常驻", "Stay"],
    ["settings.notifications.policy.timed", "定时", "Timed"],
    ["settings.notifications.policy.hidden", "不显示", "Hidden"],
    ["settings.appearance.resetScale", "重置 {{scale}}%", "Reset {{scale}}%"],
    ["settings.glass.warning", "全透明可能让文字难以辨认。", "Fully transparent panels may make text hard to read."],
    ["parameterAuto.auto", "自动", "Automatic"],
    ["parameterAuto.autoNumber", "请输入有效十进制数字。", "Enter a finite decimal number."],
    ["parameterAuto.autoPositive", "焦距必须大于 0。", "Focal length must be greater than zero."],
    ["settings.maintenance.parameters.offline", "设备未连接", "Device not connected"],
    ["settings.maintenance.parameters.writeLocked", "参数写入已锁定：{{reason}}", "Parameter writes are locked: {{reason}}"],
    ["settings.maintenance.parameters.errors.loadFailed", "读取参数模块失败。", "Failed to load parameter modules."],
    ["settings.maintenance.parameters.errors.required", "此参数不能为空。", "This parameter is required."],
    ["settings.maintenance.parameters.errors.number", "请输入有效数字。", "Enter a valid number."],
    ["settings.maintenance.parameters.errors.numberList", "请输入用逗号分隔的数字。", "Enter comma-separated numbers."],
    ["settings.maintenance.parameters.errors.minimum", "数值低于允许范围。", "The value is below the allowed range."],
    ["settings.maintenance.parameters.errors.maximum", "数值高于允许范围。", "The value is above the allowed range."],
    ["settings.maintenance.parameters.errors.pattern", "输入格式不符合要求。", "The value does not match the required format."],
    ["settings.maintenance.parameters.errors.schemeActivateFailed", "应用方案失败", "Failed to apply the scheme"],
    ["settings.maintenance.parameters.errors.schemeActivateStale", "设备没有给出当前实施方案的修订，请刷新后重试。", "The device did not report a revision for the active scheme. Refresh and try again."],
    ["settings.maintenance.parameters.scheme.applied", "方案 {{id}} 已设为实施方案。", "Scheme {{id}} is now the active scheme."],
    ["settings.maintenance.parameters.scheme.cleared", "已取消方案 {{id}} 的应用，参数回落到 L1 + L2 默认。", "Scheme {{id}} is no longer applied; parameters fall back to L1 + L2 defaults."],
    ["settings.maintenance.parameters.policies.hotReload", "热更新", "Hot reload"],
    ["settings.maintenance.parameters.policies.componentRestart", "组件重启", "Restart module"],
    ["settings.maintenance.parameters.policies.endpointRestart", "端点重启", "Restart endpoint"],
    ["settings.maintenance.parameters.policies.deviceReboot", "设备重启", "Reboot device"],
    ["settings.maintenance.parameters.policies.rebuildRequired", "需重新编译", "Rebuild"],
    ["settings.maintenance.parameters.policies.manual", "手动生效", "Manual"],
    ["settings.maintenance.deviceEnvironment.notice.none", "无改动", "No changes"],
    ["settings.maintenance.deviceEnvironment.notice.unchanged", "提交值与设备当前值相同，设备未做改动。", "The submitted value equals the device's current value; nothing changed."],
    ["settings.maintenance.deviceEnvironment.error.conflictTitle", "配置已被其它来源修改", "Configuration changed elsewhere"],
    ["settings.maintenance.deviceEnvironment.error.unknown_field", "设备不认识字段 {{path}}。", "The device does not recognise field {{path}}."],
    ["settings.maintenance.deviceEnvironment.error.invalid_value", "设备拒绝了该值（值无效）。", "The device rejected the value (invalid value)."],
    ["settings.maintenance.deviceEnvironment.error.read_only", "该字段为只读，设备拒绝了写入。", "The field is read-only; the device rejected the write."],
    ["settings.maintenance.deviceEnvironment.error.missing_env_file", "设备上还没有环境配置文件，请先在设备上完成初始化。", "The device has no environment file yet; complete initialization first."],
    ["settings.maintenance.deviceEnvironment.error.write_failed", "写入设备失败。", "Writing to the device failed."],
    ["settings.maintenance.ota.updateState.idle", "待命", "Idle"],
    ["settings.maintenance.ota.updateState.checking", "检查中", "Checking"],
    ["settings.maintenance.ota.updateState.no-update", "无需更新", "No update"],
    ["settings.maintenance.ota.updateState.available", "可升级", "Update available"],
    ["settings.maintenance.ota.updateState.downloading", "下载中", "Downloading"],
    ["settings.maintenance.ota.updateState.verified", "已校验", "Verified"],
    ["settings.maintenance.ota.updateState.staged", "已预装", "Staged"],
    ["settings.maintenance.ota.updateState.installing", "安装中", "Installing"],
    ["settings.maintenance.ota.updateState.restarting", "重启中", "Restarting"],
    ["settings.maintenance.ota.updateState.blocked", "升级受阻", "Update blocked"],
    ["settings.maintenance.ota.updateState.failed", "升级失败", "Update failed"],
    ["settings.maintenance.ota.updateState.server-error", "服务器错误", "Server error"],
    ["settings.maintenance.ota.blockingReasons.maintenance-lock-required", "设备 OTA 需要维护锁", "Device OTA requires maintenance lock"],
    ["settings.maintenance.ota.blockingReasons.ota-critical-stage", "OTA 关键阶段进行中", "OTA critical stage is active"],
    ["shell.startup.phases.runtime", "运行环境", "Runtime"],
    ["shell.startup.phases.bridge", "原生通信", "Native link"],
    ["shell.startup.phases.settings", "本机配置", "Local settings"],
    ["shell.startup.phases.interface", "控制界面", "Operator UI"],
    ["shell.startup.title", "正在启动地面站", "Starting ground station"],
    ["shell.startup.failedTitle", "地面站启动失败", "Ground station failed to start"],
    ["shell.startup.failedCopy", "必要资源未能完整加载", "Required resources did not load completely"],
    ["shell.startup.retry", "重新加载", "Reload"],
  ])("%s", (key, zh, en) => {
    expect(textAt(TEXT_TABLES["zh-CN"], key)).toBe(zh);
    expect(textAt(TEXT_TABLES["en-US"], key)).toBe(en);
  });
});

describe("screen text files", () => {
  const base = { "zh-CN": nestGroups({ "a.b": { c: "甲", d: "乙" } }), "en-US": nestGroups({ "a.b": { c: "A" } }), "uk-UA": {} };

  it("merge over the base at once, nested by path, later files winning", () => {
    const { tables, rejected } = buildTables(
      {
        "./screens/one.ts": { "en-US": { a: { b: { d: "B" } } }, "uk-UA": { a: { b: { c: "А" } } } },
        "./screens/two.ts": { "en-US": { a: { b: { d: "B2" }, e: "E" } } },
      },
      base,
    );
    expect(rejected).toEqual([]);
    expect(tables["en-US"]).toEqual({ a: { b: { c: "A", d: "B2" }, e: "E" } });
    expect(tables["uk-UA"]).toEqual({ a: { b: { c: "А" } } });
    expect(tables["zh-CN"]).toBe(base["zh-CN"]);
  });

  it("skip malformed entries and name them, keeping every good text", () => {
    const { tables, rejected } = buildTables(
      {
        "./screens/bad.ts": { "en-US": { a: { b: { c: 7, d: null, e: ["x"], f: "F" } } }, "fr-FR": { a: "x" } },
        "./screens/worse.ts": "not a table",
      },
      base,
    );
    expect(tables["en-US"]).toEqual({ a: { b: { c: "A", f: "F" } } });
    expect(rejected.sort()).toEqual(["./screens/bad.ts en-US a.b.c", "./screens/bad.ts en-US a.b.d", "./screens/bad.ts en-US a.b.e", "./screens/bad.ts fr-FR", "./screens/worse.ts"]);
  });

  it("a text never turns into a group or back by accident of the merge", () => {
    expect(mergeTables({ a: "text" }, { a: { b: "B" } })).toEqual({ a: { b: "B" } });
    expect(mergeTables({ a: { b: "B" } }, { a: "text" })).toEqual({ a: "text" });
  });
});
