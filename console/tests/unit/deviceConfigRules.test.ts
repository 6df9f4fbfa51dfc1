import { describe, expect, it } from "vitest";
import {
  applyAfterSave,
  classifyEnvError,
  describeLocale,
  envSaveNotice,
  formatValue,
  int64FromText,
  isConflictMessage,
  isIdentityField,
  moduleLabel,
  moduleOffered,
  PATTERN_MAX_LENGTH,
  PATTERN_TEXT_MAX_LENGTH,
  patternMatches,
  policyBadge,
  policyEffectKey,
  policyOrder,
  saveValidationText,
  scopeTextKey,
  validateFieldText,
  variantDeletable,
  writeLock,
  type ConfigFieldSchema,
  type LockContext,
  type LockVehicle,
} from "../../components/settings/workspace/deviceConfigRules";
import { textIn } from "../../platform/runtime/commands/screenTexts";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const PLANNER = "vantor.params.vantor_uav_planner";
const UAV_MODULES = [
  "vantor.params.uav_control",
  "vantor.params.vantor_uav_control",
  "vantor.params.vantor_perception_npu_tracking",
  "vantor.params.vantor_perception_single_aruco_tracking",
  "vantor.params.vantor_perception_aruco_board_tracking",
];
const field = (over: Partial<ConfigFieldSchema>): ConfigFieldSchema => ({ path: "a.b", valueType: "double", ...over });

