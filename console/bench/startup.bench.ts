// Cold start of the console to its first workbench frame, in the desktop window (the program
// pinned to two cores) and in Chromium on the real gateway, against the 5000 ms budget (goal
// 1500 ms); beside each, a baseline in the same run: the same window or browser showing a
// blank page. Also the bytes the browser loads before the start-up screen draws (goal 200 KB,
// React included).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, bench, describe } from "vitest";
import { freePort, startStack, startXvfb, type Stack } from "../tests/browser/harness";

const BUDGET_MS = 5000;
const GOAL_MS = 1500;
const BYTES_GOAL = 200 * 1024;
const TWO_CORES = ["taskset", "-c", "0,1"];

function waitFor(check: () => boolean, limitMs: number): Promise<void> {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const look = () => {
      if (check()) return resolve();
      if (Date.now() - started > limitMs) return reject(new Error("timed out"));
      setTimeout(look, 20);
    };
    look();
  });
}

function stop(child: ChildProcess): Promise<void> {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", () => resolve());
    child.kill("SIGTERM");
    setTimeout(() => child.kill("SIGKILL"), 10000);
  });
}

// One cold start of the program in its window; the host's report gives the first frame.
async function windowColdStart(display: string): Promise<number> {
  const home = mkdtempSync(join(tmpdir(), "startup-bench-"));
  for (const folder of ["config", "data", "state", "tmp"]) mkdirSync(join(home, folder), { recursive: true });
  mkdirSync(join(home, "config", "com.vantor.gcs"), { recursive: true });
  writeFileSync(join(home, "config", "com.vantor.gcs", "app-shell-settings.json"), JSON.stringify({ gatewayPort: await freePort() }));
  const report = join(home, "report.json");
  const program = process.env.VANTOR_GCS_PROGRAM!;
  const child = spawn(TWO_CORES[0], [...TWO_CORES.slice(1), program], {
    env: {
      ...process.env,
      DISPLAY: display,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_STATE_HOME: join(home, "state"),
      TMPDIR: join(home, "tmp"),
      VANTOR_STARTUP_LAUNCHED_AT_MS: String(Date.now()),
      VANTOR_STARTUP_REPORT_PATH: report,
      VANTOR_GCS_TESSNET_DISCOVERY_TARGET_IP: "127.0.0.1",
    },
    stdio: "ignore",
  });
  try {
    await waitFor(() => existsSync(report) && readFileSync(report, "utf8").includes("totalMs"), 60000);
    const parsed = JSON.parse(readFileSync(report, "utf8")) as { totalMs: number; frontend?: { firstFrameMs?: number } };
    return parsed.frontend?.firstFrameMs ?? parsed.totalMs;
  } finally {
    await stop(child);
    rmSync(home, { recursive: true, force: true });
  }
}

let stack: Stack | null = null;
let xvfb: ChildProcess | null = null;
let display = "";
const seen: Record<string, number[]> = {};
const note = (name: string, value: number) => (seen[name] ??= []).push(value);

beforeAll(async () => {
  stack = await startStack();
  const started = await startXvfb("1280x800x24");
  xvfb = started.xvfb;
  display = `:${started.display}`;
});

afterAll(async () => {
  for (const [name, values] of Object.entries(seen)) {
    const worst = Math.max(...values);
    const goal = name.startsWith("bytes") ? BYTES_GOAL : GOAL_MS;
    const budget = name.startsWith("bytes") ? BYTES_GOAL : BUDGET_MS;
    console.log(`${name}: worst ${worst.toFixed(0)} (goal ${goal}, budget ${budget}) ${worst <= budget ? "within" : "OVER"}`);
  }
  await stack?.stop();
  if (xvfb) await stop(xvfb);
});

describe("console cold start, two cores", () => {
  bench("Chromium: blank page from the gateway (baseline)", async () => {
    const page = await stack!.browser.newPage();
    await page.goto(stack!.base + "/assets/icon.svg");
    await page.close();
  }, { iterations: 5, warmupIterations: 1 });

  bench("Chromium: console to firstFrameMs", async () => {
    const context = await stack!.browser.newContext();
    const page = await context.newPage();
    await page.goto(stack!.base + "/");
    await page.waitForFunction(() => window.__VANTOR_STARTUP_METRICS__?.firstFrameMs !== undefined, undefined, { timeout: BUDGET_MS * 4 });
    // Counted in the page on its own clock: the document and every file whose response ended
    // before the entry ran (it draws the screen in the same task). Watching responses from
    // here would also count the chunks the page fetches in parallel while this side waits.
    note("bytes before the start-up screen", await page.evaluate(() => {
      const drawn = window.__VANTOR_STARTUP_METRICS__?.entryEvaluatedMs ?? 0;
      const document = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
      let total = document ? document.encodedBodySize : 0;
      for (const entry of performance.getEntriesByType("resource") as PerformanceResourceTiming[]) {
        if (entry.responseEnd <= drawn) total += entry.encodedBodySize;
      }
      return total;
    }));
    note("Chromium firstFrameMs", await page.evaluate(() => window.__VANTOR_STARTUP_METRICS__!.firstFrameMs!));
    await context.close();
  }, { iterations: 5, warmupIterations: 1 });

  bench("window: program to firstFrameMs", async () => {
    note("window firstFrameMs", await windowColdStart(display));
  }, { iterations: 3, warmupIterations: 0 });
});
