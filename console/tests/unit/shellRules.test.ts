// The workbench frame's rules: zoom, header cards, rail, log rows and the notification stack.
import { describe, expect, it, vi } from "vitest";
import {
  activeCardId,
  badgeText,
  cardTitle,
  consoleRows,
  entryText,
  localizationState,
  looksLikeAddress,
  nextUiScale,
  platformFromText,
  railClick,
  railEntries,
  visibleCardIds,
  zoomShortcut,
  type ConsoleEntry,
  type LocalizationFacts,
  priorityRecovery,
} from "../../components/layout/shellRules";
import {
  DismissTimers,
  ProtectionMemory,
  protectionEvents,
  protectionTimeMs,
  stackView,
  type ViewportNotification,
} from "../../components/layout/notificationStack";

const key = (k: string, extra: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; code: string }> = {}) => ({
  key: k,
  code: extra.code ?? "",
  ctrlKey: extra.ctrlKey ?? true,
  metaKey: extra.metaKey ?? false,
  altKey: extra.altKey ?? false,
});

describe("zoom", () => {
  it.each([
    [125, "in", 125],
    [120, "in", 125],
    [80, "out", 80],
    [100, "out", 95],
    [125, "reset", 100],
  ] as const)("%i %% and %s gives %i %%", (from, action, to) => {
    expect(nextUiScale(from, action)).toBe(to);
  });

  it.each([
    ["Ctrl and +", key("+"), "linux", false, "in"],
    ["Ctrl and =", key("="), "windows", false, "in"],
    ["Ctrl and keypad minus", key("x", { code: "NumpadSubtract" }), "linux", false, "out"],
    ["Ctrl and 0", key("0"), "linux", false, "reset"],
    ["Cmd and 0 on macOS", key("0", { ctrlKey: false, metaKey: true }), "macos", false, "reset"],
    ["Ctrl and 0 on macOS", key("0"), "macos", false, null],
    ["Ctrl, Cmd and + elsewhere", key("+", { metaKey: true }), "linux", false, null],
    ["with Alt", key("+", { altKey: true }), "linux", false, null],
    ["inside a text field", key("+"), "linux", true, null],
  ] as const)("%s", (_name, event, platform, editable, expected) => {
    expect(zoomShortcut(event, platform, editable)).toBe(expected);
  });

  it("reads the platform from the browser's text", () => {
    expect([platformFromText("MacIntel"), platformFromText("Win32"), platformFromText("Linux x86_64")]).toEqual(["macos", "windows", "linux"]);
  });
});

describe("header", () => {
  it("three open cards with one being removed show two and the badge 2", () => {
    const visible = visibleCardIds(["a", "b", "c"], new Set(), new Set(["b"]));
    expect(visible).toEqual(["a", "c"]);
    expect(badgeText(visible.length)).toBe("2");
    expect(badgeText(120)).toBe("99+");
  });

  it("limits cards to attached vehicles when any is attached, and picks the active card", () => {
    const visible = visibleCardIds(["a", "b", "c"], new Set(["c", "a"]), new Set());
    expect(visible).toEqual(["a", "c"]);
    expect(activeCardId(visible, "b", "c")).toBe("c");
    expect(activeCardId(visible, null, null)).toBe("a");
  });

  it.each([
    { name: "kind and agent id", kind: "UAV", id: 3, fallback: "card", label: undefined, title: "uav3" },
    { name: "kind and agent id with a label", kind: "UAV", id: 3, fallback: "north", label: "north", title: "uav3(north)" },
    { name: "no agent id: the card title with the label", kind: "UAV", id: 0, fallback: "card", label: "north", title: "card(north)" },
    { name: "no agent id, the card already titled by the label: once", kind: "UAV", id: 0, fallback: "north", label: "north", title: "north" },
    { name: "no kind: the card title", kind: undefined, id: 3, fallback: "card", label: undefined, title: "card" },
  ])("titles a card: $name", ({ kind, id, fallback, label, title }) => {
    expect(cardTitle(kind, id, fallback, label)).toBe(title);
  });

  const base: LocalizationFacts = {
    linkState: "connected",
    detachedOrOffline: false,
    connection: "active",
    valid: true,
    localValid: true,
    hasScenePose: true,
    hasSceneFromLocal: true,
    localOdomFresh: true,
  };
  it.each<[string, Partial<LocalizationFacts>, string]>([
    ["lost link", { linkState: "lost" }, "disconnected"],
    ["terminal connection", { connection: "terminal" }, "disconnected"],
    ["degraded link", { linkState: "degraded" }, "interrupted"],
    ["unsupported", { status: "unsupported" }, "upgradeRequired"],
    ["local only", { valid: false }, "localReadyUnaligned"],
    ["no transform", { valid: false, localValid: false, status: "transform_unavailable" }, "alignmentUnavailable"],
    ["ready", {}, "ready"],
    ["stale odometry with a pose", { localOdomFresh: false }, "interrupted"],
    ["nothing yet", { valid: false, localValid: false, hasScenePose: false, localOdomFresh: false }, "waiting"],
  ])("localization: %s", (_name, patch, state) => {
    expect(localizationState({ ...base, ...patch })).toBe(state);
  });
});

describe("rail", () => {
  it("with no card, Data Monitor asks for a connection while TessNet Monitor opens", () => {
    const entries = railEntries(false, [], false, false);
    expect(entries.map((e) => e.id)).toEqual(["operations", "fleet", "video", "pointcloud", "diagnostics", "maintenance", "tessnet"]);
    expect(entries.find((e) => e.id === "tessnet")!.group).toBe("secondary");
    expect(railClick(entries.find((e) => e.id === "diagnostics")!, false)).toEqual({ kind: "connectionRequired" });
    expect(railClick(entries.find((e) => e.id === "tessnet")!, false)).toEqual({ kind: "select", workspace: "tessnet" });
  });

  it("disables Fleet without a swarm vehicle and Point Cloud without mapping", () => {
    const entries = railEntries(true, ["operations", "video"], false, false);
    expect(entries.map((e) => [e.id, e.disabled])).toEqual([
      ["operations", false],
      ["fleet", true],
      ["video", false],
      ["pointcloud", true],
    ]);
    expect(railClick(entries[1], true)).toEqual({ kind: "ignore" });
  });
});