describe("device configuration: field text", () => {
  const fx = field({ path: "grid_map.depth_fx", valueType: "string" });
  const cx = field({ path: "grid_map.depth_cx", valueType: "string" });
  it.each<[string, ConfigFieldSchema, string, string | null]>([
    ["focal auto", fx, "auto", null],
    ["focal 600", fx, "600", null],
    ["focal 6e2", fx, " 6e2 ", null],
    ["focal 0", fx, "0", "autoPositive"],
    ["focal -1", fx, "-1", "autoPositive"],
    ["focal abc", fx, "abc", "autoNumber"],
    ["focal Infinity", fx, "Infinity", "autoNumber"],
    ["centre -3.5", cx, "-3.5", null],
    ["centre .5", cx, ".5", null],
    ["centre 0x10", cx, "0x10", "autoNumber"],
    ["optional empty double", field({}), "", "number"],
    ["optional blank int64", field({ valueType: "int64" }), "   ", "number"],
    ["required empty double", field({ required: true }), "", "required"],
    ["int64 fraction", field({ valueType: "int64" }), "1.5", "number"],
    ["int64 whole", field({ valueType: "int64" }), "7", null],
    ["double below", field({ minimum: 1 }), "0.5", "minimum"],
    ["double above", field({ maximum: 1 }), "2", "maximum"],
    ["double list bad item", field({ valueType: "doubleList" }), "1, x", "numberList"],
    ["double list empty", field({ valueType: "doubleList" }), "", null],
    ["text pattern miss", field({ valueType: "string", validationPattern: "^[a-z]+$" }), "A1", "pattern"],
    ["text bad pattern ignored", field({ valueType: "string", validationPattern: "([" }), "A1", null],
    ["int64 past int64", field({ valueType: "int64" }), "9223372036854775808", "number"],
    ["int64 1e3", field({ valueType: "int64" }), "1e3", null],
    ["int64 rounded by a decimal form", field({ valueType: "int64" }), "9.007199254740993e15", "number"],
  ])("%s", (_name, schema, text, code) => {
    const outcome = validateFieldText(PLANNER, schema, text);
    if (code === null) expect(outcome.ok).toBe(true);
    else expect(outcome).toEqual({ ok: false, code });
  });

  it("a backtracking pattern from the vehicle cannot stall a keystroke, and patterns keep their meaning", () => {
    const started = performance.now();
    // On the browser's own engine this one text takes far longer than any test's limit.
    const slow = validateFieldText("vantor.params.x", field({ valueType: "string", validationPattern: "^(a+)+$" }), `${"a".repeat(28)}!`);
    expect(slow).toEqual({ ok: false, code: "pattern" });
    expect(performance.now() - started).toBeLessThan(5000);
    expect(patternMatches("^[0-9]{3}-[a-z]+$", "123-abc")).toBe(true);
    expect(patternMatches("[0-9]{3}", "ab1234")).toBe(true);
    expect(patternMatches("(?<=a)b", "ab")).toBeNull();
    expect(patternMatches("a".repeat(PATTERN_MAX_LENGTH + 1), "a")).toBeNull();
    expect(patternMatches("^a+$", "a".repeat(PATTERN_TEXT_MAX_LENGTH + 1))).toBeNull();
  });

  it("int64 texts past 2^53 keep their digits, as raw JSON where the engine has it and refused where not", () => {
    const raw = (text: string) => ({ rawJSON: text });
    expect(int64FromText("9007199254740993", raw)).toEqual({ value: { rawJSON: "9007199254740993" }, approx: 9007199254740992 });
    expect(int64FromText("-9223372036854775808", raw)?.value).toEqual({ rawJSON: "-9223372036854775808" });
    expect(int64FromText("9007199254740993", null)).toBeNull();
    expect(int64FromText("42", null)).toEqual({ value: 42, approx: 42 });
    const rawJSON = (JSON as unknown as { rawJSON?: (t: string) => unknown }).rawJSON;
    if (rawJSON) {
      const read = validateFieldText("vantor.params.x", field({ valueType: "int64" }), "9007199254740993");
      expect(read.ok).toBe(true);
      if (read.ok) {
        expect(JSON.stringify({ value: read.value })).toBe('{"value":{"kind":"int64","value":9007199254740993}}');
        expect(formatValue("vantor.params.x", field({ valueType: "int64" }), read.value, { enabled: "", disabled: "", auto: "" })).toBe("9007199254740993");
      }
    }
  });

  it("reads values into their kinds", () => {
    expect(validateFieldText(PLANNER, fx, "6e2")).toEqual({ ok: true, value: { kind: "string", value: "6e2" } });
    expect(validateFieldText("vantor.params.x", field({ valueType: "stringList" }), " a, ,b ")).toEqual({ ok: true, value: { kind: "stringList", value: ["a", "b"] } });
    expect(validateFieldText("vantor.params.x", field({ valueType: "doubleList" }), "1, 2.5")).toEqual({ ok: true, value: { kind: "doubleList", value: [1, 2.5] } });
    // The same path outside the planner is an ordinary text.
    expect(validateFieldText("vantor.params.other", fx, "abc")).toEqual({ ok: true, value: { kind: "string", value: "abc" } });
  });

  it.each([
    ["required", "此参数不能为空。"],
    ["number", "请输入有效数字。"],
    ["autoPositive", "焦距必须为正数。"],
    ["other", "值无效。"],
  ])("save text for %s", (code, text) => expect(textIn("zh-CN", saveValidationText(code))).toBe(text));

  // The scope and save texts are the console's own: Chinese word for word, and the operator's
  // language elsewhere.
  it.each<[string, string, string, string]>([
    ["uav", "uav", "当前 Endpoint 的全部 UAV", "All UAVs of this endpoint"],
    ["endpoint", "ugv", "当前 Endpoint 的全部 UGV", "All UGVs of this endpoint"],
    ["endpoint", "uav", "当前 Endpoint 的全部载具", "All vehicles of this endpoint"],
  ])("scope %s for a %s", (scope, kind, zh, en) => {
    const key = scopeTextKey(scope as "uav" | "endpoint", kind);
    expect([textAt(TEXT_TABLES["zh-CN"], key), textAt(TEXT_TABLES["en-US"], key)]).toEqual([zh, en]);
  });
  it("a save check reads in English on an English screen", () => expect(textIn("en-US", saveValidationText("autoPositive"))).toBe("The focal length must be positive."));
});

