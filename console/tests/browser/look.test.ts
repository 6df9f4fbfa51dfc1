// Every screen of both windows as an operator sees it, in Chromium on the real program with
// three simulated vehicles (a UAV with the full control contract, a UGV and a two-member
// swarm): in the dark and the light theme at 1280x800, each screen is checked for elements
// that leave the window or their parent, for text cut short whose whole text is not one hover
// away, for controls another element lies over, for buttons and fields that are not the kit's
// own (by their computed styles, not their class names alone), for the rail's icons and its
// one selected entry, and for dialogs inside the window. A screenshot of each lands under the
// build tree (VANTOR_LOOK_DIR) for a reader to look at.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { SECRET, settled, startSimVehicle, startStack, until, type Stack } from "./harness";
import { SETTINGS_STORAGE_KEY } from "../../platform/runtime/shellSettings";

const SHOTS = process.env.VANTOR_LOOK_DIR ?? join(process.cwd(), "look-shots");
const SMALL = { width: 1280, height: 800 };
const LARGE = { width: 1920, height: 1080 };
const LOCALES = (process.env.VANTOR_LOOK_LOCALES ?? "zh-CN,en-US").split(",");
// VANTOR_LOOK_MATRIX=full: every language of LOCALES in both themes, at both sizes and both
// UI scales (for a reader going over every screen); otherwise the set below.
const FULL = process.env.VANTOR_LOOK_MATRIX === "full";

let stack: Stack;
const extra: { stop(): Promise<void> }[] = [];
let uavKey = "";
let ugvKey = "";
let stoppedKey = "";

interface SnapshotView {
  vehicles: { descriptor: { vehicleKey: string; attached?: boolean } }[];
}

async function connect(port: number, uid: string, count: number): Promise<string[]> {
  await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: port });
  const mine = (s: SnapshotView) => s.vehicles.filter((v) => v.descriptor.vehicleKey.includes(uid));
  const keys = await until(`the vehicles of ${uid}`, async () => {
    const list = mine(await stack.api<SnapshotView>("GET", "/tessnet/snapshot"));
    return list.length === count ? list.map((v) => v.descriptor.vehicleKey) : undefined;
  }, 90000);
  for (const vehicleKey of keys) await stack.api("POST", "/tessnet/entities/attach", { vehicleKey });
  await until(`${uid} attached`, async () => {
    const list = mine(await stack.api<SnapshotView>("GET", "/tessnet/snapshot"));
    return list.length === count && list.every((v) => v.descriptor.attached === true) ? true : undefined;
  }, 60000);
  return keys;
}

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  stack = await startStack({
    vehicleArgs: ["--endpoint-uid", "LOOKUAV", "--uav-contract", "complete", "--control-streams", "--status-summary", "--telemetry-profile", "--feature", "tessnet_endpoint_adapter:running", "--feature", "mapping", "--configuration", "--topic", "/chatter", "--mapping-status", "IDLE",
      // A camera, so the Media workspace draws its camera row and details; nothing serves it.
      "--camera-rtsp", "rtsp://127.0.0.1:9/cam"],
  });
  const defaults = await stack.api<Record<string, unknown>>("GET", "/tessnet/defaults");
  await stack.api("POST", "/tessnet/start", { ...defaults, tcpListenPort: 0, udpTargetPort: 9, sharedSecret: SECRET });
  [uavKey] = await connect(stack.vehiclePort, "LOOKUAV", 1);
  const ugv = await startSimVehicle(["--endpoint-uid", "LOOKUGV", "--kind", "ugv", "--drive-type", "1", "--control-streams", "--status-summary"]);
  extra.push(ugv);
  [ugvKey] = await connect(ugv.port, "LOOKUGV", 1);
  const swarm = await startSimVehicle(["--endpoint-uid", "LOOKSWARM", "--swarm-agent", "1", "--swarm-agent", "2", "--control-streams"]);
  extra.push(swarm);
  await connect(swarm.port, "LOOKSWARM", 2);
  // A UAV stopped by another console before any page opened: its bay and card read stopped.
  const stopped = await startSimVehicle(["--endpoint-uid", "LOOKSTOP", "--uav-contract", "complete", "--control-streams", "--status-summary"]);
  extra.push(stopped);
  [stoppedKey] = await connect(stopped.port, "LOOKSTOP", 1);
  await stack.api("POST", "/tessnet/commands", { vehicleKey: stoppedKey, command: { kind: "emergencyKill", confirmed: true } });
  await until("the stopped vehicle's report", async () => {
    const seen = await stack.api<{ vehicles: { descriptor: { vehicleKey: string }; flightControlState?: { controlState?: number } | null }[] }>("GET", "/tessnet/snapshot");
    return seen.vehicles.find((v) => v.descriptor.vehicleKey === stoppedKey)?.flightControlState?.controlState === 6 ? true : undefined;
  }, 60000);
}, 360000);

