// The start-up screen as drawn: steps by phase, and the failed state with the refused line.
import { describe, expect, it } from "vitest";
import { showStartupScreen } from "../../components/layout/startupScreen";

describe("start-up screen", () => {
  it.each([
    ["runtime", "24", ["active", "pending", "pending", "pending"], "运行环境"],
    ["settings", "74", ["complete", "complete", "active", "pending"], "本机配置"],
    ["interface", "100", ["complete", "complete", "complete", "active"], "控制界面"],
  ] as const)("phase %s", (phase, value, states, status) => {
    const root = document.createElement("div");
    showStartupScreen(root, { phase, failed: false });
    expect(root.querySelector("[role=progressbar]")!.getAttribute("aria-valuenow")).toBe(value);
    expect([...root.querySelectorAll("li")].map((li) => li.getAttribute("data-state"))).toEqual(states);
    expect([...root.querySelectorAll("li span")].map((s) => s.textContent)).toEqual(["01", "02", "03", "04"]);
    expect(root.querySelector("[role=status]")!.textContent).toBe(status);
  });

  it.each([
    [false, 0],
    [true, 1],
  ])("failed (refused %s) shows the failure texts, the reload button and %i token line", (refused, lines) => {
    const root = document.createElement("div");
    showStartupScreen(root, { phase: "interface", failed: true, accessRefused: refused, detail: "401 Unauthorized" });
    const main = root.querySelector("[data-startup=failed]")!;
    expect(main.getAttribute("role")).toBe("alert");
    expect(main.textContent).toContain("地面站启动失败");
    expect(main.textContent).toContain("必要资源未能完整加载");
    expect(main.querySelector("button")!.textContent).toBe("重新加载");
    expect(main.querySelectorAll("[data-testid=startup-access-refused]")).toHaveLength(lines);
    expect(main.querySelector("[role=progressbar]")).toBeNull();
  });
});
