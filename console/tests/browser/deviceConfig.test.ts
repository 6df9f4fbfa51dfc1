// Device configuration in Chromium on the real program, against the simulated vehicle's
// configuration service: shared-link locks and module scope, the planner's focal fields, apply
// by update policy, a revision conflict, a value saved to a scheme that is not active, a save
// the vehicle refuses to put into effect, scheme deletion and an unchanged environment value.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { connectVehicle, startSimVehicle, startStack, until, type Stack } from "./harness";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const zh = (key: string) => textAt(TEXT_TABLES["zh-CN"], key) ?? key;
const PLANNER = "vantor.params.vantor_uav_planner";
const CONTROL = "vantor.params.uav_control";

interface SnapshotView {
  vehicles: { descriptor: { vehicleKey: string; attached?: boolean } }[];
}

let stack: Stack;
let single = "";
let mixedUav = "";
let mixedUgv = "";
let pairUav = "";
const extra: { stop(): Promise<void> }[] = [];

async function attachAll(match: (key: string) => boolean, count: number): Promise<string[]> {
  const keys = await until("the vehicles", async () => {
    const list = (await stack.api<SnapshotView>("GET", "/tessnet/snapshot")).vehicles.filter((v) => match(v.descriptor.vehicleKey));
    return list.length === count ? list.map((v) => v.descriptor.vehicleKey) : undefined;
  }, 90000);
  for (const vehicleKey of keys) await stack.api("POST", "/tessnet/entities/attach", { vehicleKey });
  await until("attached", async () => {
    const list = (await stack.api<SnapshotView>("GET", "/tessnet/snapshot")).vehicles.filter((v) => match(v.descriptor.vehicleKey));
    return list.length === count && list.every((v) => v.descriptor.attached === true) ? true : undefined;
  }, 60000);
  return keys;
}

async function connectSwarm(uid: string, agents: string[]): Promise<string[]> {
  const vehicle = await startSimVehicle(["--endpoint-uid", uid, "--configuration", ...agents.flatMap((a) => ["--swarm-agent", a])]);
  extra.push(vehicle);
  await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: vehicle.port });
  return attachAll((key) => key.includes(uid), agents.length);
}

beforeAll(async () => {
  // The control module's tilt is written by another client just before the console's first save.
  stack = await startStack({ vehicleArgs: ["--configuration", "--config-concurrent-edit", "control.max_tilt_deg"] });
  await connectVehicle(stack);
  [single] = await attachAll((key) => key.includes("BROWSER1"), 1);
  const mixed = await connectSwarm("CFGMIX", ["uav:1", "ugv:2"]);
  mixedUav = mixed.find((k) => k.includes("uav"))!;
  mixedUgv = mixed.find((k) => k.includes("ugv"))!;
  [pairUav] = await connectSwarm("CFGPAIR", ["1", "2"]);
}, 300000);

afterAll(async () => {
  for (const vehicle of extra) await vehicle.stop();
  await stack?.stop();
});

// The configuration requests each page made and their answers, for a failure's message.
const asked = new WeakMap<Page, string[]>();
function recordConfigurationRequests(page: Page): void {
  const log: string[] = [];
  asked.set(page, log);
  const at = () => new Date().toISOString().slice(11, 23);
  const path = (url: string) => url.replace(/^.*\/api\/v1/, "");
  page.on("request", (r) => {
    if (r.url().includes("configuration")) log.push(`${at()} ${path(r.url())} ${r.postData() ?? ""}`);
  });
  page.on("requestfinished", async (r) => {
    if (!r.url().includes("configuration")) return;
    const response = await r.response();
    const body = (await response?.text().catch(() => "")) ?? "";
    log.push(`${at()} answered ${response?.status()} ${path(r.url())} ${body.slice(0, 200)}`);
  });
}

async function openWorkspace(vehicleKey: string): Promise<Page> {
  const page = await stack.browser.newPage();
  page.setDefaultTimeout(60000);
  recordConfigurationRequests(page);
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  await page.locator(`.gcs-header [data-card="${vehicleKey}"] .gcs-card__select`).click({ timeout: 60000 });
  await page.locator(".gcs-rail [data-workspace=maintenance]").click({ timeout: 60000 });
  await page.waitForSelector("[data-testid=config-parameters]", { timeout: 60000 });
  await page.waitForSelector(`nav [data-resource="${PLANNER}"]`, { timeout: 60000 });
  return page;
}