afterAll(async () => {
  for (const vehicle of extra) await vehicle.stop();
  await stack?.stop();
});

// What is wrong with the page as drawn: one line per fault.
async function layoutFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const width = window.innerWidth;
    const height = window.innerHeight;
    const name = (e: Element) => {
      const id = e.getAttribute("data-testid") ?? e.getAttribute("data-workspace") ?? e.getAttribute("data-section") ?? "";
      const cls = typeof e.className === "string" ? e.className.split(" ").slice(0, 2).join(".") : "";
      return `${e.tagName.toLowerCase()}${cls ? "." + cls : ""}${id ? `[${id}]` : ""} "${(e.textContent ?? "").trim().slice(0, 30)}"`;
    };
    const shown = (e: Element) => {
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return false;
      const s = getComputedStyle(e);
      return s.visibility !== "hidden" && s.display !== "none" && Number(s.opacity) > 0 && !e.closest("[hidden], [inert], [aria-hidden=true]");
    };
    // What hovering shows: the nearest title on the element or around it.
    const hoverShows = (e: Element, full: string) => (e.closest("[title]")?.getAttribute("title") ?? "").replace(/\s+/g, " ").includes(full);
    if (document.documentElement.scrollWidth > width + 1) faults.push(`the page scrolls sideways (${document.documentElement.scrollWidth} > ${width})`);
    // Inside an ancestor that scrolls, an element past the window can be scrolled to; past a
    // frame that only hides its overflow it is simply cut off, which counts.
    const clipped = (e: Element) => {
      for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (/auto|scroll/.test(s.overflowX + s.overflowY)) return p;
      }
      return null;
    };
    const all = [...document.querySelectorAll("body *")].filter((e) => !(e instanceof SVGElement && !(e instanceof SVGSVGElement)) && !e.closest("canvas, .scene-labels, .cds--popover, [role=tooltip], .cds--assistive-text"));
    for (const e of all) {
      if (!shown(e)) continue;
      const r = e.getBoundingClientRect();
      const s = getComputedStyle(e);
      const box = clipped(e);
      if (!box && (r.right > width + 1 || r.left < -1 || r.bottom > height + 1)) faults.push(`outside the window: ${name(e)} (${Math.round(r.left)}..${Math.round(r.right)}, bottom ${Math.round(r.bottom)})`);
      const parent = e.parentElement;
      if (parent && s.position !== "absolute" && s.position !== "fixed" && shown(parent)) {
        const p = parent.getBoundingClientRect();
        const ps = getComputedStyle(parent);
        if (ps.overflowX === "visible" && ps.display !== "inline" && (r.right > p.right + 1 || r.left < p.left - 1)) faults.push(`wider than its parent: ${name(e)} in ${name(parent)} (${Math.round(r.right - p.right)} px)`);
      }
      // Text that runs out of its own box without being cut off on purpose.
      if (s.display !== "inline" && s.overflowX === "visible" && e.scrollWidth > e.clientWidth + 2 && e.clientWidth > 0 && e.children.length === 0) faults.push(`text runs out of ${name(e)} (${e.scrollWidth} > ${e.clientWidth})`);
      // Text cut short (an ellipsis, or a box that hides what does not fit): the operator
      // reads all of it only where it is one hover away, in a title on it or around it.
      // (Text for screen readers only, in a one-pixel box, is not drawn.)
      if (s.display !== "inline" && s.overflowX !== "visible" && !/auto|scroll/.test(s.overflowX) && e.clientWidth > 1 && e.scrollWidth > e.clientWidth + 1 && e.children.length === 0 && !e.closest(".cds--visually-hidden, .cds--assistive-text")) {
        const full = (e.textContent ?? "").replace(/\s+/g, " ").trim();
        if (full && !hoverShows(e, full)) faults.push(`text cut short without its full text on hover: ${name(e)} (${e.scrollWidth} > ${e.clientWidth})`);
      }
    }
    // A choice list shows its chosen entry's text: cut short, it must be one hover away too.
    const measure = document.createElement("canvas").getContext("2d");
    for (const select of document.querySelectorAll("select")) {
      if (!shown(select) || !measure) continue;
      const s = getComputedStyle(select);
      const chosen = (select.selectedOptions[0]?.textContent ?? "").trim();
      measure.font = s.font;
      const room = select.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      if (chosen && measure.measureText(chosen).width > room + 1 && !hoverShows(select, chosen)) faults.push(`text cut short without its full text on hover: ${name(select)} "${chosen}"`);
    }
    // Controls take their own clicks: nothing else lies over a control's centre. Behind open
    // dialogs only the topmost one's own controls count.
    const dialog = [...document.querySelectorAll(".cds--modal.is-visible")].pop() ?? null;
    const controls = document.querySelectorAll("button, a[href], input:not([type=hidden]), select, textarea, [role=tab], [role=button], [role=switch], [role=checkbox]");
    for (const c of controls) {
      if (!shown(c) || c.classList.contains("cds--visually-hidden") || (dialog && !dialog.contains(c))) continue;
      // The kit's check boxes, switches and radio buttons draw over their own inputs.
      if (c instanceof HTMLInputElement && c.closest(".cds--checkbox-wrapper, .cds--radio-button-wrapper, .cds--toggle, .cds--file, .gcs-toggle")) continue;
      const r = c.getBoundingClientRect();
      if (r.width < 4 || r.height < 4) continue;
      let x = r.left + r.width / 2;
      let y = r.top + r.height / 2;
      // Only where the centre can be seen: inside the window and every box that clips it.
      let seen = x >= 0 && y >= 0 && x < width && y < height;
      for (let p = c.parentElement; seen && p && p !== document.body; p = p.parentElement) {
        const ps = getComputedStyle(p);
        if (ps.overflowX === "visible" && ps.overflowY === "visible") continue;
        const b = p.getBoundingClientRect();
        seen = x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
      }
      if (!seen) continue;
      const top = document.elementFromPoint(x, y);
      if (!top || c.contains(top) || top.contains(c)) continue;
      const label = top.closest("label");
      if (label && (label.contains(c) || (label.htmlFor && label.htmlFor === c.id))) continue;
      // A tooltip or menu the case itself opened lies over the page on purpose.
      if (top.closest(".cds--popover-content, [role=tooltip], [role=menu], [role=listbox], .cds--overflow-menu-options")) continue;
      faults.push(`covered: ${name(c)} lies under ${name(top)}`);
    }
    // Controls are the kit's: its class on the element and its styles in force, not the
    // browser's own button and field look.
    for (const b of document.querySelectorAll("button")) {
      if (!shown(b) || b.classList.contains("cds--visually-hidden")) continue;
      const s = getComputedStyle(b);
      const kit = /(^|\s)cds--/.test(b.className) || !!b.closest(".cds--tabs, .cds--content-switcher, .cds--overflow-menu-options, .cds--list-box, .cds--number, .cds--modal-header, .cds--inline-notification, .cds--toast-notification");
      const browserLook = s.borderTopStyle === "outset" || (s.paddingLeft === "6px" && s.paddingRight === "6px") || s.backgroundColor === "rgb(239, 239, 239)" || s.backgroundColor === "buttonface";
      if (!kit || browserLook) faults.push(`not a kit button: ${name(b)}`);
    }
    const interactive = getComputedStyle(document.querySelector(".gcs-app, .gcs-ble-workbench") ?? document.body).getPropertyValue("--cds-interactive").trim();
    for (const i of document.querySelectorAll("input:not([type=hidden]), select, textarea")) {
      if (!shown(i) && !(i as HTMLElement).closest(".cds--checkbox-wrapper, .cds--radio-button-wrapper, .cds--toggle, .cds--file")) continue;
      const s = getComputedStyle(i);
      // Sliders are the kit's: the browser's range control never shows.
      if (i.getAttribute("type") === "range") {
        faults.push(`the browser's range control: ${name(i)}`);
        continue;
      }
      // The kit's number field leaves its own input without a class of its own.
      const kit = /(^|\s)cds--/.test(i.className) || !!i.parentElement?.classList.contains("cds--number__input-wrapper");
      const browserLook = s.borderTopStyle === "inset" || (s.borderTopWidth === "2px" && s.borderTopStyle !== "none");
      // A check box under the kit's switch drawing is hidden by it; the drawing is the kit's.
      const underSwitch = i.classList.contains("gcs-toggle__input") && !!i.parentElement?.querySelector(".cds--toggle__switch");
      if ((!kit && !underSwitch) || browserLook) faults.push(`not a kit field: ${name(i)} type=${i.getAttribute("type") ?? i.tagName}`);
    }
    // The kit's slider with its styles in force: a drawn thumb on a drawn track.
    for (const slider of document.querySelectorAll(".cds--slider")) {
      if (!shown(slider)) continue;
      const thumb = slider.querySelector(".cds--slider__thumb");
      const track = slider.querySelector(".cds--slider__track");
      const painted = (e: Element | null) => !!e && getComputedStyle(e).backgroundColor !== "rgba(0, 0, 0, 0)" && e.getBoundingClientRect().width > 0;
      if (!painted(thumb) || !painted(track)) faults.push(`slider without the kit's drawing: ${name(slider)}`);
    }
    for (const t of document.querySelectorAll("table")) {
      if (shown(t) && !/(^|\s)cds--data-table/.test(t.className)) faults.push(`not a kit table: ${name(t)}`);
    }
    // Dialogs lie inside the window.
    for (const m of document.querySelectorAll(".cds--modal.is-visible .cds--modal-container")) {
      const r = m.getBoundingClientRect();
      if (r.left < -1 || r.top < -1 || r.right > width + 1 || r.bottom > height + 1) faults.push(`dialog outside the window: ${name(m)}`);
    }
    return faults;
  });
}

