// The real program under a private Xvfb, its gateway on a free loopback port, the simulated
// vehicle beside it, and Debian's Chromium driven by playwright-core. Everything stays on
// 127.0.0.1: discovery is pointed at loopback too.

import { spawn, type ChildProcess, type SpawnOptions } from "node:child_process";
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { iconifyProgramWindows } from "./programWindow";

export const SECRET = "console-browser-test-secret";

// With no graphics processor the page's WebGL is drawn in software, and the scene draws
// every frame while a vehicle is live: multisampling alone was about half of a scene-heavy
// file's processor time. No case checks edge smoothing, so it is off, and the software GL
// runs inside the browser process instead of a process of its own. That GL is Mesa's
// llvmpipe through ANGLE, not Chromium's own SwiftShader: SwiftShader compiles the scene's
// shaders again for every page, about 6 s of processor time for each console that shows a
// vehicle (most of a browser file's time), where llvmpipe keeps compiled shaders in Mesa's
// cache, so a page with a vehicle costs about a third and each frame less. The page itself is
// still composited and rastered on the processor (llvmpipe compositing every page tile cost
// more than it saved).
export const CHROMIUM_ARGS = [
  "--no-sandbox", "--disable-dev-shm-usage", "--webgl-antialiasing-mode=none", "--in-process-gpu",
  "--use-gl=angle", "--use-angle=gl-egl", "--ignore-gpu-blocklist", "--disable-gpu-compositing", "--disable-gpu-rasterization",
];

// The page's animation frames, at most about 20 a second instead of the display's 60. With no
// graphics processor every frame of a live 3-D scene is drawn in software, and that drawing
// was most of a browser test's processor time; what the cases check does not depend on the
// rate. Callbacks asked for in one frame still run together, in order, with one timestamp.
const FRAME_PACER = `(() => {
  const PERIOD_MS = 45;
  const nativeRequest = window.requestAnimationFrame.bind(window);
  const queue = new Map();
  let nextId = 1;
  let pumping = 0;
  let due = 0;
  const pump = (time) => {
    pumping = 0;
    if (time < due) {
      pumping = nativeRequest(pump);
      return;
    }
    due = time + PERIOD_MS;
    const callbacks = [...queue.values()];
    queue.clear();
    for (const callback of callbacks) {
      try {
        callback(time);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
    if (queue.size > 0 && !pumping) pumping = nativeRequest(pump);
  };
  window.requestAnimationFrame = (callback) => {
    const id = nextId++;
    queue.set(id, callback);
    if (!pumping) pumping = nativeRequest(pump);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    queue.delete(id);
  };
})();`;

// A page's waits (selectors, clicks, loads) give up after this long: a guard against a page
// that never gets there, not a measure of speed. Playwright's own 30 s was passed by a console
// page loading beside three other stacks on a loaded machine.
const PAGE_WAIT_MS = 60000;

// The browser with every new page's frames paced (FRAME_PACER); `nativeFrames` leaves them at
// the display's rate, for the cases that follow the scene frame by frame.
function pacedBrowser(browser: Browser, nativeFrames: boolean): Browser {
  const newContext = async (options?: Parameters<Browser["newContext"]>[0]) => {
    const context = await browser.newContext(options);
    context.setDefaultTimeout(PAGE_WAIT_MS);
    if (!nativeFrames) await context.addInitScript(FRAME_PACER);
    return context;
  };
  return new Proxy(browser, {
    get(target, property) {
      if (property === "newContext") return newContext;
      if (property === "newPage") {
        return async (options?: Parameters<Browser["newPage"]>[0]) => {
          const context = await newContext(options);
          const page = await context.newPage();
          // As with the browser's own newPage: the page's context ends with it.
          page.once("close", () => void context.close().catch(() => {}));
          return page;
        };
      }
      const value = Reflect.get(target, property, target);
      return typeof value === "function" ? value.bind(target) : value;
    },
  });
}

