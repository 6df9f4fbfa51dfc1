// The device configuration workspace over the page's store, on a recorded snapshot of the real
// program with the simulated vehicle and a device in the page that keeps revisions, applies,
// schemes and environment values the way the configuration service does.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import SettingsWorkspace from "../../components/settings/workspace/Workspace";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import { setDesktopBridge, type DesktopBridge } from "../../platform/bridge/desktopBridge";
import type { JsonObject, OperationRequest } from "../../platform/bridge/records";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { initialShellData } from "../../platform/runtime/store/initialState";
import { initTexts } from "../../platform/runtime/texts";
import { recorded } from "./storeRecords";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const PLANNER = "vantor.params.vantor_uav_planner";
const UAV_CONTROL = "vantor.params.vantor_uav_control";
const ENV = "vantor.env.device";
type Value = { kind: string; value?: unknown };
interface Snap {
  resourceId: string;
  revision: string;
  appliedRevision: string;
  variantId: string;
  activeVariantId: string;
  values: { path: string; value: Value }[];
  userOverriddenPaths: string[];
}

class Device {
  calls: string[] = [];
  resources = [
    { id: PLANNER, title: "受管参数：规划器", description: "", readable: true, writable: true, applySupported: true, variantsSupported: true },
    { id: UAV_CONTROL, title: "Managed: UAV control", description: "", readable: true, writable: true, applySupported: true, variantsSupported: false },
    { id: ENV, title: "设备环境", description: "", readable: true, writable: true, applySupported: false, variantsSupported: false },
  ];
  fields: Record<string, JsonObject[]> = {
    [PLANNER]: [
      { path: "grid_map.depth_fx", groupPath: "grid_map", title: "Depth fx", valueType: "string", updatePolicy: "componentRestart" },
      { path: "grid_map.max_range", groupPath: "grid_map", title: "Max range", valueType: "double", updatePolicy: "hotReload", minimum: 1, maximum: 100 },
    ],
    [UAV_CONTROL]: [{ path: "rate_hz", title: "Rate", valueType: "int64", updatePolicy: "hotReload" }],
    [ENV]: [{ path: "network.mtu", groupPath: "network", title: "MTU", valueType: "int64", updatePolicy: "hotReload" }],
  };
  snaps: Snap[] = [
    this.snap(PLANNER, "field", [
      ["grid_map.depth_fx", { kind: "string", value: "auto" }],
      ["grid_map.max_range", { kind: "double", value: 20 }],
    ]),
    this.snap(PLANNER, "factory", [
      ["grid_map.depth_fx", { kind: "string", value: "auto" }],
      ["grid_map.max_range", { kind: "double", value: 10 }],
    ]),
    this.snap(UAV_CONTROL, "", [["rate_hz", { kind: "int64", value: 50 }]]),
    this.snap(ENV, "", [["network.mtu", { kind: "int64", value: 1500 }]]),
  ];
  variants = [
    { id: "field", title: "外场", revision: "1", active: true, mutableVariant: true },
    { id: "factory", title: "出厂", revision: "1", active: false, mutableVariant: false },
    { id: "spare", title: "备用", revision: "1", active: false, mutableVariant: true },
  ];
  activeVariantId = "field";
  shown: JsonObject[] = [];
  base: JsonObject;