describe("log console", () => {
  const warning = (i: number, lane?: ConsoleEntry["lane"]): ConsoleEntry => ({
    id: `w${i}`,
    code: "SCENE",
    createdAtMs: i,
    message: "lag",
    severity: "warning",
    title: "Scene lag",
    lane,
  });

  it.each([
    ["five equal warnings make one row x5", undefined, [5]],
    ["in the audit lane they stay five rows", "audit" as const, [1, 1, 1, 1, 1]],
  ])("%s", (_name, lane, counts) => {
    const rows = consoleRows([0, 1, 2, 3, 4].map((i) => warning(i, lane)), 2000);
    expect(rows.map((r) => r.count)).toEqual(counts);
  });

  it("filters and texts entries", () => {
    const info: ConsoleEntry = { id: "i", createdAtMs: 0, message: "m", severity: "info", source: "command", title: "Takeoff" };
    expect(consoleRows([info, warning(1)], 10, "normal").map((r) => r.entry.id)).toEqual(["i"]);
    expect(entryText(info)).toBe("Takeoff · m");
    expect(entryText({ ...info, source: "action", title: "" , code: "" })).toBe("Action");
  });

  it.each([
    ["uav@192.168.1.2", true],
    ["a::b", true],
    ["host:9696", true],
    ["uav3", false],
  ])("%s looks like an address: %s", (text, expected) => {
    expect(looksLikeAddress(text)).toBe(expected);
  });
});

describe("notification stack", () => {
  const settings = { notificationSuccessDismissMs: 6000, notificationWarningDismissMs: 0, notificationErrorDismissMs: -1 };
  const note = (id: string, severity: ViewportNotification["severity"], updatedAtMs = 1): ViewportNotification => ({
    id,
    title: id,
    texts: { title: { raw: id }, detail: null },
    severity,
    source: "scene",
    correlationId: null,
    detail: null,
    phase: null,
    vehicleKey: null,
    dismissPolicy: "auto",
    createdAtMs: 1,
    updatedAtMs,
  });

  it("shows three, counts the rest, and never shows a hidden severity", () => {
    const list = [note("e", "error"), note("a", "info"), note("b", "warning"), note("c", "success"), note("d", "info")];
    const view = stackView(list, settings, true);
    expect(view.shown.map((n) => n.id)).toEqual(["a", "b", "c"]);
    expect(view.more).toBe(1);
    expect(stackView(list, settings, false)).toEqual({ shown: [], more: 0 });
  });

  it("auto-dismisses after the severity's time and a 160 ms leave; persist never leaves; an update re-arms", () => {
    vi.useFakeTimers();
    const dismissed: string[] = [];
    const leaving: string[] = [];
    const timers = new DismissTimers(
      { schedule: (ms, run) => { const t = setTimeout(run, ms); return () => clearTimeout(t); } },
      (id) => leaving.push(id),
      (id) => dismissed.push(id),
    );
    timers.sync([note("info", "info"), note("warn", "warning")], settings);
    vi.advanceTimersByTime(5000);
    timers.sync([note("info", "info", 2), note("warn", "warning")], settings);
    vi.advanceTimersByTime(5999);
    expect(leaving).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(leaving).toEqual(["info"]);
    vi.advanceTimersByTime(160);
    expect(dismissed).toEqual(["info"]);
    vi.advanceTimersByTime(600_000);
    expect(dismissed).toEqual(["info"]);
    vi.useRealTimers();
  });

  const metric = (k: string, value: string) => ({ key: `com.kestrane.vantor.protection.e${k}`, value: { kind: "text", value }, unit: "", quality: "valid" });

  it("a 19-digit protection id keeps its exact millisecond and shows once", () => {
    const id = "1734567890123999999-geofence_breach";
    expect(Math.floor(Number("1734567890123999999") / 1_000_000)).toBe(1734567890124);
    expect(protectionTimeMs(id)).toBe(1734567890123);
    const events = protectionEvents([metric("0.id", id), metric("0.title", "Geofence"), metric("0.detail", "Left the fence"), metric("1.id", "12-bad"), metric("1.title", "x"), metric("1.detail", "y")]);
    expect(events).toEqual([{ id, title: "Geofence", detail: "Left the fence", atMs: 1734567890123 }]);
    const memory = new ProtectionMemory();
    expect(memory.remember(id)).toBe(true);
    expect(memory.remember(id)).toBe(false);
  });

  it.each(["123456789012345-x", "12345678901234567890-A", "1234567890123456-", "123456789012345678901-ok"])("%s is no protection id", (id) => {
    expect(protectionTimeMs(id)).toBeNull();
  });
});

describe("priority recovery marker", () => {
  it.each([
    { name: "no selected card", card: undefined, marked: false },
    { name: "an ordinary flight", card: { phase: "mission", failsafe: "none" }, marked: false },
    { name: "an obstacle warning", card: { phase: "obstacle-warning", failsafe: "none" }, marked: true },
    { name: "an autonomous return", card: { phase: "mission", failsafe: "rtl" }, marked: true },
    { name: "a landing failsafe is not a return", card: { phase: "landing", failsafe: "land" }, marked: false },
  ])("$name", ({ card, marked }) => {
    expect(priorityRecovery(card)).toBe(marked);
  });
});
