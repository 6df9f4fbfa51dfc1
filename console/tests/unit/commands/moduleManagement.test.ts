import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { JsonObject } from "../../../platform/bridge/records";
import { systemClock } from "../../../platform/runtime/commands/clock";
import {
  classify,
  featureRows,
  FeatureListRefresher,
  followFeatureState,
  stopNeedsConfirmation,
} from "../../../platform/runtime/commands/moduleManagement";
import { textIn } from "../../../platform/runtime/commands/screenTexts";
import { connection } from "./snapshots";

const features: JsonObject = {
  ...connection(),
  featureNames: ["tessnet_endpoint_adapter", "vantor_ugv_planner", "camera_driver", "ghost"],
  featureDetails: {
    tessnet_endpoint_adapter: { title: "Endpoint adapter", category: "core", group: "comm", groupName: "通信", healthState: "running" },
    vantor_ugv_planner: { title: "", category: "basic", group: "", healthState: "running" },
    camera_driver: { title: "Camera", category: "unknown", group: " sensors ", groupName: "传感器", healthState: "running_unhealthy" },
  },
};

describe("module management", () => {
  it("lists features in order, leaves out those without details and marks other vehicles' planners", () => {
    const rows = featureRows(features, "none");
    expect(rows.map((row) => [row.name, row.title, row.state, row.category])).toEqual([
      ["tessnet_endpoint_adapter", "Endpoint adapter", "running", "core"],
      ["vantor_ugv_planner", "vantor_ugv_planner", "runningUnscoped", "basic"],
      ["camera_driver", "Camera", "runningUnhealthy", "basic"],
    ]);
    expect(featureRows(features, "vantor")[1].state).toBe("running");
  });

  it("reads the details the program sends as a list of named records", () => {
    const keyed = features.featureDetails as Record<string, JsonObject>;
    const listed = { ...features, featureDetails: Object.entries(keyed).map(([name, record]) => ({ name, ...record })) };
    const view = (rows: ReturnType<typeof featureRows>) => rows.map(({ record: _record, ...row }) => row);
    expect(view(featureRows(listed, "none"))).toEqual(view(featureRows(features, "none")));
  });

  it("classifies by quick category and by group", () => {
    const rows = featureRows(features, "vantor");
    expect(classify(rows, "quick", "en-US").map((c) => [c.id, c.rows.length])).toEqual([["running", 3], ["core", 1], ["basic", 2], ["example", 0]]);
    const groups = classify(rows, "category", "zh-CN");
    expect(groups.map((c) => [c.id, textIn("zh-CN", c.label)])).toEqual([["comm", "通信"], ["ungrouped", "其他"], ["sensors", "传感器"]]);
    expect(textIn("en-US", classify(rows, "category", "en-US")[2].label)).toBe("sensors");
  });

  it("stopping the running endpoint adapter needs a second click", () => {
    const rows = featureRows(features, "vantor");
    expect(rows.map(stopNeedsConfirmation)).toEqual([true, false, false]);
  });

  describe("refresh", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    function refresher() {
      let visible = true;
      const focus = new Set<() => void>();
      const requests: number[] = [];
      let release: () => void = () => {};
      let hold = false;
      const refresh = new FeatureListRefresher(
        systemClock,
        {
          visible: () => visible,
          onFocusOrVisible: (listener) => {
            focus.add(listener);
            return () => focus.delete(listener);
          },
        },
        () => {
          requests.push(Date.now());
          return hold ? new Promise<void>((resolve) => (release = resolve)) : Promise.resolve();
        },
        () => undefined,
      );
      return {
        refresh,
        requests,
        focus: () => focus.forEach((listener) => listener()),
        setVisible: (next: boolean) => (visible = next),
        holdNext: () => (hold = true),
        release: () => release(),
      };
    }

    it("asks at once, every 30 s and on focus, never while hidden", async () => {
      const r = refresher();
      r.refresh.setActive(true);
      await vi.advanceTimersByTimeAsync(0);
      expect(r.requests).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(30_000);
      expect(r.requests).toHaveLength(2);
      r.focus();
      await vi.advanceTimersByTimeAsync(0);
      expect(r.requests).toHaveLength(3);
      r.setVisible(false);
      r.focus();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(r.requests).toHaveLength(3);
      r.refresh.setActive(false);
      r.setVisible(true);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(r.requests).toHaveLength(3);
    });

    it("never asks twice at once", async () => {
      const r = refresher();
      r.holdNext();
      r.refresh.setActive(true);
      r.focus();
      await vi.advanceTimersByTimeAsync(30_000);
      expect(r.requests).toHaveLength(1);
      r.release();
      await vi.advanceTimersByTimeAsync(0);
      r.focus();
      await vi.advanceTimersByTimeAsync(0);
      expect(r.requests).toHaveLength(2);
    });
  });
});

describe("following a module after the vehicle accepted a start", () => {
  // A clock whose timers run at once, each moving time on by its delay.
  function steppingClock() {
    let now = 0;
    return {
      now: () => now,
      setTimeout: (run: () => void, delayMs: number) => {
        now += delayMs;
        queueMicrotask(run);
        return () => {};
      },
      setInterval: () => () => {},
    };
  }

  it.each([
    { name: "the state the vehicle reports on the third read ends the following", changesAt: 3, reached: true, reads: 3 },
    { name: "a state that never follows is given up after the request's wait", changesAt: Infinity, reached: false, reads: 9 },
  ])("$name", async ({ changesAt, reached, reads }) => {
    let listed = 0;
    const result = await followFeatureState(steppingClock(), async () => void (listed += 1), () => listed >= changesAt);
    expect(result).toBe(reached);
    expect(listed).toBe(reads);
  });

  it("a failing list read does not end the following", async () => {
    let listed = 0;
    const result = await followFeatureState(steppingClock(), async () => {
      listed += 1;
      if (listed < 2) throw new Error("Feature RPC FeatureListRequest timed out after 8000 ms");
    }, () => listed >= 2);
    expect(result).toBe(true);
  });
});