// What the page holds of the selected vehicle's configuration, for a failure's message.
async function configurationReport(page: Page): Promise<string> {
  const state = await page.locator("[data-testid=config-list-state]").first().getAttribute("data-state", { timeout: 1000 }).catch(() => "none");
  const held = await page.evaluate(() => {
    const s = window.__VANTOR_SHELL__!.store.getState() as unknown as { tessnetMonitor: { error: string | null; snapshot: Record<string, unknown> | null } };
    const snapshot = s.tessnetMonitor.snapshot ?? {};
    return JSON.stringify({
      error: s.tessnetMonitor.error,
      status: snapshot.configurationStatus,
      described: Object.keys((snapshot.configurationFields as object) ?? {}),
      read: ((snapshot.configurationSnapshots as { resourceId: string }[]) ?? []).map((x) => x.resourceId),
    });
  });
  return `list state ${state}, ${held}; requests:\n${(asked.get(page) ?? []).slice(-20).join("\n")}`;
}

// The page asks for a module's description once per session and leaves a lost answer to the
// refresh button, so a module still loading after 30 s gets the operator's one refresh.
async function openModule(page: Page, resourceId: string): Promise<void> {
  await page.click(`nav [data-resource="${resourceId}"]`);
  await page.waitForSelector(`nav [data-resource="${resourceId}"][aria-current=true]`, { timeout: 60000 });
  const rows = "table.gcs-config-table tr[data-path]";
  if (await page.waitForSelector(rows, { timeout: 30000 }).then(() => true, () => false)) return;
  const before = await configurationReport(page);
  console.warn(`module ${resourceId} showed no rows after 30 s; refreshing: ${before}`);
  await page.click(`.gcs-config-header button:text-is("${zh("settings.maintenance.parameters.refresh")}")`);
  await page.waitForSelector(rows, { timeout: 60000 }).catch(async () => {
    throw new Error(`module ${resourceId} showed no rows, before the refresh: ${before}\nafter it: ${await configurationReport(page)}`);
  });
}

const lockText = (page: Page) => page.locator("[data-testid=config-lock]").textContent({ timeout: 1000 }).catch(() => null);
const applies = () => stack.vehicleOutput().split("\n").filter((line) => line === "received configuration.resource_apply.request").length;

interface ShownSnapshot {
  resourceId: string;
  variantId?: string;
  revision?: string;
  appliedRevision?: string;
}
const shownSnapshot = (page: Page, resourceId: string, variantId: string) =>
  page.evaluate(
    ([r, v]) => {
      const snapshot = (window.__VANTOR_SHELL__!.store.getState() as unknown as { tessnetMonitor: { snapshot: { configurationSnapshots?: ShownSnapshot[] } | null } }).tessnetMonitor.snapshot;
      return (snapshot?.configurationSnapshots ?? []).find((s) => s.resourceId === r && (s.variantId ?? "") === v) ?? null;
    },
    [resourceId, variantId] as const,
  );

// One page at a time: the monitor holds one selected vehicle, which every page follows.
describe("module scope and shared links", () => {
  it.each([
    { name: "a UAV beside a UGV", key: () => mixedUav, names: "Simulated UAV 1、Simulated UGV 2", modules: [PLANNER, CONTROL], locked: [true, false] },
    { name: "two UAVs", key: () => pairUav, names: "Simulated UAV 1、Simulated UAV 2", modules: [PLANNER, CONTROL], locked: [true, true] },
    { name: "one UAV alone", key: () => single, names: "", modules: [PLANNER, CONTROL], locked: [false, false] },
  ])("$name: locked $locked", async ({ key, names, modules, locked }) => {
    const page = await openWorkspace(key());
    for (const [i, module] of modules.entries()) {
      await openModule(page, module);
      if (locked[i]) {
        await page.waitForSelector("[data-testid=config-lock]", { timeout: 60000 });
        expect(await lockText(page)).toMatch(new RegExp(`^参数写入已锁定：同一条链路（CFG\\w+@127\\.0\\.0\\.1:\\d+）下的 2 架载具（${names}）共用同一份参数配置，修改会同时影响它们全部。此拓扑下禁止修改参数模块。$`));
      } else {
        expect(await lockText(page)).toBeNull();
      }
    }
    await page.close();
  });

  it("a UGV is not offered the UAV modules", async () => {
    const page = await openWorkspace(mixedUgv);
    const offered = await page.locator("nav [data-resource]").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("data-resource")));
    expect(offered).toEqual([PLANNER]);
    await page.close();
  });
});

