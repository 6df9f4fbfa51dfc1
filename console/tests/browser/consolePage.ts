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
