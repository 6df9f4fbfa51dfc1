import { describe, expect, it, vi } from "vitest";
import { HOST_IPC_TABLE, createHostIpcBridge, type HostIpc } from "../../platform/bridge/hostIpcBridge";
import {
  GATEWAY_ROUTE_TABLE,
  createGatewayBridge,
  normalizeTelemetry,
  telemetryFromSnapshot,
  telemetryKey,
  telemetrySignature,
  type SocketLike,
} from "../../platform/bridge/gateway/gatewayBridge";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import type { TessnetTeamGoalRequest } from "../../platform/bridge/records";
import { rawJsonText } from "../../platform/bridge/exactJson";

// The host's primitive as the window gives it, recording what the bridge sends.
function recordingHost(answer: (command: string) => Promise<unknown> = async () => ({ ok: true })) {
  const calls: [string, Record<string, unknown>][] = [];
  const ipc: HostIpc = {
    call: (command, args) => {
      calls.push([command, args]);
      return answer(command);
    },
    listen: async () => () => {},
  };
  return { calls, bridge: createHostIpcBridge(ipc) };
}

describe("one method set on all three bridges", () => {
  it("the host table, the route table and the fixture name the same methods", () => {
    const fixture = createInPageFixture({ scenario: null }) as unknown as Record<string, unknown>;
    const host = Object.keys(HOST_IPC_TABLE).sort();
    expect(Object.keys(GATEWAY_ROUTE_TABLE).sort()).toEqual(host);
    for (const method of host) expect(typeof fixture[method], method).toBe("function");
    expect(host).toHaveLength(109);
  });
});

describe("host IPC argument objects", () => {
  const goal: TessnetTeamGoalRequest = {
    teamId: "team-a",
    vehicleKey: "c::uav-1",
    frameId: "map",
    sourceStampNs: 12,
    pose: { xM: 1, yM: 2, zM: 3, qx: 0, qy: 0, qz: 0, qw: 1 },
  };
  it.each<[string, unknown[], string, Record<string, unknown>]>([
    ["connectTessnetEndpoint", [{ remoteIp: "127.0.0.1", remoteTcpPort: 9696 }], "tessnet_monitor_connect_endpoint", { remoteIp: "127.0.0.1", remoteTcpPort: 9696 }],
    ["sendTessnetMonitorCommand", ["v", { kind: "takeoff" }], "tessnet_monitor_send_command", { vehicleKey: "v", command: { kind: "takeoff" } }],
    ["requestTessnetConfigurationGet", ["c", "r"], "tessnet_monitor_request_configuration_get", { connectionId: "c", resourceId: "r", variantId: "" }],
    ["takeCameraPhoto", ["v", "cam"], "tessnet_camera_take_photo", { request: { vehicleKey: "v", cameraUid: "cam" } }],
    ["prepareTessnetDataFile", ["v", "f", { pointCloudTargetPoints: 9 }], "tessnet_data_file_download", { request: { vehicleKey: "v", fileId: "f", pointCloudTargetPoints: 9 } }],
    ["writeTessnetShell", [{ connectionId: "c", sessionUid: "s", dataBase64: "AA==" }], "tessnet_shell_write", { connectionId: "c", sessionUid: "s", dataBase64: "AA==" }],
    ["saveTessnetFcLog", ["/d", "a.ulg", [1]], "tessnet_fc_log_save", { directory: "/d", fileName: "a.ulg", data: [1], policy: "skip" }],
    ["bleScanStart", ["VANTOR"], "ble_scan_start", { prefix: "VANTOR", timeoutSecs: null }],
    ["bleWifiProvision", ["net"], "ble_wifi_provision", { ssid: "net", password: null }],
    ["requestTessnetStartupQueue", ["c", { action: "get" }], "tessnet_startup_queue", { connectionId: "c", request: { action: "get" } }],
    ["requestTessnetTeamGoal", [goal], "tessnet_team_goal", { request: goal }],
    ["getHostInfo", [], "get_host_info", {}],
  ])("%s", async (method, params, command, args) => {
    const { calls, bridge } = recordingHost();
    await (bridge as unknown as Record<string, (...p: unknown[]) => Promise<unknown>>)[method](...params);
    expect(calls).toEqual([[command, args]]);
  });

  it.each<[string, Partial<TessnetTeamGoalRequest>, string]>([
    ["stamp 1.5", { sourceStampNs: 1.5 }, "TeamGoal requires a valid frame and finite pose"],
    ["negative stamp", { sourceStampNs: -1 }, "TeamGoal requires a valid frame and finite pose"],
    ["stamp beyond 2^53", { sourceStampNs: 2 ** 53 }, "TeamGoal requires a valid frame and finite pose"],
    ["zero quaternion", { pose: { xM: 0, yM: 0, zM: 0, qx: 0, qy: 0, qz: 0, qw: 0 } }, "TeamGoal requires a valid frame and finite pose"],
    ["infinite x", { pose: { xM: Infinity, yM: 0, zM: 0, qx: 0, qy: 0, qz: 0, qw: 1 } }, "TeamGoal requires a valid frame and finite pose"],
    ["blank frame", { frameId: "  " }, "TeamGoal requires a valid frame and finite pose"],
    ["blank team", { teamId: " " }, "TeamGoal requires a team and planning representative"],
  ])("a team goal with %s rejects and calls nothing", async (_name, change, message) => {
    const { calls, bridge } = recordingHost();
    await expect(bridge.requestTessnetTeamGoal({ ...goal, ...change } as TessnetTeamGoalRequest)).rejects.toThrow(message);
    expect(calls).toEqual([]);
  });

  it.each<[string, string, unknown]>([
    ["the picker was closed", "cancelled", null],
    ["the upload failed", "upload failed: disk full", "upload failed: disk full"],
  ])("upload when %s", async (_name, text, expected) => {
    const { bridge } = recordingHost(async () => Promise.reject(text));
    const outcome = await bridge.uploadTessnetDataFile("v").then(
      (v) => v,
      (e: Error) => e.message,
    );
    expect(outcome).toEqual(expected);
  });
});