// A port for the test to name before anything binds it (the program's gateway port, say),
// free on every address when taken. A port the kernel hands out by itself (a listen on port
// 0) is no good for that: once it closes, any other test's socket may get the same number
// before the program binds it, so these come from just below the ephemeral range, which the
// kernel never hands out, each claimed by a file made exclusively in a folder every test
// process of this user shares (the C++ tests' claim_test_port takes the same claims). A claim
// is named for its port and its ten minutes, and a claim of the ten minutes before or after
// also holds the port; each claimant creates first and looks at the neighbours after, so of
// two that claim across a boundary at once one gives way.
const PORT_SPAN = 8192;
const CLAIM_PERIOD_S = 600;

function ephemeralLow(): number {
  try {
    return Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
}

function claimPort(folder: string, port: number): boolean {
  const period = Math.floor(Date.now() / 1000 / CLAIM_PERIOD_S);
  const named = (p: number) => join(folder, `${port}-${p}`);
  rmSync(named(period - 3), { force: true });
  if (existsSync(named(period - 1))) return false;
  try {
    closeSync(openSync(named(period), "wx", 0o600));
  } catch {
    return false;
  }
  return !existsSync(named(period - 1)) && !existsSync(named(period + 1));
}

function freeEverywhere(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(false));
    server.listen({ port, host: "0.0.0.0", exclusive: true }, () => server.close(() => resolve(true)));
  });
}

export async function freePort(): Promise<number> {
  const low = ephemeralLow();
  const span = Math.min(PORT_SPAN, Math.max(low - 1024, 0));
  const folder = `/tmp/vantor-test-ports-${process.getuid?.() ?? 0}`;
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const offset = Math.floor(Math.random() * span);
  for (let i = 0; i < span; i++) {
    const port = low - span + ((offset + i) % span);
    if ((await freeEverywhere(port)) && claimPort(folder, port)) return port;
  }
  throw new Error(`every test port below ${low} is claimed or taken`);
}

// Resolves with the first match of `pattern` in the child's standard output.
function waitForLine(child: ChildProcess, pattern: RegExp, what: string): Promise<RegExpMatchArray> {
  return new Promise((resolve, reject) => {
    let text = "";
    const onData = (chunk: Buffer) => {
      text += chunk.toString();
      const match = text.match(pattern);
      if (match) {
        child.stdout?.off("data", onData);
        resolve(match);
      }
    };
    child.stdout?.on("data", onData);
    child.once("exit", (code) => reject(new Error(`${what} exited (${code}) before it was ready: ${text}`)));
  });
}

