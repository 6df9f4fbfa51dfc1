// The connection manager's rules: candidates, stale timing, names, groups, waits and limits.
import { describe, expect, it, vi } from "vitest";
import { MANUAL_CANDIDATE, StaleTimeline, candidateFromDevice, maintainCandidates, type DiscoveryCandidate } from "../../platform/runtime/connections/candidates";
import { endpointName, entityLabel } from "../../platform/runtime/connections/labels";
import { endpointGroups } from "../../components/workspaces/connections/groups";
import {
  disconnectTimedOutText,
  TimedOut,
  clearRetirement,
  isTargetMissing,
  waitForConnection,
  withTimeout,
  type WaitClock,
} from "../../platform/runtime/connections/monitorWaits";
import { FC_LOG_MAX_BYTES, downloadFcLogs, fcLogFileName, fcLogSizeText, transferSpeedText } from "../../components/workspaces/connections/fcLogs";
import { decodeBase64WithAtob } from "../../platform/visual/base64";
import type { JsonObject } from "../../platform/bridge/records";

const device = (id: string, extra: JsonObject = {}): JsonObject => ({
  id,
  endpointId: `ep-${id}`,
  displayName: `Vantor ${id}`,
  agentType: "uav",
  sourceIp: "127.0.0.1",
  tcpListenPort: 9696,
  udpBindPort: 9697,
  lastSeenMs: 10,
  stale: false,
  ...extra,
});

describe("candidates", () => {
  it.each([
    ["ugv", "UGV"],
    [" vantor.UGV ", "UGV"],
    ["uav", "UAV"],
    ["", "UAV"],
  ])("agent type %j is a %s", (agentType, kind) => {
    expect(candidateFromDevice(device("a", { agentType })).kind).toBe(kind);
  });

  it("keeps a vanished device as stale, replaces a known one, adds only fresh new ones", () => {
    const first = maintainCandidates([], [device("a"), device("b")]);
    const next = maintainCandidates(first, [device("b", { displayName: "B2" }), device("c"), device("d", { stale: true })]);
    expect(next.map((c) => [c.id, c.stale ?? false, c.title])).toEqual([
      ["manual-single-uav", false, "手动输入"],
      ["a", true, "Vantor a"],
      ["b", false, "B2"],
      ["c", false, "Vantor c"],
    ]);
    expect(next[0]).toBe(MANUAL_CANDIDATE);
  });

  it.each<[string, number[], string[]]>([
    ["a stale candidate disappears 3.18 s after it turned stale", [2999, 3000, 3179, 3180], ["visible", "retiring", "retiring", "hidden"]],
  ])("%s", (_name, at, seen) => {
    let now = 0;
    const timeline = new StaleTimeline(() => now);
    const stale: DiscoveryCandidate = { ...candidateFromDevice(device("a")), stale: true };
    timeline.observe([stale]);
    expect(at.map((t) => ((now = t), timeline.visibility("a")))).toEqual(seen);
  });

  it("a candidate refreshed within 3 s never disappears", () => {
    let now = 0;
    const timeline = new StaleTimeline(() => now);
    const fresh = candidateFromDevice(device("a"));
    timeline.observe([{ ...fresh, stale: true }]);
    now = 2900;
    timeline.observe([fresh]);
    now = 2950;
    timeline.observe([{ ...fresh, stale: true }]);
    now = 5900;
    expect(timeline.visibility("a")).toBe("visible");
    now = 100_000;
    timeline.observe([fresh]);
    expect(timeline.visibility("a")).toBe("visible");
  });
});

describe("names", () => {
  it.each([
    [{ displayName: "vantor_uav_3" }, "uav3"],
    [{ displayName: "VTOR-UGV 12" }, "ugv12"],
    [{ displayName: "/uav3", agentType: "uav", agentId: 3 }, "uav3"],
    [{ displayName: "uav_3", agentType: "uav", agentId: 3 }, "uav3"],
    [{ displayName: "North scout", agentType: "uav", agentId: 3 }, "North scout"],
    [{ displayName: "", agentType: "UGV", agentId: 2 }, "ugv2"],
    [{ displayName: "", agentType: "uav", agentId: 0, entityUid: "e-1" }, "e-1"],
  ])("%j reads %s", (naming, label) => {
    expect(entityLabel(naming)).toBe(label);
  });

  it.each([
    [{ displayName: "Bridge A", endpointId: "x" }, "Bridge A"],
    [{ endpointId: "x" }, "Vantor-x"],
    [{ nodeName: "node" }, "node"],
    [{}, "TessNet Bridge"],
  ])("endpoint %j is named %s", (naming, name) => {
    expect(endpointName(naming)).toBe(name);
  });
});