describe("device configuration: modules and policies", () => {
  it("offers a UGV no UAV-scope module and a UAV all of them", () => {
    for (const id of UAV_MODULES) {
      expect(moduleOffered(id, "ugv")).toBe(false);
      expect(moduleOffered(id, "uav")).toBe(true);
    }
    expect(moduleOffered(PLANNER, "ugv")).toBe(true);
    expect(moduleOffered("vantor.env.network", "uav")).toBe(false);
  });

  it.each([
    ["Managed parameters: Planner", "vantor.params.p", "Planner"],
    ["受管参数：规划器", "vantor.params.p", "规划器"],
    ["Managed:", "vantor.params.p", "p"],
    ["", "vantor.params.p", "p"],
  ])("labels %j", (title, id, label) => expect(moduleLabel(id, title)).toBe(label));

  it.each([
    ["hotReload", 1, "hot", "settings.maintenance.parameters.effects.none"],
    ["componentRestart", 2, "restart", "settings.maintenance.parameters.effects.componentRestart"],
    ["rebuildRequired", 5, "pending", "settings.maintenance.parameters.effects.rebuildRequired"],
    ["somethingNew", 6, "severe", "settings.maintenance.parameters.effects.somethingNew"],
  ])("policy %s", (policy, order, badge, effect) => {
    expect(policyOrder(policy)).toBe(order);
    expect(policyBadge(policy)).toBe(badge);
    expect(policyEffectKey(policy)).toBe(effect);
  });

  it("applies a hot field at once and waits for the operator otherwise", () => {
    expect(applyAfterSave("hotReload", 5, 4)).toBe("apply");
    expect(applyAfterSave("componentRestart", 5, 4)).toBe("confirm");
    expect(applyAfterSave("componentRestart", 5, 5)).toBe("none");
  });

  it.each([
    ["revision conflict: expected 3", true],
    ["Stale REVISION", true],
    ["timeout", false],
  ])("conflict message %j", (message, conflict) => expect(isConflictMessage(message)).toBe(conflict));

  it("refuses to delete the active and read-only schemes", () => {
    expect(variantDeletable({ id: "a", active: true, mutableVariant: true }, "a")).toBe(false);
    expect(variantDeletable({ id: "r", active: false, mutableVariant: false }, "a")).toBe(false);
    expect(variantDeletable({ id: "b", active: false, mutableVariant: true }, "a")).toBe(true);
  });

  it.each([
    ["en-GB", "en-US"],
    ["uk", "uk-UA"],
    ["zh-CN", "zh-CN"],
    ["fr", "zh-CN"],
  ])("describe locale for %s", (language, locale) => expect(describeLocale(language)).toBe(locale));
});

describe("device configuration: values", () => {
  const texts = { enabled: "on", disabled: "off", auto: "AUTO" };
  it.each<[string, ConfigFieldSchema, Parameters<typeof formatValue>[2], string]>([
    ["none", field({}), null, "-"],
    ["unset", field({}), { kind: "unset" }, "-"],
    ["double 12 digits", field({ unit: "m" }), { kind: "double", value: 0.1 + 0.2 }, "0.3 m"],
    ["double list", field({ valueType: "doubleList" }), { kind: "doubleList", value: [1.5, 2] }, "1.5, 2"],
    ["bool", field({ valueType: "bool" }), { kind: "bool", value: true }, "on"],
    ["choice", field({ valueType: "int64", choices: [{ value: { kind: "int64", value: 2 }, label: "Two" }] }), { kind: "int64", value: 2 }, "Two"],
    ["auto focal", field({ path: "grid_map.depth_fy", valueType: "string" }), { kind: "string", value: "auto" }, "AUTO"],
  ])("%s", (_name, schema, value, shown) => expect(formatValue(PLANNER, schema, value, texts)).toBe(shown));

  it("an environment value set to itself is unchanged; a new one names its effect", () => {
    expect(envSaveNotice({ kind: "stringList", value: ["a"] }, { kind: "stringList", value: ["a"] }, "hotReload", "none")).toEqual({ kind: "unchanged" });
    expect(envSaveNotice({ kind: "string", value: "a" }, { kind: "string", value: "b" }, "rebuildRequired", "none")).toEqual({ kind: "saved", effect: "rebuildRequired" });
    expect(envSaveNotice({ kind: "string", value: "a" }, { kind: "string", value: "b" }, "hotReload", "weird")).toEqual({ kind: "saved", effect: "manual" });
  });

  it.each([
    ["revision_mismatch", "conflict"],
    ["E_invalid_value", "invalid_value"],
    ["missing_env_file here", "missing_env_file"],
    ["boom", "write_failed"],
  ])("environment error %s", (code, cls) => expect(classifyEnvError(code)).toBe(cls));

  it("asks before writing identity fields", () => {
    expect(isIdentityField({ path: "identity.name" })).toBe(true);
    expect(isIdentityField({ path: "x", groupPath: "identity/device" })).toBe(true);
    expect(isIdentityField({ path: "identityish" })).toBe(false);
  });
});