async function railFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const items = [...document.querySelectorAll(".gcs-rail [data-workspace]")];
    const faults = items.filter((b) => !b.querySelector("svg")).map((b) => `rail entry without an icon: ${b.getAttribute("data-workspace")}`);
    const selected = items.filter((b) => b.getAttribute("aria-current") === "page");
    if (items.length > 0 && selected.length !== 1) faults.push(`${selected.length} rail entries marked selected`);
    return faults;
  });
}

interface Pass {
  locale: string;
  theme: "dark" | "light";
  scale: number;
  viewport: { width: number; height: number };
  name: string;
}

async function check(page: Page, pass: Pass, screen: string): Promise<void> {
  await settled(page);
  await page.screenshot({ path: join(SHOTS, `${pass.name}-${screen}.png`) });
  const faults = [...(await layoutFaults(page)), ...(await railFaults(page))];
  expect.soft(faults, `${pass.name} ${screen}`).toEqual([]);
}

async function openPage(pass: Pass, path = "/"): Promise<Page> {
  const page = await stack.browser.newPage();
  await page.setViewportSize(pass.viewport);
  page.setDefaultTimeout(60000);
  await page.addInitScript(
    ([key, locale, theme, scale]) => localStorage.setItem(key, JSON.stringify({ locale, themeMode: theme, uiScalePercent: Number(scale) })),
    [SETTINGS_STORAGE_KEY, pass.locale, pass.theme, String(pass.scale)] as const,
  );
  await page.goto(stack.base + path);
  return page;
}

