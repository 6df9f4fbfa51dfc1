// Languages and fonts in Chromium on the real program: the stored language decides the page's
// language marks and its interface font, and the shipped faces load from the build. Then every
// main screen, the command bay's states and the connection manager's failures, drawn in each
// language against the simulated vehicle, carry no interpolation mark, no text key and no word
// in another language's script.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { SECRET, freePort, settled, startSimVehicle, startStack, until, visibleTextFaults, type Stack } from "./harness";
import { SETTINGS_STORAGE_KEY } from "../../platform/runtime/shellSettings";
import { TEXT_TABLES, tableKeys, textAt } from "../../platform/runtime/texts/registry";

let stack: Stack;
let ugv: { port: number; stop(): Promise<void> } | null = null;
let swarm: { port: number; stop(): Promise<void> } | null = null;
let ugvKey = "";

interface SnapshotView {
  vehicles: { descriptor: { vehicleKey: string; attached?: boolean } }[];
}

const keyOf = async (uid: string) =>
  until(`the vehicle of ${uid}`, async () => (await stack.api<SnapshotView>("GET", "/tessnet/snapshot")).vehicles.find((v) => v.descriptor.vehicleKey.includes(uid) && v.descriptor.attached === true)?.descriptor.vehicleKey, 90000);

beforeAll(async () => {
  stack = await startStack({
    discovery: true,
    // Discovery takes endpoint uids of the fielded forms only (six hex digits here).
    vehicleArgs: ["--endpoint-uid", "7E575A", "--uav-contract", "complete", "--control-streams", "--telemetry-profile", "--feature", "tessnet_endpoint_adapter:running", "--feature", "mapping", "--configuration"],
  });
  const defaults = await stack.api<Record<string, unknown>>("GET", "/tessnet/defaults");
  await stack.api("POST", "/tessnet/start", { ...defaults, tcpListenPort: 0, udpTargetPort: 9, sharedSecret: SECRET });
  // A UGV beside it, connected and attached through the gateway, for the UGV panels.
  ugv = await startSimVehicle(["--endpoint-uid", "7E575B", "--kind", "ugv", "--drive-type", "1", "--control-streams"]);
  await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: ugv.port });
  const pending = await until("the UGV in the directory", async () => (await stack.api<SnapshotView>("GET", "/tessnet/snapshot")).vehicles.find((v) => v.descriptor.vehicleKey.includes("7E575B"))?.descriptor.vehicleKey, 90000);
  await stack.api("POST", "/tessnet/entities/attach", { vehicleKey: pending });
  ugvKey = await keyOf("7E575B");
  // A two-member swarm, so the Fleet workspace has a group to draw.
  swarm = await startSimVehicle(["--endpoint-uid", "7E575C", "--swarm-agent", "7", "--swarm-agent", "8", "--control-streams"]);
  await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: swarm.port });
  const members = await until("the swarm's two members in the directory", async () => {
    const keys = (await stack.api<SnapshotView>("GET", "/tessnet/snapshot")).vehicles.filter((v) => v.descriptor.vehicleKey.includes("7E575C")).map((v) => v.descriptor.vehicleKey);
    return keys.length === 2 ? keys : undefined;
  }, 90000);
  for (const vehicleKey of members) await stack.api("POST", "/tessnet/entities/attach", { vehicleKey });
}, 240000);
afterAll(async () => {
  await swarm?.stop();
  await ugv?.stop();
  await stack?.stop();
});

interface PageLanguage {
  lang: string | null;
  locale: string | null;
  fontFamily: string;
  loaded: string[];
}