describe("device configuration: write lock", () => {
  const uav = (key: string, connectionId = "c1", over: Partial<LockVehicle> = {}): LockVehicle => ({
    vehicleKey: key,
    connectionId,
    displayName: key.toUpperCase(),
    attached: true,
    availability: "online",
    vehicleKind: "uav",
    ...over,
  });
  const ctx = (over: Partial<LockContext>): LockContext => ({
    tool: "parameters",
    sessionReady: true,
    selectionReady: true,
    linkState: "UP",
    targetKey: "u1",
    vehicles: [uav("u1")],
    connectionStates: { c1: "ACTIVE" },
    resourceId: PLANNER,
    ...over,
  });
  const shared = (n: number, names: string) =>
    `同一条链路（c1）下的 ${n} 架载具（${names}）共用同一份参数配置，修改会同时影响它们全部。此拓扑下禁止修改参数模块。`;

  it.each<[string, Partial<LockContext>, string | null]>([
    ["a lone ready vehicle", {}, null],
    ["target unknown", { targetKey: "zz" }, "顶部当前设备不在 TessNet 实体目录中。"],
    ["switching", { selectionReady: false }, "正在切换到 U1，参数写入暂时锁定。"],
    ["no session", { sessionReady: false }, "请先建立 TessNet 设备连接。"],
    ["link not up", { linkState: "DEGRADED" }, "链路状态不稳定，参数写入已锁定。"],
    ["not attached", { vehicles: [uav("u1", "c1", { attached: false })] }, "U1 尚未 Attach，参数写入已锁定。"],
    ["offline", { vehicles: [uav("u1", "c1", { availability: "offline" })] }, "U1 会话已断开，参数写入已锁定。"],
    ["endpoint not ready", { connectionStates: { c1: "CONNECTING" } }, "U1 所在 Endpoint 尚未就绪。"],
    ["endpoint module, UAV and UGV share a link", { vehicles: [uav("u1"), uav("g1", "c1", { vehicleKind: "ugv" })] }, shared(2, "U1、G1")],
    ["UAV module, UAV and UGV share a link", { resourceId: UAV_MODULES[0], vehicles: [uav("u1"), uav("g1", "c1", { vehicleKind: "ugv" })] }, null],
    ["UAV module, two UAVs share a link", { resourceId: UAV_MODULES[0], vehicles: [uav("u1"), uav("u2")] }, shared(2, "U1、U2")],
    ["two vehicles on different links", { vehicles: [uav("u1"), uav("u2", "c2")] }, null],
    ["environment ignores sharing", { tool: "environment", vehicles: [uav("u1"), uav("u2")] }, null],
    ["no resource selected", { resourceId: null, linkState: "DOWN" }, null],
  ])("%s", (_name, over, text) => {
    const lock = writeLock(ctx(over));
    expect(lock === null ? null : textIn("zh-CN", lock)).toBe(text);
  });

  it.each<[string, Partial<LockContext>, string]>([
    ["not attached", { vehicles: [uav("u1", "c1", { attached: false })] }, "U1 is not attached; parameter writes are locked."],
    ["shared link", { vehicles: [uav("u1"), uav("u2")] }, "2 vehicles on link c1 (U1, U2) share one parameter configuration, so a change would affect all of them. Parameter modules cannot be changed in this topology."],
  ])("%s, in English", (_name, over, text) => expect(textIn("en-US", writeLock(ctx(over)))).toBe(text));
});