async function visible(page: Page, selector: string): Promise<void> {
  await page.locator(selector).first().waitFor({ state: "visible", timeout: 60000 });
}

async function workspace(page: Page, pass: Pass, id: string, ready: string): Promise<void> {
  await page.click(`.gcs-rail [data-workspace=${id}]`);
  await visible(page, `.gcs-slot[data-slot=${id}]:not([hidden]) ${ready}`);
  await check(page, pass, `workspace-${id}`);
}

// Both themes at 1280x800 in each language; then the longest words (uk-UA) at 125 % and the
// large screen once.
const PASSES: Pass[] = FULL
  ? LOCALES.flatMap((locale) =>
      (["dark", "light"] as const).flatMap((theme) =>
        [SMALL, LARGE].flatMap((viewport) =>
          [100, 125].map((scale) => ({ locale, theme, scale, viewport, name: `${locale}-${theme}-${viewport.width}-${scale}` })),
        ),
      ),
    )
  : [
      ...LOCALES.flatMap((locale) => (["dark", "light"] as const).map((theme) => ({ locale, theme, scale: 100, viewport: SMALL, name: `${locale}-${theme}` }))),
      { locale: "uk-UA", theme: "dark", scale: 125, viewport: SMALL, name: "uk-UA-dark-125" },
      { locale: "en-US", theme: "light", scale: 100, viewport: LARGE, name: "en-US-light-1920" },
    ];

