// A console page on the stack's gateway with every command and gateway call it makes.
import type { Page } from "playwright-core";
import { until, type Stack } from "./harness";

export type Command = Record<string, unknown> & { kind: string };

// A page with every command and gateway call it makes, in order, and its snapshot polls.
export interface Console {
  page: Page;
  commands: Command[];
  calls: string[];
  polls(): number;
}

export async function openConsole(stack: Stack): Promise<Console> {
  const page = await stack.browser.newPage();
  const commands: Command[] = [];
  const calls: string[] = [];
  let polls = 0;
  page.on("request", (request) => {
    const path = new URL(request.url()).pathname;
    if (request.method() === "GET" && path === "/api/v1/tessnet/snapshot") polls += 1;
    if (request.method() !== "POST" || !path.startsWith("/api/v1/")) return;
    calls.push(path.slice("/api/v1".length));
    if (path === "/api/v1/tessnet/commands") commands.push((request.postDataJSON() as { command: Command }).command);
  });
  // A start the page makes itself carries the console's own configuration, with the default
  // listening port: every stack's monitor gets a port of its own instead, as the harness's
  // starts do, since another stack's monitor may hold the default one.
  await page.route("**/api/v1/tessnet/start", async (route) => {
    const body = route.request().postDataJSON() as Record<string, unknown> | null;
    await route.continue(body ? { postData: JSON.stringify({ ...body, tcpListenPort: 0 }) } : {});
  });
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  return { page, commands, calls, polls: () => polls };
}

// Resolves once the page polled the snapshot `count` more times: at 500 ms a poll, a span
// that holds two 250 ms repeat periods for count 2.
export async function pollsLater(view: Console, count: number): Promise<void> {
  const from = view.polls();
  await until(`${count} more snapshot polls`, async () => (view.polls() >= from + count ? true : undefined));
}

// Two-step controls: the first press arms (the label turns to its confirmation), the second
// sends. Control is rightly withdrawn while a link's evidence lapses, and that drops an armed
// confirmation; on a loaded machine such lapses of a few hundred milliseconds come and go. So
// a try during which the control was disabled or gone at any moment is made again (five
// tries at most), while a try without a lapse must arm, and send, at once.

async function watchForLapse(page: Page, selector: string): Promise<void> {
  await page.evaluate((target) => {
    const holder = window as unknown as { __vantorLapse?: { lapsed: boolean; observer: MutationObserver } };
    holder.__vantorLapse?.observer.disconnect();
    const watch = {
      lapsed: false,
      observer: new MutationObserver(() => look()),
    };
    const look = () => {
      const control = document.querySelector(target) as HTMLButtonElement | null;
      if (!control || control.disabled) watch.lapsed = true;
    };
    watch.observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled"] });
    holder.__vantorLapse = watch;
    look();
  }, selector);
}

async function lapsed(page: Page): Promise<boolean> {
  return page.evaluate(() => (window as unknown as { __vantorLapse?: { lapsed: boolean } }).__vantorLapse?.lapsed === true);
}

async function within(limitMs: number, probe: () => Promise<boolean>): Promise<boolean> {
  const started = Date.now();
  for (;;) {
    if (await probe().catch(() => false)) return true;
    if (Date.now() - started > limitMs) return false;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const TRIES = 5;

async function armOnce(page: Page, selector: string, armed: string): Promise<"armed" | "lapsed"> {
  const control = page.locator(selector);
  await until(`${selector} to be enabled`, async () => ((await control.isEnabled()) ? true : undefined));
  await watchForLapse(page, selector);
  await control.click();
  if (await within(10000, async () => (await control.textContent()) === armed)) return "armed";
  if (await lapsed(page)) return "lapsed";
  throw new Error(`${selector} did not arm: it reads "${await control.textContent()}", not "${armed}"`);
}

// The first press only: the control reads `armed` when this returns.
export async function arm(page: Page, selector: string, armed: string): Promise<void> {
  for (let attempt = 1; attempt <= TRIES; attempt += 1) {
    if ((await armOnce(page, selector, armed)) === "armed") return;
  }
  throw new Error(`${selector} lost its confirmation to a lapse of control ${TRIES} times`);
}

// Both presses (only the second where the control reads `armed` already); `sent` says
// whether the second one's command went out.
export async function pressTwice(page: Page, selector: string, armed: string, sent: () => boolean | Promise<boolean>): Promise<void> {
  const control = page.locator(selector);
  let armedNow = (await control.textContent()) === armed;
  for (let attempt = 1; attempt <= TRIES; attempt += 1) {
    if (!armedNow && (await armOnce(page, selector, armed)) === "lapsed") continue;
    await watchForLapse(page, selector);
    await control.click();
    if (await within(30000, async () => Boolean(await sent()))) return;
    if (!(await lapsed(page))) throw new Error(`the second press of ${selector} sent nothing`);
    // A lapse just before the second press: that press armed it afresh.
    armedNow = (await control.textContent()) === armed;
  }
  throw new Error(`${selector} lost its confirmation to a lapse of control ${TRIES} times`);
}
