// The gateway's event socket read in a worker: the page gets the same events, in the same
// order, as when it reads the socket itself, in a few batches instead of one task per frame;
// what arrived before a failure still arrives; whole numbers past 2^53 keep their digits
// across the thread boundary (the engine's raw numbers cannot be cloned).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createGatewayBridge } from "../../platform/bridge/gateway/gatewayBridge";
import type { SocketLike, WorkerLike, WorkerReport } from "../../platform/bridge/gateway/gatewayEventChannel";
import { runEventPump, type PumpScope } from "../../platform/bridge/gateway/gatewayEventPump";
import { parseExactJsonParts, rawJsonText, reviveExact } from "../../platform/bridge/exactJson";
import type { JsonObject } from "../../platform/bridge/records";

const BATCH_MS = 16;

const newSocket = (): SocketLike => ({ onopen: null, onmessage: null, onerror: null, onclose: null, close: () => {} });

// A worker in this thread: commands and reports are cloned and arrive as later tasks, as
// between threads.
function inProcessWorker(sockets: SocketLike[], reports: WorkerReport[]): WorkerLike & { terminated: boolean } {
  const worker = {
    onmessage: null as WorkerLike["onmessage"],
    onerror: null as WorkerLike["onerror"],
    terminated: false,
    postMessage: (command: Parameters<WorkerLike["postMessage"]>[0]) => {
      const copy = structuredClone(command);
      setTimeout(() => scope.onmessage?.({ data: copy } as MessageEvent), 0);
    },
    terminate: () => void (worker.terminated = true),
  };
  const scope: PumpScope = {
    onmessage: null,
    postMessage: (report) => {
      const copy = structuredClone(report);
      reports.push(copy);
      setTimeout(() => {
        if (!worker.terminated) worker.onmessage?.({ data: copy } as MessageEvent<WorkerReport>);
      }, 0);
    },
  };
  runEventPump(scope, (url) => {
    const socket = newSocket();
    (socket as SocketLike & { url: string }).url = url;
    sockets.push(socket);
    return socket;
  }, BATCH_MS);
  return worker;
}

// A fleet's mix: telemetry of three vehicles (one repeat, which no handler sees), visual
// samples, shell output of a watched and an unwatched connection, and a frame that is no JSON.
function fleetFrames(): string[] {
  const frames: string[] = [];
  for (let i = 0; i < 120; i++) {
    const vehicle = `c${i % 3}::uav`;
    frames.push(JSON.stringify({ kind: "telemetry", payload: { connectionId: `c${i % 3}`, vehicleKey: vehicle, telemetry: { receivedAtMs: 1000 + Math.floor(i / 3), x: i } } }));
    if (i === 40) frames.push(frames[frames.length - 1]);
    if (i % 7 === 0) frames.push(JSON.stringify({ kind: "visual", payload: { vehicleKey: vehicle, sample: i } }));
    if (i % 11 === 0) frames.push(JSON.stringify({ kind: "shell", payload: { connectionId: i % 2 ? "c1" : "c2", dataBase64: `s${i}` } }));
    if (i === 60) frames.push("{not json");
  }
  return frames;
}

type Seen = [string, unknown];

async function subscribeAll(bridge: ReturnType<typeof createGatewayBridge>, seen: Seen[]) {
  const offs = await Promise.all([
    bridge.onTelemetrySnapshot((u) => seen.push(["telemetry", (u.telemetry as JsonObject).x])),
    bridge.onVisualSample((v) => seen.push(["visual", (v as unknown as JsonObject).sample])),
    bridge.onTessnetShellOutput("c1", (s) => seen.push(["shell", s.dataBase64])),
  ]);
  return () => offs.forEach((off) => off());
}

const request = vi.fn(async (_url: RequestInfo | URL) => new Response('{"vehicles":[]}', { status: 200 }));

beforeEach(() => {
  vi.useFakeTimers();
  request.mockClear();
});
afterEach(() => vi.useRealTimers());