describe("the checks themselves", () => {
  it("find an element past the window, a browser-drawn button, text cut short without a hover and a covered control", async () => {
    const page = await openPage(PASSES[0]);
    await visible(page, "[data-startup=running], [data-startup=failed]");
    await page.evaluate(() => {
      const wide = document.createElement("div");
      wide.style.width = "3000px";
      wide.style.height = "10px";
      wide.textContent = "wide";
      document.body.append(wide);
      const plain = document.createElement("button");
      plain.textContent = "plain";
      document.body.append(plain);
      const range = document.createElement("input");
      range.type = "range";
      document.body.append(range);
    });
    await page.evaluate(() => {
      const cut = document.createElement("h3");
      cut.style.cssText = "width: 40px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap";
      cut.textContent = "Sequence of waypoints";
      const hinted = cut.cloneNode(true) as HTMLElement;
      hinted.textContent = "Arrival action here";
      hinted.title = "Arrival action here";
      const under = document.createElement("button");
      under.className = "cds--btn";
      under.textContent = "under";
      under.style.cssText = "position: fixed; left: 200px; top: 200px; width: 80px; height: 30px";
      const over = document.createElement("div");
      over.textContent = "over";
      over.style.cssText = "position: fixed; left: 190px; top: 190px; width: 120px; height: 60px; z-index: 99999; background: red";
      document.body.append(cut, hinted, under, over);
    });
    const faults = await layoutFaults(page);
    expect(faults.some((f) => f.includes("text cut short") && f.includes("Sequence of"))).toBe(true);
    expect(faults.some((f) => f.includes("text cut short") && f.includes("Arrival action"))).toBe(false);
    expect(faults.some((f) => f.startsWith("covered") && f.includes('"under"') && f.includes('"over"'))).toBe(true);
    expect(faults.some((f) => f.includes("the browser's range control"))).toBe(true);
    expect(faults.some((f) => f.includes("outside the window") && f.includes("wide"))).toBe(true);
    expect(faults.some((f) => f.includes("not a kit button") && f.includes("plain"))).toBe(true);
    await page.close();
  });
});