async function until<T>(what: string, probe: () => Promise<T | undefined>, limitMs = 60000): Promise<T> {
  const started = Date.now();
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value !== undefined) return value;
    if (Date.now() - started > limitMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export interface Stack {
  port: number;
  vehiclePort: number;
  // The UDP port the program's discovery queries go to, on 127.0.0.1 only.
  discoveryPort: number;
  home: string;
  browser: Browser;
  base: string;
  api<T>(method: string, path: string, body?: unknown): Promise<T>;
  logText(): string;
  // Everything the stack's simulated vehicle printed so far ("received <type>" lines).
  vehicleOutput(): string;
  stop(): Promise<void>;
}

// Keeps what a child prints, for tests that count its lines.
function collectOutput(child: ChildProcess): () => string {
  let text = "";
  child.stdout?.on("data", (chunk: Buffer) => {
    text += chunk.toString();
  });
  return () => text;
}

function need(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the test is run by ctest)`);
  return value;
}

// Every process the harness started that has not ended. A set-up or case that fails half-way
// can leave a vehicle or a whole stack running; the file's last hook (setup.ts) ends them so
// that they load no later test.
const running = new Set<ChildProcess>();

export function spawnTracked(command: string, args: string[], options: SpawnOptions): ChildProcess {
  const child = spawn(command, args, options);
  running.add(child);
  child.once("exit", () => running.delete(child));
  return child;
}

// An Xvfb of this process's own on a display number of its choosing. An Xvfb left to pick its
// number (-displayfd alone, as the desktop tests' do) tries 0, 1, 2 ... and, on a number in
// use, binds that display's socket file before it finds out and unlinks it as it moves on:
// the server there stays reachable through its abstract socket (what Xlib and GTK try first)
// but not through the file, which is all Node can reach (it pads abstract names). Numbers
// from 1000 up are never reached by that search; a number another Xvfb holds is refused at
// once and the next one is tried.
export async function startXvfb(screen: string): Promise<{ xvfb: ChildProcess; display: string }> {
  const first = 1000 + ((process.pid * 37) % 8000);
  for (let attempt = 0; attempt < 64; attempt += 1) {
    const number = first + attempt;
    const xvfb = spawnTracked("Xvfb", [`:${number}`, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    const display = await new Promise<string | null>((resolve) => {
      let text = "";
      xvfb.stdio[3]?.on("data", (chunk: Buffer) => {
        text += chunk.toString();
        if (text.includes("\n")) resolve(text.trim());
      });
      xvfb.once("exit", () => resolve(null));
    });
    if (display !== null) return { xvfb, display };
  }
  throw new Error("Xvfb did not start on any of 64 display numbers");
}

export async function stopLeftovers(): Promise<void> {
  await Promise.all([...running].map((child) => stopChild(child)));
}

function stopChild(child: ChildProcess | null): Promise<void> {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve();
    const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

// One request as the simulated vehicle recorded it (its "request <json>" lines): the type,
// family and operation, for an action whether it is a goal, its renewal or its cancel, the
// target's uids and the request's fields (protobuf's JSON mapping: camelCase, enums by name).
export interface VehicleRequest {
  type: string;
  namespace: string;
  family: number;
  operation: number;
  action?: "goal" | "renewal" | "cancel";
  correlationId: number;
  target: string[];
  fields: Record<string, unknown>;
}

export function requestsIn(output: string): VehicleRequest[] {
  return output
    .split("\n")
    .filter((line) => line.startsWith("request {"))
    .map((line) => JSON.parse(line.slice("request ".length)) as VehicleRequest);
}

// One more simulated vehicle beside the stack's, with its own arguments (loopback only).
// `output()` is what the vehicle printed so far; `received(type)` counts the requests of that type;
// `signal(name)` sends it a signal (SIGUSR1: the next of its `--pose` poses).
export async function startSimVehicle(args: string[]): Promise<{ port: number; output(): string; stop(): Promise<void>; received(type: string): number; signal(name: NodeJS.Signals): void }> {
  const vehicle = spawnTracked(need("VANTOR_SIM_VEHICLE"), ["--port", "0", "--secret-env", "VANTOR_TEST_SECRET", ...args], {
    env: { ...process.env, VANTOR_TEST_SECRET: SECRET },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const output = collectOutput(vehicle);
  const port = Number((await waitForLine(vehicle, /listening on port (\d+)/, "the simulated vehicle"))[1]);
  vehicle.stdout?.resume();
  const received = (type: string) => output().split("\n").filter((line) => line === `received ${type}`).length;
  return { port, output, stop: () => stopChild(vehicle), received, signal: (name) => void vehicle.kill(name) };
}

// With `discovery` the simulated vehicle answers the program's discovery queries on 127.0.0.1.
export async function startStack(options: { allowLan?: boolean; vehicleArgs?: string[]; discovery?: boolean; nativeFrames?: boolean } = {}): Promise<Stack> {
  const program = need("VANTOR_GCS_PROGRAM");
  const simulator = need("VANTOR_SIM_VEHICLE");
  const home = mkdtempSync(join(tmpdir(), "console-browser-"));
  for (const folder of ["config", "data", "state", "tmp", "updater"]) mkdirSync(join(home, folder), { recursive: true });
  const port = await freePort();
  mkdirSync(join(home, "config", "com.vantor.gcs"), { recursive: true });
  writeFileSync(join(home, "config", "com.vantor.gcs", "app-shell-settings.json"), JSON.stringify({ gatewayPort: port, gatewayAllowLan: options.allowLan === true }));

  const children: ChildProcess[] = [];
  const { xvfb, display } = await startXvfb("1280x800x24");
  children.push(xvfb);
  const programWindows = await iconifyProgramWindows(display);

  const vehicleArgs = ["--port", "0", "--secret-env", "VANTOR_TEST_SECRET", "--endpoint-uid", "BROWSER1", ...(options.vehicleArgs ?? [])];
  if (options.discovery) vehicleArgs.push("--discovery-port", "0");
  const vehicle = spawnTracked(simulator, vehicleArgs, {
    env: { ...process.env, VANTOR_TEST_SECRET: SECRET },
    stdio: ["ignore", "pipe", "inherit"],
  });
  children.push(vehicle);
  const vehicleOutput = collectOutput(vehicle);
  // One wait for both lines: they may arrive in one chunk.
  const ready = await waitForLine(vehicle, options.discovery ? /listening on port (\d+)[\s\S]*discovery on udp port (\d+)/ : /listening on port (\d+)/, "the simulated vehicle");
  const vehiclePort = Number(ready[1]);
  const discoveryPort = options.discovery ? Number(ready[2]) : await freePort();

  const gcs = spawnTracked(program, [], {
    env: {
      ...process.env,
      DISPLAY: `:${display}`,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_STATE_HOME: join(home, "state"),
      TMPDIR: join(home, "tmp"),
      VANTOR_UPDATER_STATE_DIR: join(home, "updater"),
      VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP: "127.0.0.1",
      VANTOR_GCS_TESSNET_DISCOVERY_PORT: String(discoveryPort),
      VANTOR_GCS_TESSNET_DISCOVERY_CACHE_PATH: join(home, "peers.json"),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  children.push(gcs);
  gcs.stdout?.resume();
  // The last of what the program said, for a start that never reaches its gateway.
  let said = "";
  gcs.stderr?.on("data", (chunk: Buffer) => {
    said = (said + chunk.toString()).slice(-4000);
  });

  const base = `http://127.0.0.1:${port}`;
  const api = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    const response = await fetch(base + "/api/v1" + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${response.status} ${text}`);
    return (text ? JSON.parse(text) : undefined) as T;
  };
  await until("the gateway", async () => {
    const status = await api<{ running: boolean }>("GET", "/gateway/status");
    return status.running ? true : undefined;
  }).catch((error: Error) => {
    const ended = gcs.exitCode ?? gcs.signalCode;
    throw new Error(`${error.message}; the program ${ended === null ? "still runs" : `ended (${ended})`} and said: ${said}`);
  });

  const launched = await chromium.launch({
    executablePath: process.env.VANTOR_CHROMIUM ?? "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
  });
  const browser = pacedBrowser(launched, options.nativeFrames === true);

  const logText = () => {
    const folder = join(home, "config", "com.vantor.gcs", "logs");
    let text = "";
    try {
      for (const name of readdirSync(folder)) text += readFileSync(join(folder, name), "utf8");
    } catch {
      // no log yet
    }
    return text;
  };

  return {
    port,
    vehiclePort,
    discoveryPort,
    home,
    browser,
    base,
    api,
    logText,
    vehicleOutput,
    stop: async () => {
      await browser.close().catch(() => {});
      programWindows.close();
      for (const child of children.reverse()) await stopChild(child);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Starts the monitor and connects it to the simulated vehicle; the vehicle's key.
export async function connectVehicle(stack: Stack): Promise<{ vehicleKey: string; connectionId: string }> {
  const defaults = await stack.api<Record<string, unknown>>("GET", "/tessnet/defaults");
  await stack.api("POST", "/tessnet/start", { ...defaults, tcpListenPort: 0, udpTargetPort: 9, sharedSecret: SECRET });
  await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: stack.vehiclePort });
  return until("the simulated vehicle", async () => {
    const snapshot = await stack.api<{ vehicles: { descriptor: { vehicleKey: string; connectionId: string } }[] }>("GET", "/tessnet/snapshot");
    const first = snapshot.vehicles?.[0];
    return first ? { vehicleKey: first.descriptor.vehicleKey, connectionId: first.descriptor.connectionId } : undefined;
  }, 90000);
}

// Connects the console to the simulated vehicle as an operator does: the connection manager's
// manual connection, then the vehicle's row and "connect"; resolves once the command bay shows.
export async function connectThroughManager(page: Page, port: number): Promise<void> {
  await page.click("[data-testid=connection-manager-button]");
  await page.click("[data-testid=add-connection]");
  await page.waitForSelector("[data-testid=discover-view]");
  await page.click("[data-testid=manual-connection]");
  await page.fill("#manual-ip", "127.0.0.1");
  await page.fill("#manual-port", String(port));
  await page.locator("[data-testid=manual-dialog].is-visible").locator(".cds--modal-footer .cds--btn--primary").click();
  const row = page.locator(`[data-testid=discover-view] [data-group^="manual:127.0.0.1:${port}"] tr[data-entity]`).first();
  await row.waitFor({ timeout: 60000 });
  await row.click();
  await page.click("[data-testid=connect-selected]");
  await page.locator("[data-testid=command-bay]").waitFor({ timeout: 60000 });
}

// Starts the monitor with the test's secret on a free port.
export async function startMonitor(stack: Stack): Promise<void> {
  const defaults = await stack.api<Record<string, unknown>>("GET", "/tessnet/defaults");
  await stack.api("POST", "/tessnet/start", { ...defaults, tcpListenPort: 0, udpTargetPort: 9, sharedSecret: SECRET });
}

// What an operator must never read on a screen drawn in `locale`: an interpolation mark left
// in ("{{"), a text key, a label that is a raw identifier ("agent_name"), or words in another
// language's script. Every shown text node and every
// shown element's title, label and placeholder counts. A back-end error text is shown after a
// lead-in in the operator's language; what follows a lead-in in `leadIns` is the back end's own
// words and is not read for its script, nor is anything inside `ownScript` (screens whose
// labels are fixed texts of one language). On a screen in another language than English, a
// word of `englishWords` (the console's English words that the screen's own table never
// uses) counts as English left standing; names, units and identifiers are not such words:
// acronyms and names with a capital inside ("UAV", "TessNet"), and tokens with a digit, an
// underscore, a dot or a slash ("m/s", "uav_3", "/chatter").
export interface TextFaultOptions {
  leadIns: string[];
  ownScript?: string[];
  englishWords?: string[];
}

export async function visibleTextFaults(page: Page, locale: string, options: TextFaultOptions): Promise<string[]> {
  return page.evaluate(
    ([locale, leadIns, ownScript, englishWords]) => {
      const KEY = /\b(?:shell|settings|widgets|alerts|team|endpointOperations|streamDiagnostics|parameterAuto|routeEditing)\.[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)*/;
      const FOREIGN: Record<string, RegExp> = {
        "zh-CN": /\p{Script=Cyrillic}/u,
        "en-US": /[\p{Script=Han}\p{Script=Cyrillic}]/u,
        "uk-UA": /\p{Script=Han}/u,
      };
      const IDENTIFIER = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$/;
      const foreign = FOREIGN[locale];
      const english = new Set(englishWords);
      const englishIn = (text: string) =>
        text
          .split(/[\s,;:!?()[\]{}"'«»“”‘’、，。：；（）！？·…–—]+/)
          .filter((token) => /^[A-Za-z]{3,}$/.test(token) && !/[A-Z].*[A-Z]/.test(token) && english.has(token.toLowerCase()));
      const shown = (e: Element) => {
        const r = e.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) return false;
        const s = getComputedStyle(e);
        return s.visibility !== "hidden" && s.display !== "none" && Number(s.opacity) > 0 && !e.closest("[hidden], [inert], [aria-hidden=true]");
      };
      const where = (e: Element) => {
        const id = e.closest("[data-testid]")?.getAttribute("data-testid") ?? e.closest("[data-slot]")?.getAttribute("data-slot") ?? "";
        return `${e.tagName.toLowerCase()}${id ? `[${id}]` : ""}`;
      };
      const faults: string[] = [];
      const read = (text: string, e: Element, what: string) => {
        const trimmed = text.replace(/\s+/g, " ").trim();
        if (!trimmed) return;
        const label = `${where(e)} ${what}: ${JSON.stringify(trimmed.slice(0, 120))}`;
        if (trimmed.includes("{{")) faults.push(`interpolation mark in ${label}`);
        if (KEY.test(trimmed)) faults.push(`text key in ${label}`);
        if (what === "text" && e.closest("dt, th, label, legend") && IDENTIFIER.test(trimmed)) faults.push(`raw identifier as a label in ${label}`);
        if (ownScript.some((selector) => e.closest(selector))) return;
        // The kit's focus trap marks of a dialog, never drawn.
        if (trimmed === "Focus sentinel") return;
        let own = trimmed;
        for (const lead of leadIns) {
          const at = own.indexOf(lead);
          if (at >= 0) own = own.slice(0, at + lead.length);
        }
        if (foreign.test(own)) faults.push(`another language's script in ${label}`);
        const words = locale === "en-US" ? [] : englishIn(own);
        if (words.length > 0) faults.push(`English words (${words.join(", ")}) in ${label}`);
      };
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const parent = node.parentElement;
        if (!parent || parent.closest("script, style, noscript")) continue;
        const host = parent.closest("option") ? parent.closest("select") : parent;
        if (host && shown(host)) read(node.textContent ?? "", parent, "text");
      }
      for (const e of document.querySelectorAll("[title], [aria-label], [placeholder], [alt]")) {
        if (!shown(e)) continue;
        for (const name of ["title", "aria-label", "placeholder", "alt"]) {
          const value = e.getAttribute(name);
          if (value) read(value, e, name);
        }
      }
      return [...new Set(faults)];
    },
    [locale, options.leadIns, options.ownScript ?? [], options.englishWords ?? []] as const,
  );
}