describe("endpoint groups", () => {
  it("two candidates advertising the same endpoint id from two addresses are one group", () => {
    const a = device("a", { endpointId: "ep", sourceIp: "10.0.0.1" });
    const b = device("b", { endpointId: "ep", sourceIp: "10.0.0.2", managedEntityCount: 2, managedEntities: [{}, {}] });
    const c = device("c", { endpointId: "other", sourceIp: "10.0.0.3" });
    const groups = endpointGroups(maintainCandidates([], [a, b, c]), [a, b, c]);
    expect(groups.map((g) => [g.candidates.map((x) => x.id), g.candidate.id, g.device?.id])).toEqual([
      [["a", "b"], "b", "b"],
      [["c"], "c", "c"],
    ]);
  });
});

describe("waits and limits", () => {
  const fakeClock = (): WaitClock & { slept: number } => {
    const c = {
      slept: 0,
      sleep: async (ms: number) => {
        c.slept += ms;
      },
      schedule: (ms: number, run: () => void) => {
        const t = setTimeout(run, ms);
        return () => clearTimeout(t);
      },
    };
    return c;
  };
  const held = { connections: [{ connectionId: "c", remoteIp: "192.168.1.20", remoteTcpPort: 9696, state: "OPENING" }] };

  it.each<[string, JsonObject, string]>([
    ["no last error", held, "TessNet 端点未进入活动状态：192.168.1.20:9696"],
    ["the snapshot's last error", { ...held, lastError: "handshake refused" }, "handshake refused"],
  ])("an endpoint held in set-up for 25 looks fails with %s", async (_name, snapshot, text) => {
    const clock = fakeClock();
    let fetches = 0;
    const wait = waitForConnection(snapshot, { ip: "192.168.1.20", port: 9696 }, {
      looks: 25,
      intervalMs: 120,
      requireDirectory: false,
      isRetired: () => false,
      fetch: async () => {
        fetches += 1;
        return snapshot;
      },
      clock,
    });
    await expect(wait).rejects.toThrow(text);
    expect([fetches, clock.slept]).toEqual([24, 24 * 120]);
  });

  it("succeeds on an active connection once its directory is read", async () => {
    const states = [
      { state: "ACTIVE", directoryRefreshPending: true },
      { state: "ACTIVE", directoryRefreshPending: false },
    ];
    const snap = (i: number) => ({ connections: [{ remoteIp: "127.0.0.1", remoteTcpPort: 1, ...states[i] }] });
    let i = 0;
    const result = await waitForConnection(snap(0), { ip: "127.0.0.1", port: 1 }, {
      looks: 210,
      intervalMs: 120,
      requireDirectory: true,
      isRetired: () => false,
      fetch: async () => snap(++i),
      clock: fakeClock(),
    });
    expect(result).toEqual(snap(1));
  });

  it("a back end silent on disconnect times out after 2 s", async () => {
    vi.useFakeTimers();
    const silent = new Promise<never>(() => {});
    const outcome = withTimeout(silent, 2000, disconnectTimedOutText()).catch((e: Error) => [e instanceof TimedOut, e.message]);
    await vi.advanceTimersByTimeAsync(1999);
    let settled = false;
    void outcome.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toEqual([true, "TessNet 断开连接超时"]);
    vi.useRealTimers();
  });

  it("clears retirement by connection, endpoint and address", () => {
    const retired = new Set(["c1", "ep", "ep@10.0.0.1:9696", "x@127.0.0.1:9696", "keep"]);
    expect([...clearRetirement(retired, "c1", "ep", { ip: "127.0.0.1", port: 9696 })]).toEqual(["keep"]);
  });

  it.each([
    ["TessNet wire v2 error code 10", true],
    ["wire v2 返回错误码 10", true],
    ["vehicle not found", true],
    ["未找到目标设备或会话", true],
    ["目标设备离线，请等待重新发现", true],
    ["timed out", false],
  ])("%s means the target is missing: %s", (text, expected) => {
    expect(isTargetMissing(text)).toBe(expected);
  });
});

