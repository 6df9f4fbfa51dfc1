// The console with a fleet: the real program, 10 then 100 simulated vehicles (each its own
// process, streaming at its default rates, attached), and the console in Chromium at its
// native frame rate while snapshots arrive every 500 ms. The figure is the page's script time
// per animation frame, from the browser's own performance counters (ScriptDuration over the
// frames counted in the page); goals: with 100 vehicles at most 2x the figure with 10, and at
// most 8 ms. Then the operator brings the fleet into the 3-D view (the scene's follow button,
// on the selected vehicle) and the same is measured again, beside it; the screenshot of the
// 100-vehicle screen, written for a look (its path printed), is taken in that view.
import { writeFileSync } from "node:fs";
import { afterAll, bench, describe } from "vitest";
import type { Page } from "playwright-core";
import { SECRET, startSimVehicle, startStack, until, type Stack } from "../tests/browser/harness";

const VEHICLE_ARGS = ["--control-streams", "--telemetry-profile", "--status-summary"];
const SMALL = 10;
const LARGE = 100;
const MEASURE_MS = 10000;
const GOAL_RATIO = 2;
const GOAL_MS = 8;

// VANTOR_FLEET_PROFILE=1: a CPU profile of the page over each measure, its heaviest functions
// by self time printed and the whole profile written beside the screenshot for the browser's
// tools (the profiler's own cost is in the figures of that run).
const PROFILE = process.env.VANTOR_FLEET_PROFILE === "1";

const available = Boolean(process.env.VANTOR_GCS_PROGRAM && process.env.VANTOR_SIM_VEHICLE);

interface Snapshot {
  vehicles?: { descriptor: { vehicleKey: string; attached: boolean } }[];
}

let stack: Stack | null = null;
const extra: { stop(): Promise<void> }[] = [];
const results: Record<number, number> = {};
const inView: Record<number, number> = {};
// Script ms per second of the default view: the frame rate (software WebGL) swings between
// runs, and a page held below the display's rate spreads the same work over fewer frames.
const perSecond: Record<number, number> = {};

// Connects vehicles until the monitor lists `count`, attaching each.
async function grow(count: number): Promise<void> {
  // Ten at a time: a hundred one after another take minutes on a loaded machine.
  for (let first = extra.length + 1; first < count; first += 10) {
    const batch = Array.from({ length: Math.min(10, count - first) }, (_, i) => first + i);
    await Promise.all(batch.map(async (index) => {
      const vehicle = await startSimVehicle(["--endpoint-uid", `FLEET${String(index).padStart(3, "0")}`, ...VEHICLE_ARGS]);
      extra.push(vehicle);
      await stack!.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: vehicle.port });
    }));
  }
  const keys = await until(`${count} vehicles`, async () => {
    const snapshot = await stack!.api<Snapshot>("GET", "/tessnet/snapshot");
    const listed = snapshot.vehicles?.map((v) => v.descriptor.vehicleKey) ?? [];
    return listed.length >= count ? listed : undefined;
  }, 180000);
  const started = Date.now();
  const failures: string[] = [];
  await Promise.all(keys.map((vehicleKey) =>
    stack!.api("POST", "/tessnet/entities/attach", { vehicleKey }).catch((e: Error) => void failures.push(`${vehicleKey}: ${e.message.slice(0, 200)}`)),
  ));
  const after = await stack!.api<Snapshot>("GET", "/tessnet/snapshot");
  const attached = after.vehicles?.filter((v) => v.descriptor.attached).length ?? 0;
  console.log(`fleet: ${keys.length} vehicles listed, ${attached} attached (attaching took ${Date.now() - started} ms)`);
  for (const failure of failures) console.log(`fleet: attach failed: ${failure}`);
}

// Script time per animation frame over MEASURE_MS, in ms.
async function scriptPerFrame(page: Page, what: string): Promise<{ perFrame: number; perSecond: number }> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const scriptSeconds = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m: { name: string }) => m.name === "ScriptDuration")?.value ?? 0;
  };
  await page.evaluate(() => {
    const w = window as unknown as { __frames: number; __counting?: boolean };
    w.__frames = 0;
    if (w.__counting) return;
    w.__counting = true;
    const tick = () => {
      w.__frames += 1;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const framesAt = () => page.evaluate(() => (window as unknown as { __frames: number }).__frames);
  if (PROFILE) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.start");
  }
  const script0 = await scriptSeconds();
  const frames0 = await framesAt();
  await new Promise((resolve) => setTimeout(resolve, MEASURE_MS));
  const script1 = await scriptSeconds();
  const frames1 = await framesAt();
  if (PROFILE) {
    const profile = (await cdp.send("Profiler.stop")).profile as CpuProfile;
    printProfile(what, profile, frames1 - frames0);
    const path = `${stack!.home}-fleet-${what.replace(/[^a-z0-9]+/gi, "-")}.cpuprofile`;
    writeFileSync(path, JSON.stringify(profile));
    console.log(`fleet: ${what}: the profile in ${path}`);
  }
  await cdp.detach();
  // The frame rate beside the figure: a page that draws fewer frames spreads the same script
  // over fewer of them.
  const ms = ((script1 - script0) * 1000) / Math.max(1, frames1 - frames0);
  const second = ((script1 - script0) * 1000) / (MEASURE_MS / 1000);
  console.log(
    `fleet: ${what}: ${frames1 - frames0} animation frames in ${MEASURE_MS} ms, script ${ms.toFixed(2)} ms a frame, ` +
      `${second.toFixed(1)} ms a second`,
  );
  return { perFrame: ms, perSecond: second };
}

interface CpuProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; hitCount?: number }[];
  samples?: number[];
  timeDeltas?: number[];
}