// The station refuses a UAV movement until the vehicle's localization, aligned to the scene, and
// both of its flight states have arrived; a loaded machine can post a command before they do.
// Gives the vehicle's key once all of them are in the snapshot.
async function uavReadyToMove(stack: Stack): Promise<string> {
  type Vehicle = {
    descriptor: { vehicleKey: string };
    localization?: { valid?: boolean; sceneFromLocal?: unknown } | null;
    flightControlState?: unknown;
    uavControlState?: unknown;
  };
  return until("the vehicle ready to move", async () => {
    const vehicle = (await stack.api<{ vehicles: Vehicle[] }>("GET", "/tessnet/snapshot")).vehicles[0];
    const ready = vehicle?.localization?.valid && vehicle.localization.sceneFromLocal && vehicle.flightControlState && vehicle.uavControlState;
    return ready ? vehicle.descriptor.vehicleKey : undefined;
  });
}

// Resolves once the page's drawing has settled: no short animation of the page (the kit's
// transitions of a dialog, a panel or a notification) still running, and two looks a frame apart
// agreeing on the box of every element of the app and of its open dialogs. An endless or long
// animation (a spinner, a notification's time bar) is not waited for. Gives up quietly after
// `limitMs`: a screen that never settles is then read as it is.
export async function settled(page: Page, limitMs = 30000): Promise<void> {
  const look = () =>
    page.evaluate(async () => {
      const left = (a: Animation) => Number(a.effect?.getComputedTiming().endTime) - Number(a.currentTime ?? 0);
      const ending = document.getAnimations().filter((a) => a.playState === "running" && left(a) <= 1000);
      await Promise.all(ending.map((a) => a.finished.catch(() => undefined)));
      return [...document.querySelectorAll(".gcs-app, .gcs-app *:not(svg *), .gcs-ble-workbench, .gcs-ble-workbench *:not(svg *), .cds--modal.is-visible, .cds--modal.is-visible *")]
        .slice(0, 4000)
        .map((e) => {
          const r = e.getBoundingClientRect();
          return `${Math.round(r.x)},${Math.round(r.y)},${Math.round(r.width)},${Math.round(r.height)}`;
        })
        .join(";");
    });
  let before = await look();
  await until("a settled page", async () => {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const now = await look();
    const same = now === before;
    before = now;
    return same ? true : undefined;
  }, limitMs).catch(() => undefined);
}

export { uavReadyToMove, until, waitForLine };

