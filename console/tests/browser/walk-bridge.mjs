// Runs a list of bridge calls in Chromium on the console the gateway serves and prints the
// outcomes as one JSON array: {resolved} or {rejected: message} per call, in order.
// Usage: node walk-bridge.mjs <gateway base URL> <calls.json>
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";

const [base, callsFile] = process.argv.slice(2);
const calls = JSON.parse(readFileSync(callsFile, "utf8"));
const browser = await chromium.launch({
  executablePath: process.env.VANTOR_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
try {
  const page = await browser.newPage();
  await page.goto(base + "/");
  await page.waitForSelector("[data-startup=running]", { timeout: 60000 });
  const outcomes = [];
  for (const call of calls) {
    outcomes.push(
      await page.evaluate(async ({ method, params }) => {
        const bridge = window.__VANTOR_CONSOLE__.bridge;
        try {
          const value = await bridge[method](...params);
          return { resolved: value === undefined ? null : value };
        } catch (error) {
          return { rejected: error instanceof Error ? error.message : String(error) };
        }
      }, call),
    );
  }
  process.stdout.write(JSON.stringify({ kind: await page.evaluate(() => window.__VANTOR_CONSOLE__.kind), outcomes }) + "\n");
} finally {
  await browser.close();
}