  constructor(base: JsonObject) {
    this.base = base;
  }
  snap(resourceId: string, variantId: string, values: [string, Value][]): Snap {
    return { resourceId, revision: "1", appliedRevision: "1", variantId, activeVariantId: resourceId === PLANNER ? "field" : "", values: values.map(([path, value]) => ({ path, value })), userOverriddenPaths: [] };
  }
  find(resourceId: string, variantId: string): Snap {
    const s = this.snaps.find((x) => x.resourceId === resourceId && x.variantId === (variantId ?? ""));
    if (!s) throw new Error("no such resource");
    return s;
  }
  show(resourceId: string, variantId: string) {
    const s = this.find(resourceId, variantId);
    this.shown = [...this.shown.filter((x) => !(x.resourceId === resourceId && x.variantId === s.variantId)), JSON.parse(JSON.stringify(s))];
  }
  answer(): JsonObject {
    return {
      ...this.base,
      configurationResources: this.resources,
      configurationFields: this.fields,
      configurationSnapshots: this.shown,
      configurationVariantDirectories: [{ resourceId: PLANNER, activeVariantId: this.activeVariantId, variants: this.variants.map((v) => ({ ...v, active: v.id === this.activeVariantId })) }],
      configurationStatus: "ok",
      configurationEffects: { requirement: "componentRestart", affectedComponents: [], reconnectExpected: false },
      configurationErrors: [],
    } as unknown as JsonObject;
  }
  // another station writes behind the page's back
  bump(resourceId: string, variantId: string) {
    const s = this.find(resourceId, variantId);
    s.revision = String(Number(s.revision) + 1);
  }
  bridge(): DesktopBridge {
    const fixture = createInPageFixture({ scenario: null });
    const on = (name: string) => this.calls.push(name);
    return {
      ...fixture,
      requestTessnetConfigurationList: async () => (on("list"), this.answer()),
      requestTessnetConfigurationDescribe: async () => (on("describe"), this.answer()),
      requestTessnetConfigurationGet: async (_c, resourceId, variantId = "") => (on(`get ${resourceId} ${variantId}`), this.show(resourceId, variantId), this.answer()),
      requestTessnetConfigurationPatch: async (request: OperationRequest) => {
        on("patch");
        const s = this.find(String(request.resourceId), String(request.variantId ?? ""));
        if (String(request.expectedRevision) !== s.revision) throw new Error("configuration conflict: stale");
        for (const update of request.updates as { path: string; value: Value }[]) {
          const at = s.values.find((v) => v.path === update.path);
          if (at) at.value = update.value;
          if (!s.userOverriddenPaths.includes(update.path)) s.userOverriddenPaths.push(update.path);
        }
        s.revision = String(Number(s.revision) + 1);
        this.show(s.resourceId, s.variantId);
        return this.answer();
      },
      requestTessnetConfigurationApply: async (request: OperationRequest) => {
        on("apply");
        const s = this.snaps.find((x) => x.resourceId === request.resourceId && String(request.expectedRevision) === x.revision);
        if (!s) throw new Error("configuration conflict: stale revision");
        s.appliedRevision = s.revision;
        this.show(s.resourceId, s.variantId);
        return this.answer();
      },
      requestTessnetConfigurationVariantList: async () => (on("variants"), this.answer()),
      requestTessnetConfigurationVariantActivate: async (request: OperationRequest) => {
        on(`activate ${String(request.variantId)}`);
        this.activeVariantId = String(request.variantId);
        return this.answer();
      },
      requestTessnetConfigurationVariantDelete: async (request: OperationRequest) => (on(`delete ${String(request.variantId)}`), this.answer()),
    };
  }
}

let root: Root | null = null;
let container: HTMLElement;
let device: Device;

function baseSnapshot(second?: { kind: string; key: string }): JsonObject {
  const s = recorded("attached") as unknown as JsonObject;
  const vehicles = s.vehicles as JsonObject[];
  const first = vehicles[0];
  if (second) {
    const copy = JSON.parse(JSON.stringify(first)) as JsonObject;
    const d = copy.descriptor as JsonObject;
    d.vehicleKey = `${String(d.connectionId)}::${second.key}`;
    d.entityUid = second.key;
    d.displayName = `Simulated ${second.kind.toUpperCase()} 2`;
    d.vehicleKind = second.kind;
    d.agentType = second.kind;
    vehicles.push(copy);
  }
  return s;
}

async function open(base: JsonObject, tool: "parameters" | "environment" = "parameters") {
  device = new Device(base);
  setDesktopBridge(device.bridge());
  await act(async () => {
    shellStore.setState({ ...initialShellData(), selectedMaintenanceTool: tool });
    shellStore.getState().ingestTessnetSnapshot(base, false);
  });
  await act(async () => root!.render(<SettingsWorkspace />));
}

const q = <T extends Element = HTMLElement>(sel: string) => container.querySelector<T>(sel);
const waitFor = (check: () => void) => vi.waitFor(check, { timeout: 3000, interval: 5 });
const click = (el: Element | null) => act(async () => (el as HTMLElement).click());
const type = async (input: HTMLInputElement, text: string) =>
  act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
