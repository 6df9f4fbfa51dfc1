// The hidden demo unlock sequence: its reset rules on an injected clock, the digest routine, and
// the dialog revealing and hiding the entry.
import { act } from "react";
import { createHash } from "node:crypto";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import SettingsDialog from "../../components/settings/dialog/SettingsDialog";
import { DEMO_UNLOCK_DIGEST, DemoUnlockSequence, sha256HexPlain, type UnlockKeyPress } from "../../components/settings/dialog/demoUnlock";
import { demoSwitch } from "../../components/settings/dialog/demoSwitch";
import { shellStore } from "../../platform/runtime/store/shellStore";
import { initialShellData } from "../../platform/runtime/store/initialState";
import { defaultDemoDisplay } from "../../platform/runtime/shellSettings";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Step {
  key: string;
  dtMs?: number;
  mods?: Partial<Omit<UnlockKeyPress, "key">>;
  unfocused?: boolean;
}
const keys = (text: string, dtMs = 100): Step[] => [...text].map((key) => ({ key, dtMs }));

// Identity digest: the sequence is compared as typed, so each case reads plainly.
async function run(steps: Step[]): Promise<{ matches: number; kept: boolean[] }> {
  let now = 10_000;
  let matches = 0;
  const sequence = new DemoUnlockSequence(async (text) => text, "abcdef", () => (matches += 1), () => now);
  const kept = steps.map((step) => {
    now += step.dtMs ?? 100;
    const press: UnlockKeyPress = { key: step.key, ctrlKey: false, metaKey: false, altKey: false, repeat: false, isComposing: false, ...step.mods };
    return sequence.press(press, !step.unfocused);
  });
  await new Promise((resolve) => setTimeout(resolve, 0));
  return { matches, kept };
}

describe("demo unlock sequence", () => {
  it.each<[string, Step[], number]>([
    ["six keys in time match", keys("abcdef"), 1],
    ["only the last six count", keys("zzabcdef"), 1],
    ["a newer key discards the pending comparison", keys("abcdefg"), 0],
    ["a gap over 1500 ms restarts", [...keys("abc"), { key: "d", dtMs: 1501 }, ...keys("ef")], 0],
    ["a gap of exactly 1500 ms continues", [...keys("abc"), { key: "d", dtMs: 1500 }, ...keys("ef")], 1],
    ["a restart after a gap can still match", [...keys("xyz"), { key: "a", dtMs: 5000 }, ...keys("bcdef")], 1],
    ["a clock going back restarts", [...keys("abc"), { key: "d", dtMs: -10 }, ...keys("ef")], 0],
    ["Ctrl resets", [...keys("abc"), { key: "d", mods: { ctrlKey: true } }, ...keys("def")], 0],
    ["Alt resets", [...keys("ab"), { key: "c", mods: { altKey: true } }, ...keys("cdef")], 0],
    ["Meta resets", [...keys("ab"), { key: "c", mods: { metaKey: true } }, ...keys("cdef")], 0],
    ["auto-repeat resets", [...keys("abc"), { key: "d", mods: { repeat: true } }, ...keys("ef")], 0],
    ["composition resets", [...keys("abc"), { key: "d", mods: { isComposing: true } }, ...keys("ef")], 0],
    ["a named key resets", [...keys("abc"), { key: "Shift" }, ...keys("def")], 0],
    ["a press without page focus resets", [...keys("abc"), { key: "d", unfocused: true }, ...keys("ef")], 0],
    ["after a reset six fresh keys match", [...keys("abc"), { key: "Enter" }, ...keys("abcdef")], 1],
  ])("%s", async (_name, steps, expected) => {
    expect((await run(steps)).matches).toBe(expected);
  });

  it("keeps single characters from other handlers and lets the rest through", async () => {
    const { kept } = await run([{ key: "a" }, { key: "Escape" }, { key: "😀" }, { key: "b", mods: { ctrlKey: true } }, { key: "Tab" }]);
    expect(kept).toEqual([true, false, true, false, false]);
  });

  it.each(["", "abc", "vantor", "中文测试", "x".repeat(55), "y".repeat(64), "z".repeat(200)])("the plain digest of %j matches SHA-256", (text) => {
    expect(sha256HexPlain(new TextEncoder().encode(text))).toBe(createHash("sha256").update(text, "utf8").digest("hex"));
  });

  it("the configured digest is 64 lower-case hex digits", () => {
    expect(DEMO_UNLOCK_DIGEST).toMatch(/^[0-9a-f]{64}$/);
  });
});

describe("demo unlock in the settings dialog", () => {
  let root: Root | null = null;
  let container: HTMLElement;
  let focusTarget: HTMLButtonElement;

  beforeEach(() => {
    shellStore.setState({ ...initialShellData(), settingsDialogOpen: true, demoDisplay: null });
    demoSwitch.setState({ on: false });
    focusTarget = document.createElement("button");
    document.body.append(focusTarget);
    focusTarget.focus();
    container = document.createElement("div");
    document.body.append(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    document.body.innerHTML = "";
    vi.useRealTimers();
  });

  const typeSequence = async (text: string) => {
    for (const key of text) await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
  };
  // The digest resolves outside the timers (on a worker thread, which a loaded machine may
  // keep waiting): wait up to 10 s for the store to show the outcome.
  const untilStore = async (check: () => boolean) => {
    const started = performance.now();
    while (!check() && performance.now() - started < 10_000) {
      await act(async () => new Promise((resolve) => setImmediate(resolve)));
    }
    expect(check()).toBe(true);
  };

  it("the sequence unlocks with a note for 2.5 s and hides the entry again", async () => {
    // The clock too, so that a stall between two keys cannot restart the sequence.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    await act(async () => root!.render(<SettingsDialog />));
    const seen: string[] = [];
    document.addEventListener("keydown", (e) => seen.push(e.key));

    await typeSequence("vantor");
    await untilStore(() => shellStore.getState().demoDisplay?.unlocked === true);
    expect(seen).toEqual([]);
    expect(container.querySelector('nav [data-section="demo"]')).not.toBeNull();
    expect(container.querySelector('[data-testid="demo-unlocked-note"]')?.textContent).toBe("已解锁");
    await act(async () => void vi.advanceTimersByTime(2499));
    expect(container.querySelector('[data-testid="demo-unlocked-note"]')).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(container.querySelector('[data-testid="demo-unlocked-note"]')).toBeNull();

    demoSwitch.setState({ on: true });
    await typeSequence("vantor");
    await untilStore(() => shellStore.getState().demoDisplay?.unlocked === false);
    expect(demoSwitch.getState().on).toBe(false);
    expect(container.querySelector('nav [data-section="demo"]')).toBeNull();
    expect(container.querySelector('[data-testid="demo-unlocked-note"]')).toBeNull();
  });

  it("a stored record keeps its parameters and presets when unlocked", async () => {
    const record = defaultDemoDisplay();
    record.parameters.tau = 2;
    record.presets = [{ name: "夜间", parameters: record.parameters }];
    shellStore.setState({ demoDisplay: record });
    vi.useFakeTimers({ toFake: ["Date"] });
    await act(async () => root!.render(<SettingsDialog />));
    await typeSequence("vantor");
    await untilStore(() => shellStore.getState().demoDisplay?.unlocked === true);
    expect(shellStore.getState().demoDisplay).toEqual({ ...record, unlocked: true });
  });

  it("nothing listens once the dialog is closed", async () => {
    await act(async () => root!.render(<SettingsDialog />));
    await act(async () => root!.render(<></>));
    await typeSequence("vantor");
    for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
    expect(shellStore.getState().demoDisplay).toBeNull();
  });
});