describe("editing on the vehicle", () => {
  let page: Page;
  beforeAll(async () => {
    page = await openWorkspace(single);
  }, 120000);
  afterAll(async () => {
    await page?.close();
  });
  const closeDrawer = async () => {
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-testid=config-edit-save]", { state: "detached", timeout: 60000 });
  };

  it.each([
    { text: "auto", error: null },
    { text: "600", error: null },
    { text: "6e2", error: null },
    { text: "0", error: "parameterAuto.autoPositive" },
    { text: "abc", error: "parameterAuto.autoNumber" },
  ])("the depth focal field with $text", async ({ text, error }) => {
    await openModule(page, PLANNER);
    await page.click('tr[data-path="grid_map.depth_fx"]');
    if (text === "auto") {
      await page.click("aside button:text-is('auto')");
    } else {
      await page.click("aside button:text-is('manual')");
      await page.fill("[data-testid=config-edit-input]", text);
    }
    // The drawer judges the value after the click or fill has rendered: a loaded page can
    // answer a moment later, so each outcome is awaited rather than read once.
    if (error === null) {
      await page.waitForSelector("[data-testid=config-edit-save]:enabled", { timeout: 60000 });
    } else {
      await expect.poll(() => page.textContent("[data-testid=config-edit-hint]"), { timeout: 60000 }).toBe(zh(error));
      expect(await page.isDisabled("[data-testid=config-edit-save]")).toBe(true);
    }
    await closeDrawer();
  });

  it("a hotReload field is applied at once, a componentRestart one waits for the confirmation", async () => {
    await openModule(page, PLANNER);
    const before = applies();

    await page.click('tr[data-path="grid_map.depth_fx"]');
    await page.click("aside button:text-is('manual')");
    await page.fill("[data-testid=config-edit-input]", "600");
    await page.click("[data-testid=config-edit-save]");
    await until("the hot apply", async () => (applies() === before + 1 ? true : undefined));
    await until("the applied snapshot", async () => {
      const s = await shownSnapshot(page, PLANNER, "field");
      return s && s.revision === s.appliedRevision && s.revision !== "1" ? true : undefined;
    });
    expect(await page.locator("[data-testid=config-apply-prompt]").count()).toBe(0);

    await page.click('tr[data-path="planner.max_speed"]');
    await page.fill("[data-testid=config-edit-input]", "7.5");
    await page.click("[data-testid=config-edit-save]");
    await page.waitForSelector("[data-testid=config-apply-prompt]", { timeout: 60000 });
    const pending = await shownSnapshot(page, PLANNER, "field");
    expect(pending?.revision).not.toBe(pending?.appliedRevision);
    expect(applies()).toBe(before + 1);

    await page.click("[data-testid=config-apply-confirm]");
    await until("the confirmed apply", async () => (applies() === before + 2 ? true : undefined));
    await until("the applied restart", async () => {
      const s = await shownSnapshot(page, PLANNER, "field");
      return s && s.revision === s.appliedRevision ? true : undefined;
    });
  });

  it("a revision conflict re-reads and shows the conflict text", async () => {
    await openModule(page, CONTROL);
    const before = await shownSnapshot(page, CONTROL, "");
    await page.click('tr[data-path="control.max_tilt_deg"]');
    await page.fill("[data-testid=config-edit-input]", "25");
    await page.click("[data-testid=config-edit-save]");
    await page.waitForSelector("[data-testid=config-edit-report]", { timeout: 60000 });
    expect(await page.textContent("[data-testid=config-edit-report]")).toBe("设备上的值已被其它端修改，已重新读取，请确认后再保存。");
    // The re-read brings the other client's revision; saving again on it succeeds.
    await until("the re-read revision", async () => ((await shownSnapshot(page, CONTROL, ""))?.revision !== before?.revision ? true : undefined));
    await page.click("[data-testid=config-edit-save]");
    await page.waitForSelector("[data-testid=config-edit-save]", { state: "detached", timeout: 60000 });
    await until("the new value", async () => ((await page.textContent('tr[data-path="control.max_tilt_deg"] [data-testid=config-value]'))?.startsWith("25") ? true : undefined));
  });

  const speedRow = 'tr[data-path="planner.max_speed"] [data-testid=config-value]';
  const saveSpeed = async (text: string) => {
    await page.click('tr[data-path="planner.max_speed"]');
    await page.fill("[data-testid=config-edit-input]", text);
    await page.click("[data-testid=config-edit-save]");
  };

  it("a value saved to a scheme that is not the active one is stored there and not applied", async () => {
    await openModule(page, PLANNER);
    await page.selectOption("[data-testid=config-variant]", "lab");
    await page.waitForSelector(speedRow);
    const before = applies();
    await saveSpeed("6");
    await page.waitForSelector("[data-testid=config-notice]", { timeout: 60000 });
    expect(await page.textContent("[data-testid=config-notice]")).toBe(zh("settings.maintenance.parameters.scheme.savedInactive").replace("{{id}}", "实验室"));
    await until("the stored value", async () => ((await page.textContent(speedRow)) === "6 m/s" ? true : undefined));
    expect(await page.locator("[data-testid=config-apply-prompt]").count()).toBe(0);
    expect(await page.locator("[data-testid=config-error]").count()).toBe(0);
    expect(applies()).toBe(before);
  });

  it("a save the vehicle refuses to put into effect shows the stored value and the refusal, with a way to reload", async () => {
    await openModule(page, PLANNER);
    await page.selectOption("[data-testid=config-variant]", "field");
    await page.waitForSelector(speedRow);
    await saveSpeed("6");
    await page.waitForSelector("[data-testid=config-apply-prompt]", { timeout: 60000 });
    // Another station writes the same field before the operator confirms.
    const revision = (await shownSnapshot(page, PLANNER, "field"))?.revision;
    await stack.api("POST", "/tessnet/configuration/patch", {
      connectionId: single.split("::")[0],
      resourceId: PLANNER,
      variantId: "field",
      expectedRevision: revision,
      updates: [{ path: "planner.max_speed", value: { kind: "double", value: 8 } }],
      validateOnly: false,
    });
    await page.click("[data-testid=config-apply-confirm]");
    await page.waitForSelector("[data-testid=config-save-failed]", { timeout: 60000 });
    expect(await page.textContent("[data-testid=config-save-failed] p")).toBe(zh("settings.maintenance.parameters.errors.applyConflict"));
    await until("the stored value", async () => ((await page.textContent(speedRow)) === "8 m/s" ? true : undefined));
    await page.click("[data-testid=config-reload]");
    await page.waitForSelector("[data-testid=config-save-failed]", { state: "detached", timeout: 60000 });
    await until("the value read again", async () => ((await page.textContent(speedRow)) === "8 m/s" ? true : undefined));
  });

  it.each([
    { variant: "field", deletable: false },
    { variant: "standard", deletable: false },
    { variant: "lab", deletable: true },
  ])("scheme $variant deletable $deletable", async ({ variant, deletable }) => {
    await openModule(page, PLANNER);
    await page.waitForSelector("[data-testid=config-variant]", { timeout: 60000 });
    await page.selectOption("[data-testid=config-variant]", variant);
    expect(await page.isDisabled("[data-testid=config-variant-remove]")).toBe(!deletable);
  });

  it("removing the editable scheme reaches the vehicle", async () => {
    await page.selectOption("[data-testid=config-variant]", "lab");
    await page.click("[data-testid=config-variant-remove]");
    await until("the delete", async () => (stack.vehicleOutput().includes("received configuration.variant_delete.request") ? true : undefined));
    // The page has taken the answer in once the scheme is gone from its list.
    await page.waitForFunction(
      () => {
        const select = document.querySelector<HTMLSelectElement>("[data-testid=config-variant]");
        return !!select && ![...select.options].some((o) => o.value === "lab" || o.textContent === "lab");
      },
      undefined,
      { timeout: 60000 },
    );
  });

  it("an environment value set to itself shows the unchanged notice", async () => {
    // On a loaded machine the first read of the environment can time out; as an operator would,
    // the test goes back to the parameters and opens the environment again, which reads it anew.
    const row = page.locator('[data-testid=config-environment] tr[data-path="network.hostname"]');
    let opened = 0;
    await until("the environment tab", async () => {
      if (opened++ > 0) await page.click("[data-testid=config-tab-parameters]");
      await page.click("[data-testid=config-tab-environment]");
      return (await row.waitFor({ timeout: 10000 }).then(() => true).catch(() => false)) ? true : undefined;
    });
    await page.click('tr[data-path="network.hostname"]');
    expect(await page.inputValue("[data-testid=config-edit-input]")).toBe("sim-host");
    await page.click("[data-testid=config-edit-save]");
    await page.waitForSelector("[data-testid=config-notice]", { timeout: 60000 });
    expect(await page.textContent("[data-testid=config-notice]")).toBe("提交值与设备当前值相同，设备未做改动。");
  });
});
