// A console page on the stack's gateway with every command and gateway call it makes.
import type { Page } from "playwright-core";
import { until, type Stack } from "./harness";
import { connectionEvidence } from "../../platform/runtime/store/connectionEvidence";
import type { TessnetConnectionSnapshot } from "../../platform/runtime/store/snapshotTypes";

export type Command = Record<string, unknown> & { kind: string };

// A page with every command and gateway call it makes, in order, and its snapshot polls.
export interface Console {
  page: Page;
  commands: Command[];
  calls: string[];
  polls(): number;
  // The commands in the order the page itself sent them (its fetch calls). `commands` is the
  // browser's report of each request, and two requests in flight at once may be reported in
  // either order.
  issued(): Promise<Command[]>;
}

const RECORD_ISSUED = `(() => {
  const issued = [];
  window.__issuedCommands = issued;
  const nativeFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    if (new URL(url, location.href).pathname === "/api/v1/tessnet/commands" && typeof init?.body === "string") {
      try { issued.push(JSON.parse(init.body).command); } catch {}
    }
    return nativeFetch(input, init);
  };
})()`;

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
  await page.addInitScript(RECORD_ISSUED);
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running]");
  const issued = () => page.evaluate(() => (window as unknown as { __issuedCommands: Command[] }).__issuedCommands.slice());
  return { page, commands, calls, polls: () => polls, issued };
}

// Resolves once the page polled the snapshot `count` more times: at 500 ms a poll, a span
// that holds two 250 ms repeat periods for count 2.
export async function pollsLater(view: Console, count: number): Promise<void> {
  const from = view.polls();
  await until(`${count} more snapshot polls`, async () => (view.polls() >= from + count ? true : undefined));
}

// Two-step controls: the first press arms (the label turns to its confirmation), the second
// sends. Control is rightly withdrawn while a link's evidence lapses, and that drops an armed
// confirmation. So a try is made again (five tries at most) only where the control was
// disabled or gone at some moment AND a snapshot the page received during the try shows a
// connection's lapse by the console's own rule (`connectionEvidence`); a control that goes
// unavailable while every link stays live fails at once, and so does a try without a lapse
// that does not arm, or send, at once.

// When each page last received a snapshot showing a lapsed link (Date.now()), from the page's
// own snapshot polls.
const linkLapses = new WeakMap<Page, number[]>();

function watchLinks(page: Page): void {
  if (linkLapses.has(page)) return;
  const seen: number[] = [];
  linkLapses.set(page, seen);
  page.on("response", (response) => {
    if (response.request().method() !== "GET" || !response.url().includes("/api/v1/tessnet/snapshot")) return;
    void response
      .json()
      .then((snapshot: { connections?: TessnetConnectionSnapshot[] }) => {
        const now = Date.now();
        if ((snapshot.connections ?? []).some((c) => connectionEvidence(c, now).kind === "interrupted")) seen.push(now);
      })
      .catch(() => undefined);
  });
}

const linkLapsedSince = (page: Page, since: number) => (linkLapses.get(page) ?? []).some((at) => at >= since);

async function controlLapse(page: Page, selector: string, since: number): Promise<boolean> {
  if (!(await lapsed(page))) return false;
  // A poll in flight when the control went may answer a moment later.
  if (await within(1500, async () => linkLapsedSince(page, since - 500))) return true;
  throw new Error(`${selector} went unavailable for a moment while no snapshot showed a link's lapse`);
}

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
  watchLinks(page);
  await until(`${selector} to be enabled`, async () => ((await control.isEnabled()) ? true : undefined));
  const since = Date.now();
  await watchForLapse(page, selector);
  await control.click();
  if (await within(10000, async () => (await control.textContent()) === armed)) return "armed";
  if (await controlLapse(page, selector, since)) return "lapsed";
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
    const since = Date.now();
    await watchForLapse(page, selector);
    await control.click();
    if (await within(30000, async () => Boolean(await sent()))) return;
    if (!(await controlLapse(page, selector, since))) throw new Error(`the second press of ${selector} sent nothing`);
    // A lapse just before the second press: that press armed it afresh.
    armedNow = (await control.textContent()) === armed;
  }
  throw new Error(`${selector} lost its confirmation to a lapse of control ${TRIES} times`);
}