describe("flight logs", () => {
  it.each([
    [7, 1234, "log_007_1234.ulg"],
    [1234, 5, "log_1234_5.ulg"],
  ])("log %i of %i bytes is %s", (id, size, name) => {
    expect(fcLogFileName(id, size)).toBe(name);
  });
  it.each([
    [0, "—"],
    [512, "512 B"],
    [2048, "2.0 KB"],
    [3 * 1024 * 1024, "3.0 MB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(fcLogSizeText(bytes)).toBe(text);
  });
  it("speed needs samples spanning 250 ms in the last second", () => {
    expect(transferSpeedText([{ atMs: 0, bytes: 0 }, { atMs: 200, bytes: 1000 }], 200)).toBe("—");
    expect(transferSpeedText([{ atMs: 0, bytes: 0 }, { atMs: 500, bytes: 512 * 1024 }], 500)).toBe("1.0 MB/s");
    expect(transferSpeedText([{ atMs: 0, bytes: 0 }, { atMs: 1000, bytes: 10240 }], 1000)).toBe("10.0 KB/s");
  });
});

describe("flight-log download", () => {
  // Serves logs from bytes held in the test; `shift` makes a chunk claim another offset.
  function source(files: Record<number, { bytes: number[]; shift?: number }>) {
    const saved: { name: string; size: number; policy: string }[] = [];
    return {
      saved,
      bridge: {
        readTessnetFcLogChunk: async (_key: string, id: number, offset: number, max: number) => {
          const f = files[id];
          const data = f.bytes.slice(offset, offset + max);
          const claimed = offset > 0 && f.shift !== undefined ? f.shift : offset;
          return { offset: claimed, data, totalBytes: f.bytes.length, eof: offset + data.length >= f.bytes.length };
        },
        readTessnetFcLogProgress: async () => [0, 0] as [number, number],
        saveTessnetFcLog: async (_dir: string, name: string, data: unknown, policy?: string) => {
          saved.push({ name, size: decodeBase64WithAtob(data as string).length, policy: policy ?? "skip" });
          return { status: "saved" };
        },
      },
    };
  }
  const ulog = (size: number) => [0x55, 0x4c, 0x6f, 0x67, ...new Array(size - 4).fill(7)];

  it("an out-of-order chunk fails that file, a bad header the next, and the third is saved", async () => {
    const { bridge, saved } = source({
      7: { bytes: ulog(70000), shift: 0 },
      8: { bytes: [1, 2, 3, 4, 5] },
      9: { bytes: ulog(100) },
    });
    const logs = [7, 8, 9].map((id) => ({ id, timeUtcS: 0, sizeBytes: id === 7 ? 70000 : id === 8 ? 5 : 100 }));
    const result = await downloadFcLogs(bridge as never, "uav-1", logs, "/logs", "skip", new Set(), () => {});
    expect(result).toEqual({
      ready: 1,
      skipped: 0,
      failed: ["#7：飞控日志数据顺序错误：期望 65536，收到 0", "#8：飞控日志文件头无效"],
    });
    expect(saved).toEqual([{ name: "log_009_100.ulg", size: 100, policy: "skip" }]);
  });

  it("hands the host the log's exact bytes as base64 and refuses a log past the page's bound before holding it", async () => {
    const bytes = [...ulog(70000)].map((_, i) => (i < 4 ? [0x55, 0x4c, 0x6f, 0x67][i] : (i * 31) & 0xff));
    const sent: unknown[] = [];
    const { bridge } = source({ 3: { bytes } });
    bridge.saveTessnetFcLog = async (_dir: string, _name: string, data: unknown) => {
      sent.push(data);
      return { status: "saved" };
    };
    expect(await downloadFcLogs(bridge as never, "uav-1", [{ id: 3, timeUtcS: 0, sizeBytes: 70000 }], "/logs", "skip", new Set(), () => {})).toEqual({ ready: 1, skipped: 0, failed: [] });
    expect(typeof sent[0]).toBe("string");
    expect([...decodeBase64WithAtob(sent[0] as string)]).toEqual(bytes);

    const huge = {
      readTessnetFcLogChunk: async (_key: string, _id: number, offset: number) => ({ offset, data: [0x55, 0x4c, 0x6f, 0x67], totalBytes: FC_LOG_MAX_BYTES + 1, eof: false }),
      readTessnetFcLogProgress: async () => [0, 0] as [number, number],
      saveTessnetFcLog: async () => ({ status: "saved" }),
    };
    const refused = await downloadFcLogs(huge as never, "uav-1", [{ id: 4, timeUtcS: 0, sizeBytes: 1 }], "/logs", "skip", new Set(), () => {});
    expect(refused.failed).toEqual([`#4：飞控日志超过 256 MB，无法在页面中下载`]);
  });

  it("skips the conflicting names unless told to replace them", async () => {
    const { bridge, saved } = source({ 1: { bytes: ulog(10) }, 2: { bytes: ulog(20) } });
    const logs = [{ id: 1, timeUtcS: 0, sizeBytes: 10 }, { id: 2, timeUtcS: 0, sizeBytes: 20 }];
    const skipped = await downloadFcLogs(bridge as never, "uav-1", logs, "/logs", "skip", new Set(["log_001_10.ulg"]), () => {});
    expect(skipped).toEqual({ ready: 1, skipped: 1, failed: [] });
    const replaced = await downloadFcLogs(bridge as never, "uav-1", logs, "/logs", "replace", new Set(["log_001_10.ulg"]), () => {});
    expect(replaced).toEqual({ ready: 2, skipped: 0, failed: [] });
    expect(saved.map((s) => `${s.name}:${s.policy}`)).toEqual(["log_002_20.ulg:skip", "log_001_10.ulg:replace", "log_002_20.ulg:replace"]);
  });
});