describe.each(PASSES)("every screen, $name", (pass) => {
  it("the start-up on its way, its failure and the refused gateway", async () => {
    const page = await openPage(pass);
    // The gateway's answers held back first: the screen stays on its way until they come.
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route("**/api/v1/**", async (route) => {
      await held;
      await route.fulfill({ status: 401, body: "" });
    });
    await page.reload();
    await visible(page, "[data-startup=loading]");
    await page.screenshot({ path: join(SHOTS, `${pass.name}-startup-loading.png`) });
    expect.soft(await layoutFaults(page), `${pass.name} startup-loading`).toEqual([]);
    release();
    await visible(page, "[data-startup=failed]");
    await check(page, pass, "startup-refused");
    await page.close();
  });

  it("the workbench, its bay, the log console and the emergency stop's dialog", async () => {
    const page = await openPage(pass);
    await visible(page, ".gcs-header [data-card]");
    await page.locator(`.gcs-header [data-card="${uavKey}"] .gcs-card__select`).click();
    await visible(page, "[data-testid=command-bay] [data-testid=bay-quick-actions]");
    await check(page, pass, "main-uav-control");
    // The scene toolbar's settings panel over the 3-D view.
    await page.click("[data-testid=scene-settings]");
    await visible(page, "[data-testid=scene-settings-panel]");
    await check(page, pass, "main-scene-settings");
    await page.click("[data-testid=scene-settings]");
    // A command's toast: take-off or landing, whichever the vehicle takes now, confirmed by
    // its second click.
    const quick = page.locator("[data-quick-action=takeoff]:enabled, [data-quick-action=land]:enabled").first();
    await quick.waitFor({ state: "visible" });
    await quick.click();
    await quick.click();
    await visible(page, "[data-testid=notification-stack] [data-notification]");
    await check(page, pass, "main-toast");
    await page.click("[data-tab=planning]");
    await check(page, pass, "main-uav-planning");
    await page.click("[data-tab=control]");
    await page.click("[data-mode=worldVelocity]");
    await check(page, pass, "main-uav-velocity");
    await until("the emergency stop enabled", async () => ((await page.locator("[data-testid=bay-emergency-stop]").isEnabled()) ? true : undefined));
    const stopAt = await page.locator("[data-testid=bay-emergency-stop]").boundingBox();
    await page.click("[data-testid=bay-emergency-stop]");
    await visible(page, "[data-testid=bay-emergency-dialog].is-visible");
    await check(page, pass, "main-emergency-dialog");
    // The confirmation moves nothing: the stop stays where it was.
    expect(await page.locator("[data-testid=bay-emergency-stop]").boundingBox()).toEqual(stopAt);
    await page.locator("[data-testid=bay-emergency-dialog] .cds--modal-footer .cds--btn--secondary").click();
    await page.locator(`.gcs-header [data-card="${ugvKey}"] .gcs-card__select`).click();
    await visible(page, "[data-testid=command-bay] [data-tab=ugvControl]");
    await check(page, pass, "main-ugv-control");
    await page.click("[data-tab=ugvPlanning]");
    await check(page, pass, "main-ugv-planning");
    await page.locator(".gcs-console__bar .cds--btn").last().click();
    await visible(page, ".gcs-console[data-expanded=true] .gcs-console__filters");
    await check(page, pass, "main-log-console");
    await page.close();
  });

  it("a stopped vehicle's bay and a healthy one's beside it", async () => {
    const page = await openPage(pass);
    await visible(page, `.gcs-header [data-card="${stoppedKey}"] [data-testid=card-emergency-stopped]`);
    await page.locator(`.gcs-header [data-card="${stoppedKey}"] .gcs-card__select`).click();
    await visible(page, "[data-testid=command-bay] [data-testid=bay-safety-lock]");
    await check(page, pass, "main-bay-stopped");
    await page.locator(`.gcs-header [data-card="${uavKey}"] .gcs-card__select`).click();
    await until("the healthy vehicle's stop", async () => ((await page.locator("[data-testid=bay-emergency-stop]").isEnabled()) ? true : undefined));
    expect(await page.locator("[data-testid=bay-safety-lock]").count()).toBe(0);
    await check(page, pass, "main-bay-healthy");
    await page.close();
  });

  it("the workspaces of the rail", async () => {
    const page = await openPage(pass);
    await visible(page, ".gcs-header [data-card]");
    await page.locator(`.gcs-header [data-card="${uavKey}"] .gcs-card__select`).click();
    await workspace(page, pass, "video", "[data-testid=media-workspace] [data-testid=camera-details]");
    await workspace(page, pass, "pointcloud", "[data-testid=pointcloud-workspace]");
    await workspace(page, pass, "diagnostics", ".dm-table, [data-testid=data-monitor]");
    await workspace(page, pass, "maintenance", "[data-testid=config-parameters], .gcs-config-workspace");
    await workspace(page, pass, "tessnet", "[data-testid=tessnet-workspace]");
    // The monitor's widest tab: sessions, every gate of the chosen entity, leases and the directory.
    await page.click("[data-testid=tessnet-workspace] [data-tab=connections]");
    await visible(page, "[data-testid=tessnet-gates] tr[data-gate]");
    await check(page, pass, "workspace-tessnet-connections");
    await workspace(page, pass, "fleet", "[data-testid=fleet-workspace]");
    await page.close();
  });

  it("the connection manager and its dialogs", async () => {
    const page = await openPage(pass);
    await visible(page, ".gcs-header [data-card]");
    await page.click("[data-testid=connection-manager-button]");
    await visible(page, "[data-testid=manage-view]");
    await check(page, pass, "connections-manage");
    // A browser's flight-log dialog: the logs are the desktop window's.
    await page.locator("[data-testid=flight-logs]:enabled").first().click();
    await visible(page, "[data-testid=fc-log-failed].is-visible");
    await check(page, pass, "connections-flight-logs");
    await page.locator("[data-testid=fc-log-failed].is-visible .cds--modal-close").click();
    await page.locator("[data-testid=fc-log-failed].is-visible").waitFor({ state: "hidden" });
    await visible(page, "[data-testid=manage-view]");
    await page.click("[data-testid=add-connection]");
    await visible(page, "[data-testid=discover-view]");
    await check(page, pass, "connections-discover");
    await page.click("[data-testid=manual-connection]");
    await visible(page, "[data-testid=manual-dialog].is-visible");
    await check(page, pass, "connections-manual-dialog");
    await page.close();
  });

  it("the settings dialog and its update panel", async () => {
    const page = await openPage(pass);
    await visible(page, ".gcs-header [data-card]");
    await page.click("[data-testid=settings-button]");
    for (const section of ["Preferences", "Notifications", "Console & Logs", "Workspace", "About"]) {
      await page.click(`.gcs-settings-nav [data-section="${section}"]`);
      await visible(page, `.gcs-settings-detail [data-section="${section}"]`);
      await check(page, pass, `settings-${section.replace(/[^A-Za-z]+/g, "-").toLowerCase()}`);
    }
    await page.close();
  });

  it("the Bluetooth window", async () => {
    const page = await openPage(pass, "/ble.html");
    await visible(page, ".gcs-ble-workbench");
    await check(page, pass, "ble-window");
    await page.close();
  });
});