function printProfile(what: string, profile: CpuProfile, frames: number): void {
  const byNode = new Map<number, number>();
  const samples = profile.samples ?? [];
  const deltas = profile.timeDeltas ?? [];
  for (let i = 0; i < samples.length; i++) byNode.set(samples[i], (byNode.get(samples[i]) ?? 0) + (deltas[i] ?? 0));
  const byFunction = new Map<string, number>();
  for (const node of profile.nodes) {
    const us = byNode.get(node.id) ?? 0;
    if (us === 0 || node.callFrame.functionName === "(idle)") continue;
    const file = node.callFrame.url.split("/").pop() ?? "";
    const name = `${node.callFrame.functionName || "(anonymous)"} ${file}:${node.callFrame.lineNumber + 1}`;
    byFunction.set(name, (byFunction.get(name) ?? 0) + us);
  }
  const top = [...byFunction].sort((a, b) => b[1] - a[1]).slice(0, 25);
  console.log(`fleet: ${what}: self time per animation frame, heaviest first`);
  for (const [name, us] of top) console.log(`fleet:   ${(us / 1000 / Math.max(1, frames)).toFixed(3)} ms  ${name}`);
}

// As an operator would: the scene follows the selected vehicle, the fleet around it.
async function fleetIntoView(page: Page): Promise<void> {
  const follow = page.locator("[data-testid=scene-follow]");
  await until("the follow button enabled", async () => ((await follow.isEnabled()) ? true : undefined), 30000);
  if ((await follow.getAttribute("aria-pressed")) !== "true") await follow.click();
  await until("the view following", async () => ((await follow.getAttribute("aria-pressed")) === "true" ? true : undefined), 10000);
  await new Promise((resolve) => setTimeout(resolve, 3000));  // the camera arrived
}

async function consoleWith(count: number): Promise<number> {
  await grow(count);
  const page = await stack!.browser.newPage({ viewport: { width: 1920, height: 1080 } });
  await page.goto(stack!.base + "/");
  await page.waitForSelector("[data-startup=running]");
  await new Promise((resolve) => setTimeout(resolve, 5000));  // the cards and scene filled
  console.log(`fleet: ${count} vehicles, ${await page.locator(".gcs-header__cards .gcs-card").count()} cards in the header`);
  const measured = await scriptPerFrame(page, `${count} vehicles, the default view`);
  perSecond[count] = measured.perSecond;
  await fleetIntoView(page);
  inView[count] = (await scriptPerFrame(page, `${count} vehicles, the fleet in view`)).perFrame;
  if (count === LARGE) {
    const path = `${stack!.home}-fleet-${count}.png`;
    await page.screenshot({ path });
    console.log(`fleet: the console with ${count} vehicles, the fleet in view: ${path}`);
  }
  await page.close();
  return measured.perFrame;
}

afterAll(async () => {
  const small = results[SMALL];
  const large = results[LARGE];
  if (small !== undefined && large !== undefined) {
    const ratio = large / small;
    console.log(
      `fleet: script per animation frame ${SMALL} vehicles ${small.toFixed(2)} ms, ${LARGE} vehicles ${large.toFixed(2)} ms | ` +
        `x_${SMALL} ${ratio.toFixed(2)} (goal <= ${GOAL_RATIO}, ${ratio <= GOAL_RATIO ? "met" : "MISSED"}), ` +
        `${large.toFixed(2)} ms (goal <= ${GOAL_MS}, ${large <= GOAL_MS ? "met" : "MISSED"})`,
    );
    console.log(
      `fleet: script per second ${SMALL} vehicles ${perSecond[SMALL].toFixed(1)} ms, ${LARGE} vehicles ` +
        `${perSecond[LARGE].toFixed(1)} ms | x_${SMALL} ${(perSecond[LARGE] / perSecond[SMALL]).toFixed(2)}`,
    );
  }
  if (inView[SMALL] !== undefined && inView[LARGE] !== undefined) {
    console.log(
      `fleet: the fleet in view, script per animation frame ${SMALL} vehicles ${inView[SMALL].toFixed(2)} ms, ` +
        `${LARGE} vehicles ${inView[LARGE].toFixed(2)} ms | x_${SMALL} ${(inView[LARGE] / inView[SMALL]).toFixed(2)}`,
    );
  }
  for (const vehicle of extra) await vehicle.stop();
  await stack?.stop();
});

// Started by the first iteration (bench files run no hooks around their benches), once: a
// bench's function may run more than once.
let measured: Promise<void> | null = null;
function measure(): Promise<void> {
  measured ??= (async () => {
    stack = await startStack({ vehicleArgs: VEHICLE_ARGS, nativeFrames: true });
    const defaults = await stack.api<Record<string, unknown>>("GET", "/tessnet/defaults");
    await stack.api("POST", "/tessnet/start", { ...defaults, tcpListenPort: 0, udpTargetPort: 9, sharedSecret: SECRET });
    await stack.api("POST", "/tessnet/connect/endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: stack.vehiclePort });
    results[SMALL] = await consoleWith(SMALL);
    results[LARGE] = await consoleWith(LARGE);
  })();
  return measured;
}

describe.skipIf(!available)("the console with a fleet", () => {
  bench(`Chromium: ${SMALL} then ${LARGE} vehicles, script per animation frame`, async () => {
    await measure();
  }, { iterations: 1, warmupIterations: 0, time: 0 });
});