const row = (path: string) => q(`tr[data-path="${path}"]`);
const module = (id: string) => q<HTMLButtonElement>(`[data-resource="${id}"]`);

beforeEach(() => {
  initTexts();
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

describe("device configuration: modules offered and write locks", () => {
  it.each([
    { second: undefined, module: PLANNER, locked: false },
    { second: { kind: "uav", key: "uav-2" }, module: PLANNER, locked: true },
    { second: { kind: "uav", key: "uav-2" }, module: UAV_CONTROL, locked: true },
    { second: { kind: "ugv", key: "ugv-2" }, module: PLANNER, locked: true },
    { second: { kind: "ugv", key: "ugv-2" }, module: UAV_CONTROL, locked: false },
  ])("a second vehicle $second on the link: $module locked $locked", async ({ second, module: id, locked }) => {
    await open(baseSnapshot(second));
    await waitFor(() => expect(module(id)).not.toBeNull());
    await click(module(id));
    await waitFor(() => expect(q('[data-testid="config-list-state"]')).toBeNull());
    const lock = q('[data-testid="config-lock"]');
    if (!locked) expect(lock).toBeNull();
    else expect(lock?.textContent).toContain("共用同一份参数配置，修改会同时影响它们全部。此拓扑下禁止修改参数模块。");
    if (locked) expect(lock?.textContent).toContain(`下的 2 架载具（Simulated UAV 1、Simulated ${second!.kind.toUpperCase()} 2）`);
  });

  it("a UGV is not offered the UAV modules", async () => {
    const base = baseSnapshot();
    ((base.vehicles as JsonObject[])[0].descriptor as JsonObject).vehicleKind = "ugv";
    await open(base);
    await waitFor(() => expect(module(PLANNER)).not.toBeNull());
    expect(module(UAV_CONTROL)).toBeNull();
  });
});

describe("device configuration: editing", () => {
  it.each([
    { text: "auto", error: null },
    { text: "600", error: null },
    { text: "6e2", error: null },
    { text: "0", error: "parameterAuto.autoPositive" },
    { text: "abc", error: "parameterAuto.autoNumber" },
  ])("the depth focal field with $text", async ({ text, error }) => {
    await open(baseSnapshot());
    await waitFor(() => expect(row("grid_map.depth_fx")).not.toBeNull());
    expect(row("grid_map.depth_fx")?.querySelector('[data-testid="config-value"]')?.textContent).toBe("自动");
    await click(row("grid_map.depth_fx"));
    const manual = [...container.querySelectorAll<HTMLButtonElement>(".gcs-config-drawer button")].find((b) => b.textContent === (text === "auto" ? "auto" : "manual"))!;
    await click(manual);
    if (text !== "auto") await type(q<HTMLInputElement>('[data-testid="config-edit-input"]')!, text);
    const { t } = initTexts();
    const hint = q('[data-testid="config-edit-hint"]')!;
    expect(hint.getAttribute("role")).toBe(error ? "alert" : null);
    if (error) expect(hint.textContent).toBe(t(error));
    expect(q<HTMLButtonElement>('[data-testid="config-edit-save"]')!.disabled).toBe(error !== null);
  });

  it.each([
    { path: "grid_map.depth_fx", text: "600", appliedAtOnce: false },
    { path: "grid_map.max_range", text: "30", appliedAtOnce: true },
  ])("saving $path: applied at once $appliedAtOnce", async ({ path, text, appliedAtOnce }) => {
    await open(baseSnapshot());
    await waitFor(() => expect(row(path)).not.toBeNull());
    await click(row(path));
    const manual = [...container.querySelectorAll<HTMLButtonElement>(".gcs-config-drawer button")].find((b) => b.textContent === "manual");
    if (manual) await click(manual);
    await type(q<HTMLInputElement>('[data-testid="config-edit-input"]')!, text);
    await click(q('[data-testid="config-edit-save"]'));
    await waitFor(() => expect(q(".gcs-config-drawer")).toBeNull());
    const snap = () => device.find(PLANNER, "field");
    if (appliedAtOnce) {
      await waitFor(() => expect(device.calls.filter((c) => c === "apply")).toHaveLength(1));
      expect(snap().appliedRevision).toBe(snap().revision);
      expect(q('[data-testid="config-apply-prompt"]')).toBeNull();
    } else {
      expect(q('[data-testid="config-apply-prompt"]')).not.toBeNull();
      expect(device.calls).not.toContain("apply");
      expect(snap().appliedRevision).not.toBe(snap().revision);
      await click(q('[data-testid="config-apply-confirm"]'));
      await waitFor(() => expect(snap().appliedRevision).toBe(snap().revision));
    }
    expect(row(path)?.querySelector(".gcs-config-modified")).not.toBeNull();
  });

  it("the confirmed apply is of the revision the save stored: one another station wrote meanwhile is refused, not applied unseen", async () => {
    await open(baseSnapshot());
    await waitFor(() => expect(row("grid_map.depth_fx")).not.toBeNull());
    await click(row("grid_map.depth_fx"));
    const manual = [...container.querySelectorAll<HTMLButtonElement>(".gcs-config-drawer button")].find((b) => b.textContent === "manual");
    if (manual) await click(manual);
    await type(q<HTMLInputElement>('[data-testid="config-edit-input"]')!, "600");
    await click(q('[data-testid="config-edit-save"]'));
    await waitFor(() => expect(q('[data-testid="config-apply-prompt"]')).not.toBeNull());
    // another station writes, and the page reads its revision before the operator confirms
    device.bump(PLANNER, "field");
    await click([...container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "刷新")!);
    await waitFor(() => expect(device.calls.filter((c) => c.startsWith("get")).length).toBeGreaterThan(1));
    await click(q('[data-testid="config-apply-confirm"]'));
    const { t } = initTexts();
    await waitFor(() => expect(q('[data-testid="config-save-failed"] p')?.textContent).toBe(t("settings.maintenance.parameters.errors.applyConflict")));
    expect(device.find(PLANNER, "field").appliedRevision).toBe("1");
  });

  it("a revision conflict re-reads and shows the fixed text", async () => {
    await open(baseSnapshot());
    await waitFor(() => expect(row("grid_map.max_range")).not.toBeNull());
    device.bump(PLANNER, "field");
    const reads = device.calls.filter((c) => c.startsWith("get")).length;
    await click(row("grid_map.max_range"));
    await type(q<HTMLInputElement>('[data-testid="config-edit-input"]')!, "40");
    await click(q('[data-testid="config-edit-save"]'));
    await waitFor(() => expect(q('[data-testid="config-edit-report"]')?.textContent).toBe("设备上的值已被其它端修改，已重新读取，请确认后再保存。"));
    expect(device.calls.filter((c) => c.startsWith("get")).length).toBe(reads + 1);
    expect(device.find(PLANNER, "field").values.find((v) => v.path === "grid_map.max_range")?.value.value).toBe(20);
  });

  it.each([
    { variant: "field", deletable: false },
    { variant: "factory", deletable: false },
    { variant: "spare", deletable: true },
  ])("the scheme $variant can be deleted: $deletable", async ({ variant, deletable }) => {
    await open(baseSnapshot());
    await waitFor(() => expect(q('[data-testid="config-variant"]')).not.toBeNull());
    const select = q<HTMLSelectElement>('[data-testid="config-variant"]')!;
    await act(async () => {
      select.value = variant;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(q<HTMLButtonElement>('[data-testid="config-variant-remove"]')!.disabled).toBe(!deletable);
  });
});

describe("device configuration: environment", () => {
  it.each([
    { text: "1500", notice: "提交值与设备当前值相同，设备未做改动。" },
    { text: "9000", notice: "已保存到设备 · 重启组件后生效" },
  ])("setting the MTU to $text", async ({ text, notice }) => {
    await open(baseSnapshot(), "environment");
    await waitFor(() => expect(row("network.mtu")).not.toBeNull());
    await click(row("network.mtu"));
    await type(q<HTMLInputElement>('[data-testid="config-edit-input"]')!, text);
    await click(q('[data-testid="config-edit-save"]'));
    await waitFor(() => expect(q('[data-testid="config-notice"]')?.textContent).toBe(notice));
  });
});