describe("telemetry de-duplication and polling", () => {
  it.each<[string, Record<string, unknown>, string, string]>([
    ["every block of a snapshot", { localization: { revision: 3, status: "OK" }, telemetry: { receivedAtMs: 10 }, localOdom: { receivedAtMs: 11 }, statusSummary: { receivedAtMs: 12 }, controllerNavigationFrameId: "odom", controllerOdom: { receivedAtMs: 13 } },
      "v|controllerNavigationFrameId,controllerOdom,localOdom,localization,statusSummary,telemetry", '"odom"|13|11|3:OK|12|10'],
    ["a flight-control event", { sessionId: 4, flightControlState: { flightMode: "OFFBOARD", armed: true } },
      "v|flightControlState", '{"flightMode":"OFFBOARD","armed":true}'],
    ["a control-state event with its receive time", { sessionId: 4, uavControlState: { receivedAtMs: 77, state: 3 } }, "v|uavControlState", "77"],
    ["nothing", {}, "v|", ""],
  ])("key and signature of %s", (_name, update, key, signature) => {
    const event = { connectionId: "c", vehicleKey: "v", ...update } as never;
    expect(telemetryKey(event)).toBe(key);
    expect(telemetrySignature(event)).toBe(signature);
  });

  it("back-to-back events of one vehicle each reach the console unless they repeat the one before", async () => {
    const sockets: SocketLike[] = [];
    const bridge = createGatewayBridge({
      request: async () => new Response("{}", { status: 200 }),
      socketFactory: () => {
        const socket: SocketLike = { onopen: null, onmessage: null, onerror: null, onclose: null, close: () => {} };
        sockets.push(socket);
        return socket;
      },
    });
    const seen: unknown[] = [];
    const unsubscribe = await bridge.onTelemetrySnapshot((update) => seen.push(update));
    expect(sockets).toHaveLength(1);
    const send = (payload: Record<string, unknown>) =>
      sockets[0].onmessage?.({ data: JSON.stringify({ kind: "telemetry", payload: { connectionId: "c", vehicleKey: "c::uav", sessionId: 1, ...payload } }) } as MessageEvent);
    send({ flightControlState: { flightMode: "POSITION", armed: false } });
    send({ uavControlState: { state: 3 } });
    send({ flightControlState: { flightMode: "OFFBOARD", armed: true } });
    send({ flightControlState: { flightMode: "OFFBOARD", armed: true } });
    send({ planningState: { phase: "running" } });
    send({ gimbalState: { pitch: -10 } });
    send({ gimbalState: { pitch: -20 } });
    expect(seen.map((u) => Object.keys(u as object).pop())).toEqual([
      "flightControlState", "uavControlState", "flightControlState", "planningState", "gimbalState", "gimbalState",
    ]);
    unsubscribe();
  });

  it("a gateway that accepts the event socket and closes it at once is retried with a growing back-off", async () => {
    vi.useFakeTimers();
    try {
      let opened = 0;
      const bridge = createGatewayBridge({
        request: async () => {
          throw new Error("no gateway");
        },
        reconnectInitialMs: 1000,
        reconnectMaxMs: 30000,
        socketFactory: () => {
          opened += 1;
          const socket: SocketLike = { onopen: null, onmessage: null, onerror: null, onclose: null, close: () => {} };
          setTimeout(() => {
            socket.onopen?.({} as Event);
            socket.onclose?.({} as CloseEvent);
          }, 0);
          return socket;
        },
      });
      const unsubscribe = await bridge.onTelemetrySnapshot(() => {});
      await vi.advanceTimersByTimeAsync(120000);
      // 1, 2, 4, 8, 16, 30, 30, 30 s apart: nine sockets in two minutes, not one a second.
      expect(opened).toBeLessThanOrEqual(10);
      expect(opened).toBeGreaterThanOrEqual(6);
      unsubscribe();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each<[string, unknown, Record<string, unknown>]>([
    ["a per-vehicle record passes", { connectionId: "c", vehicleKey: "v" }, { connectionId: "c", vehicleKey: "v" }],
    ["a bare legacy record", { sourceId: 7, x: 1 }, { connectionId: "legacy", vehicleKey: "legacy:uav:7", telemetry: { sourceId: 7, x: 1 }, localOdom: null }],
    ["a legacy record with members", { telemetry: { sourceId: 8 }, localOdom: { z: 1 } }, { connectionId: "legacy", vehicleKey: "legacy:uav:8", telemetry: { sourceId: 8 }, localOdom: { z: 1 } }],
  ])("normaliser: %s", (_name, payload, expected) => {
    expect(normalizeTelemetry(payload)).toEqual(expected);
  });

  it("a snapshot gives one update per vehicle with telemetry, else the legacy block", () => {
    const vehicles = telemetryFromSnapshot({
      vehicles: [
        { descriptor: { connectionId: "c", vehicleKey: "c::a" }, telemetry: { receivedAtMs: 1 } },
        { descriptor: { connectionId: "c", vehicleKey: "c::b" } },
      ],
    });
    expect(vehicles.map((u) => u.vehicleKey)).toEqual(["c::a"]);
    const legacy = telemetryFromSnapshot({ vehicles: [], vehicleTelemetry: { sourceId: 3 }, connections: [] });
    expect(legacy).toEqual([{ connectionId: "legacy", vehicleKey: "legacy:uav:3", telemetry: { sourceId: 3 }, localOdom: null }]);
  });
});

describe("the desktop window's own host", () => {
  it("hands an answer over as its JSON text, so an int64 past 2^53 keeps every digit", async () => {
    const asked: unknown[] = [];
    const host: VantorHost = {
      invoke: async (name, args, options) => {
        asked.push([name, options]);
        const text = '{"items":[{"path":"limits.max_count","value":9007199254740993}]}';
        return options?.text ? text : JSON.parse(text);
      },
      listen: () => () => undefined,
      moveCursor: async () => undefined,
      isNative: true,
    };
    window.vantorHost = host;
    try {
      const answer = (await createHostIpcBridge().requestTessnetConfigurationList("c-1")) as unknown as { items: { value: unknown }[] };
      const value = answer.items[0].value;
      expect(String(rawJsonText(value) ?? value)).toBe("9007199254740993");
      expect(asked).toEqual([["tessnet_monitor_request_configuration_list", { text: true }]]);
    } finally {
      delete window.vantorHost;
    }
  });
});
