// A browser elsewhere on the LAN: the whole test runs inside a network namespace of its own
// (only a loopback device, which also carries the documentation address 192.0.2.10), so the
// gateway sees a LAN peer while nothing leaves the machine.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStack, type Stack } from "./harness";

const LAN = "192.0.2.10";
let stack: Stack;

const inside = process.env.VANTOR_CONSOLE_PRIVATE_NETNS === "1";

beforeAll(async () => {
  if (inside) stack = await startStack({ allowLan: true });
});
afterAll(async () => {
  await stack?.stop();
});

describe.skipIf(!inside)("a LAN caller", () => {
  it("without the token gets 401 and the failed screen with the token line, never the fixture", async () => {
    const page = await stack.browser.newPage();
    const statuses: number[] = [];
    page.on("response", (r) => {
      if (r.url().includes("/api/v1/")) statuses.push(r.status());
    });
    await page.goto(`http://${LAN}:${stack.port}/`);
    await page.waitForSelector("[data-startup=failed]");
    expect(statuses).toContain(401);
    expect(await page.getAttribute("[data-startup=failed]", "data-refused")).toBe("true");
    expect(await page.getAttribute("[data-startup=failed]", "data-phase")).toBe("interface");
    expect(await page.textContent("[data-startup=failed] h1")).toBe("地面站启动失败");
    expect(await page.textContent("[data-testid=startup-access-refused]")).toContain("#gatewayToken=");
    expect(await page.textContent("[data-testid=startup-failure]")).toBe("401 Unauthorized");
    expect(await page.evaluate(() => window.__VANTOR_CONSOLE__ === undefined)).toBe(true);
    await page.close();
  });
});