async function openWith(stored: string | null): Promise<{ language: PageLanguage; fontResponses: Record<string, number> }> {
  const context = await stack.browser.newContext();
  const page = await context.newPage();
  const fontResponses: Record<string, number> = {};
  page.on("response", (response) => {
    const path = new URL(response.url()).pathname;
    if (path.endsWith(".woff2")) fontResponses[path] = response.status();
  });
  if (stored !== null) {
    await page.addInitScript((locale) => {
      localStorage.setItem("vantor-gcs-shell-settings", JSON.stringify({ locale }));
    }, stored);
  }
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running], [data-startup=failed]");
  expect(await page.getAttribute("[data-startup=running], [data-startup=failed]", "data-startup")).toBe("running");
  const language = await page.evaluate(async () => {
    await document.fonts.ready;
    const loads = ["400", "700"].map((w) => document.fonts.load(`${w} 16px "Noto Sans CJK SC"`, "地面站"));
    loads.push(document.fonts.load('400 16px "Noto Sans"', "Vantor GCS"), document.fonts.load('400 16px "Noto Sans Mono"', "0123456789"));
    await Promise.all(loads);
    const loaded = [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family.replace(/"/g, "")} ${f.weight}`);
    return {
      lang: document.documentElement.getAttribute("lang"),
      locale: document.documentElement.getAttribute("data-gcs-locale"),
      fontFamily: getComputedStyle(document.body).fontFamily,
      loaded: [...new Set(loaded)].sort(),
    };
  });
  await context.close();
  return { language, fontResponses };
}

describe("the stored language", () => {
  it.each<[string, string | null, string | null, string | null, string]>([
    ["none stored: Chinese, the page as served", null, "en", null, "Noto Sans CJK SC"],
    ["uk-UA", "uk-UA", "uk-UA", "uk-UA", "Noto Sans"],
    ["en-US", "en-US", "en-US", "en-US", "Noto Sans"],
    ["fr-FR starts in Chinese", "fr-FR", "en", null, "Noto Sans CJK SC"],
  ])("%s", async (_name, stored, lang, locale, firstFont) => {
    const { language } = await openWith(stored);
    expect(language.lang).toBe(lang);
    expect(language.locale).toBe(locale);
    expect(language.fontFamily.split(",")[0].replace(/"/g, "").trim()).toBe(firstFont);
  });
});

describe("the shipped fonts", () => {
  it("load from the build: the Chinese cut in 400 and 700, Noto Sans and Noto Sans Mono", async () => {
    const { language, fontResponses } = await openWith(null);
    expect(fontResponses["/assets/noto-sans-cjk-sc-400.woff2"]).toBe(200);
    expect(fontResponses["/assets/noto-sans-cjk-sc-700.woff2"]).toBe(200);
    expect(language.loaded).toEqual(expect.arrayContaining(["Noto Sans CJK SC 400 500", "Noto Sans CJK SC 700", "Noto Sans 400", "Noto Sans Mono 400"]));
  });
});

const LOCALES = ["zh-CN", "en-US", "uk-UA"] as const;
type Locale = (typeof LOCALES)[number];
const text = (locale: Locale, key: string) => textAt(TEXT_TABLES[locale], key) ?? key;

// The console's English words that a language's own table never uses: on its screens they are
// English left standing. Acronyms and names with a capital inside are names, not words.
const wordsOf = (locale: Locale) =>
  new Set(
    tableKeys(TEXT_TABLES[locale])
      .flatMap((key) => (textAt(TEXT_TABLES[locale], key) ?? "").replace(/\{\{[^}]*\}\}/g, " ").split(/[^A-Za-z]+/))
      .filter((word) => word.length >= 3 && !/[A-Z].*[A-Z]/.test(word))
      .map((word) => word.toLowerCase()),
  );
const englishWords = (locale: Locale) => {
  if (locale === "en-US") return [];
  const own = wordsOf(locale);
  return [...wordsOf("en-US")].filter((word) => !own.has(word));
};

// The lead-ins before a back end's own words: what comes after them is not the console's.
const leadIns = (locale: Locale) =>
  ["shell.entry.connection.accessModal.errors.backend", "shell.entry.connection.accessModal.errors.coded"].map((key) => text(locale, key).split("{{reason}}")[0]);

async function openIn(locale: Locale): Promise<Page> {
  const page = await stack.browser.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.addInitScript(([key, value]) => localStorage.setItem(key, JSON.stringify({ locale: value })), [SETTINGS_STORAGE_KEY, locale] as const);
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  return page;
}

// Reads the page once its drawing has settled; every fault names the screen.
const screensRead = new Map<Locale, string[]>();

// The vehicles' and the monitor's own words (names, states, event texts) as the snapshot holds
// them: a screen shows them as they came, in whatever language the vehicle speaks.
async function snapshotWords(): Promise<Set<string>> {
  const words = new Set<string>();
  const walk = (value: unknown): void => {
    if (typeof value === "string") for (const word of value.split(/[^A-Za-z]+/)) words.add(word.toLowerCase());
    else if (Array.isArray(value)) value.forEach(walk);
    else if (value && typeof value === "object") Object.values(value).forEach(walk);
  };
  walk(await stack.api("GET", "/tessnet/snapshot"));
  return words;
}

// Where a screen shows what the vehicle or the monitor said, word for word: the protocol
// monitor's raw record, the vehicle's parameter modules and their descriptions, and the
// language list (each language by its own name).
const OWN_WORDS = ["[data-testid=tessnet-debug]", "[data-testid=config-parameters] [data-vehicle-text]", ".gcs-settings-languages"];

async function readScreen(page: Page, locale: Locale, screen: string, faults: string[]): Promise<void> {
  await settled(page);
  screensRead.set(locale, [...(screensRead.get(locale) ?? []), screen]);
  const data = await snapshotWords();
  const words = englishWords(locale).filter((word) => !data.has(word));
  for (const fault of await visibleTextFaults(page, locale, { leadIns: leadIns(locale), englishWords: words, ownScript: OWN_WORDS })) faults.push(`${screen}: ${fault}`);
}

const visible = (page: Page, selector: string) => page.locator(selector).first().waitFor({ state: "visible", timeout: 60000 });
const modal = (page: Page, testId: string) => page.locator(`[data-testid=${testId}].is-visible, .is-visible [data-testid=${testId}]`).first();

async function openDiscover(page: Page): Promise<void> {
  if (await page.locator("[data-testid=discover-view]").isVisible()) return;
  await page.click("[data-testid=connection-manager-button]");
  if (!(await page.locator("[data-testid=discover-view]").isVisible())) await page.click("[data-testid=add-connection]");
  await visible(page, "[data-testid=discover-view]");
}

// A manual connection to `port` from the discover view, to its connect dialog's failure.
async function failManual(page: Page, port: number): Promise<void> {
  await page.click("[data-testid=manual-connection]");
  await page.fill("#manual-ip", "127.0.0.1");
  await page.fill("#manual-port", String(port));
  await page.locator("[data-testid=manual-dialog].is-visible .cds--modal-footer .cds--btn--primary").click();
  await visible(page, "[data-testid=connect-dialog][data-phase=failed], .is-visible [data-testid=connect-dialog][data-phase=failed]");
}

// Closes the topmost `count` open dialogs by their close buttons.
async function closeDialogs(page: Page, count = 1): Promise<void> {
  for (let i = 0; i < count; i++) {
    const close = page.locator(".cds--modal.is-visible .cds--modal-close");
    if ((await close.count()) === 0) return;
    await close.last().click();
    await settled(page);
  }
}

// Puts each of `lines` in a paragraph, and `markup`, at the top of the page.
async function prependTexts(page: Page, lines: string[], markup: string): Promise<void> {
  await page.evaluate(([texts, html]) => {
    for (const line of texts) {
      const p = document.createElement("p");
      p.textContent = line;
      document.body.prepend(p);
    }
    const extra = document.createElement("div");
    extra.innerHTML = html;
    document.body.prepend(extra);
  }, [lines, markup] as const);
}

describe("the checks themselves", () => {
  it("find a left-in mark, a key, a raw identifier as a label and a Chinese word on an English screen, and pass a back end's words after their lead-in", async () => {
    const page = await openIn("en-US");
    await prependTexts(page, ["Port {{port}}", "shell.entry.connection.heading", "确认 Take-off", `${leadIns("en-US")[0]}配置冲突`], "<dl><dt>agent_name</dt><dd>uav_3</dd></dl>");
    const faults = await visibleTextFaults(page, "en-US", { leadIns: leadIns("en-US") });
    expect(faults.some((f) => f.startsWith("interpolation mark") && f.includes("Port {{port}}"))).toBe(true);
    expect(faults.some((f) => f.startsWith("text key") && f.includes("shell.entry.connection.heading"))).toBe(true);
    expect(faults.some((f) => f.startsWith("another language's script") && f.includes("确认 Take-off"))).toBe(true);
    expect(faults.some((f) => f.includes("配置冲突"))).toBe(false);
    expect(faults.some((f) => f.startsWith("raw identifier") && f.includes("agent_name"))).toBe(true);
    expect(faults.some((f) => f.includes("uav_3"))).toBe(false);
    await page.close();
  });

  it("find an English word on a Chinese screen, but not a name, a unit or an identifier", async () => {
    const page = await openIn("zh-CN");
    await prependTexts(page, ["坐标系 Local", "POSCTL 模式", "TessNet 会话", "速度 2.5 m/s", "话题 /chatter", "uav_3"], "<select><option>Body</option></select>");
    const faults = (await visibleTextFaults(page, "zh-CN", { leadIns: leadIns("zh-CN"), englishWords: englishWords("zh-CN") })).filter((f) => f.startsWith("English words"));
    expect(faults.some((f) => f.includes("坐标系 Local"))).toBe(true);
    expect(faults.some((f) => f.includes("(Body)"))).toBe(true);
    for (const name of ["POSCTL", "TessNet", "m/s", "/chatter", "uav_3"]) expect(faults.some((f) => f.includes(name)), name).toBe(false);
    await page.close();
  });
});

describe.each(LOCALES)("every main screen in %s", (locale) => {
  const faults: string[] = [];

  it("the connection manager before a connection, and its failures", async () => {
    const page = await openIn(locale);
    await openDiscover(page);
    await until("the simulated vehicle's endpoint in the list", async () => ((await page.locator("[data-testid=discover-view] [data-group] tr[data-entity]").count()) > 0 ? true : undefined), 60000);
    await readScreen(page, locale, "discover view", faults);
    await page.locator("[data-testid=discover-view] [data-testid=entity-details]").first().click();
    await visible(page, "[data-testid=device-details].is-visible, .is-visible [data-testid=device-details]");
    await readScreen(page, locale, "device details", faults);
    await closeDialogs(page);
    await openDiscover(page);
    await page.click("[data-testid=connection-help]");
    await visible(page, ".cds--modal.is-visible");
    await readScreen(page, locale, "connection help", faults);
    await closeDialogs(page);
    await openDiscover(page);

    // Nothing listens there: the session never starts.
    await failManual(page, await freePort());
    await readScreen(page, locale, "connect dialog, nothing listening", faults);
    await page.click("[data-testid=connect-cancel]");
    // A vehicle with another shared secret never answers the hand-shake.
    const stranger = await startSimVehicle(["--secret", "not-this-station's-secret"]);
    try {
      await failManual(page, stranger.port);
      await readScreen(page, locale, "connect dialog, wrong shared secret", faults);
      await page.click("[data-testid=connect-cancel]");
    } finally {
      await stranger.stop();
    }
    await page.close();
  }, 240000);

  it("the workbench, the command bay's states and the workspaces once connected", async () => {
    const page = await openIn(locale);
    await openDiscover(page);
    const group = page.locator("[data-testid=discover-view] [data-group^='7E575A@']");
    const row = group.locator("tr[data-entity]").first();
    await row.waitFor({ timeout: 60000 });
    // The first language connects the UAV from the discover view; the manager closes by itself
    // once the workbench is live.
    if ((await group.getAttribute("data-connected")) !== "true") {
      await row.click();
      await page.click("[data-testid=connect-selected]");
      await page.locator("[data-testid=discover-view]").waitFor({ state: "hidden", timeout: 90000 });
    } else {
      await closeDialogs(page);
    }
    const uavKey = await keyOf("7E575A");
    const card = page.locator(`.gcs-header [data-card="${uavKey}"] .gcs-card__select`);
    await card.waitFor({ timeout: 90000 });
    await card.click();
    await visible(page, "[data-testid=command-bay] [data-testid=bay-quick-actions]");
    await until("take-off enabled", async () => ((await page.locator("[data-quick-action=takeoff]").isEnabled()) ? true : undefined), 60000);
    await readScreen(page, locale, "main view, UAV control", faults);
    // The armed take-off: its second click would send it.
    await page.click("[data-quick-action=takeoff]");
    await readScreen(page, locale, "main view, take-off awaiting confirmation", faults);
    await page.locator("[data-testid=bay-modules]").click({ position: { x: 4, y: 4 } });
    for (const mode of ["worldPosition", "bodyPosition", "worldVelocity", "bodyVelocity", "trajectory"]) {
      const button = page.locator(`[data-mode=${mode}]`);
      if ((await button.count()) === 0) continue;
      await button.first().click();
      await readScreen(page, locale, `main view, direct control ${mode}`, faults);
    }
    await page.click("[data-tab=planning]");
    await readScreen(page, locale, "main view, UAV planning", faults);
    await page.click("[data-tab=control]");
    await page.click("[data-testid=bay-emergency-stop]");
    await visible(page, "[data-testid=bay-emergency-dialog].is-visible");
    await readScreen(page, locale, "emergency stop dialog", faults);
    await page.locator("[data-testid=bay-emergency-dialog] .cds--modal-footer .cds--btn--secondary").click();

    await page.locator(`.gcs-header [data-card="${ugvKey}"] .gcs-card__select`).click();
    await visible(page, "[data-testid=command-bay] [data-tab=ugvControl]");
    await readScreen(page, locale, "main view, UGV control", faults);
    await page.click("[data-tab=ugvPlanning]");
    await readScreen(page, locale, "main view, UGV planning", faults);
    await page.locator(`.gcs-header [data-card="${uavKey}"] .gcs-card__select`).click();
    await visible(page, "[data-testid=command-bay] [data-testid=bay-quick-actions]");

    for (const workspace of ["video", "pointcloud", "diagnostics", "maintenance", "tessnet", "fleet"]) {
      const entry = page.locator(`.gcs-rail [data-workspace=${workspace}]`);
      // The Fleet workspace opens for the swarm's group, which is always there.
      if (workspace !== "fleet" && !(await entry.isEnabled())) continue;
      await entry.click();
      await visible(page, `.gcs-slot[data-slot=${workspace}]:not([hidden])`);
      await readScreen(page, locale, `workspace ${workspace}`, faults);
      // The protocol monitor's other tabs: sessions, gates, leases, the directory, events, logs.
      if (workspace === "tessnet") {
        for (const tab of ["connections", "events", "logs"]) {
          await page.click(`[data-testid=tessnet-workspace] [role=tab]:nth-child(${["discovery", "connections", "events", "logs"].indexOf(tab) + 1})`);
          await readScreen(page, locale, `workspace tessnet, ${tab}`, faults);
        }
      }
    }
    await page.locator(".gcs-rail [data-workspace=operations]").click();
    await page.locator(".gcs-console__bar .cds--btn").last().click();
    await readScreen(page, locale, "log console", faults);

    await page.click("[data-testid=connection-manager-button]");
    await visible(page, "[data-testid=manage-view]");
    await readScreen(page, locale, "connection manager, connected", faults);
    await closeDialogs(page);

    await page.click("[data-testid=settings-button]");
    for (const section of ["Preferences", "Notifications", "Console & Logs", "Workspace", "About"]) {
      await page.click(`.gcs-settings-nav [data-section="${section}"]`);
      await visible(page, `.gcs-settings-detail [data-section="${section}"]`);
      await readScreen(page, locale, `settings, ${section}`, faults);
    }
    await page.close();
  }, 300000);

  it("the failed start of a gateway that refuses the page", async () => {
    const page = await openIn(locale);
    await page.route("**/api/v1/**", (route) => route.fulfill({ status: 401, body: "" }));
    await page.reload();
    await visible(page, "[data-startup=failed]");
    await readScreen(page, locale, "start-up refused", faults);
    await page.close();
  });

  it("shows no mark, key or foreign word", () => {
    expect(screensRead.get(locale)?.length ?? 0).toBeGreaterThan(15);
    expect(faults).toEqual([]);
  });
});