describe("the gateway's event socket in a worker", () => {
  it("hands the page every event the in-page socket would, in the same order, in a few batches", async () => {
    const frames = fleetFrames();

    const pageSockets: SocketLike[] = [];
    const inPage = createGatewayBridge({ request, socketFactory: () => (pageSockets.push(newSocket()), pageSockets[pageSockets.length - 1]) });
    const inPageSeen: Seen[] = [];
    const offPage = await subscribeAll(inPage, inPageSeen);
    pageSockets[0].onopen?.({} as Event);
    for (const data of frames) pageSockets[0].onmessage?.({ data } as MessageEvent);
    offPage();

    const sockets: SocketLike[] = [];
    const reports: WorkerReport[] = [];
    const bridge = createGatewayBridge({ request, workerFactory: () => inProcessWorker(sockets, reports) });
    const seen: Seen[] = [];
    const off = await subscribeAll(bridge, seen);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(1);
    expect((sockets[0] as SocketLike & { url: string }).url).toMatch(/^ws:\/\/[^/]+\/api\/v1\/events/);
    sockets[0].onopen?.({} as Event);
    // Four frames a millisecond: some ten times the rate of a hundred vehicles.
    for (let i = 0; i < frames.length; i++) {
      sockets[0].onmessage?.({ data: frames[i] } as MessageEvent);
      if (i % 4 === 3) await vi.advanceTimersByTimeAsync(1);
    }
    await vi.advanceTimersByTimeAsync(BATCH_MS * 2);

    // 120 telemetry (the repeat dropped), 18 visual, 5 shell of the watched connection.
    expect(inPageSeen.length).toBe(120 + 18 + 5);
    expect(seen).toEqual(inPageSeen);
    const batches = reports.filter((r) => r.type === "frames");
    expect(batches.reduce((n, r) => n + (r.type === "frames" ? r.heard : 0), 0)).toBe(frames.length);
    expect(batches.length).toBeLessThanOrEqual(Math.ceil(frames.length / 4 / BATCH_MS) + 2);
    off();
  });

  it("delivers what came before the socket failed, then polls, then opens a new worker", async () => {
    const sockets: SocketLike[] = [];
    const reports: WorkerReport[] = [];
    const workers: ReturnType<typeof inProcessWorker>[] = [];
    const bridge = createGatewayBridge({
      request,
      reconnectInitialMs: 5000,
      pollIntervalMs: 1000,
      workerFactory: () => {
        workers.push(inProcessWorker(sockets, reports));
        return workers[workers.length - 1];
      },
    });
    const seen: Seen[] = [];
    const off = await subscribeAll(bridge, seen);
    await vi.advanceTimersByTimeAsync(1);
    sockets[0].onopen?.({} as Event);
    await vi.advanceTimersByTimeAsync(1);
    const frames = fleetFrames().slice(0, 5);
    for (const data of frames) sockets[0].onmessage?.({ data } as MessageEvent);
    // Gone before its batch was due.
    sockets[0].onerror?.({} as Event);
    await vi.advanceTimersByTimeAsync(1);
    // The shell output of the unwatched connection reaches no one.
    expect(seen.map(([kind]) => kind)).toEqual(["telemetry", "visual", "telemetry", "telemetry"]);
    expect(workers[0].terminated).toBe(true);
    expect(request.mock.calls.some(([url]) => String(url).includes("/tessnet/snapshot"))).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(workers).toHaveLength(2);
    expect(sockets).toHaveLength(2);
    off();
    expect(workers[1].terminated).toBe(true);
  });

  it("keeps whole numbers past 2^53 exact across the boundary, where they stood", async () => {
    const text = '{"kind":"telemetry","payload":{"connectionId":"c","vehicleKey":"c::uav","telemetry":{"receivedAtMs":5,"stampNs":1734567890123456789},' +
      '"__proto__":{"n":90071992547409931},"tracks":[[1,-90071992547409932]]}}';
    const sockets: SocketLike[] = [];
    const bridge = createGatewayBridge({ request, workerFactory: () => inProcessWorker(sockets, []) });
    const got: JsonObject[] = [];
    const off = await bridge.onTelemetrySnapshot((u) => got.push(u as unknown as JsonObject));
    await vi.advanceTimersByTimeAsync(1);
    sockets[0].onopen?.({} as Event);
    sockets[0].onmessage?.({ data: text } as MessageEvent);
    await vi.advanceTimersByTimeAsync(BATCH_MS * 2);
    const digits = (v: unknown) => rawJsonText(v) ?? v;
    expect(digits((got[0].telemetry as JsonObject).stampNs)).toBe("1734567890123456789");
    expect(digits(((got[0].tracks as JsonObject[][])[0] as unknown[])[1])).toBe("-90071992547409932");
    off();

    // With the engine's raw numbers, each listed place gets one, an own "__proto__" included.
    const raw = (t: string) => Object.freeze({ rawJSON: t });
    const parts = structuredClone(parseExactJsonParts(text));
    const value = reviveExact(parts.value, parts.exact, raw) as { payload: JsonObject };
    expect(Object.getPrototypeOf(value.payload)).toBe(Object.prototype);
    expect(rawJsonText((Object.getOwnPropertyDescriptor(value.payload, "__proto__")!.value as JsonObject).n)).toBe("90071992547409931");
    expect(rawJsonText((value.payload.telemetry as JsonObject).stampNs)).toBe("1734567890123456789");
    expect((value.payload.telemetry as JsonObject).receivedAtMs).toBe(5);
    expect(parts.exact).toHaveLength(3);
  });
});
