// The gateway's event socket as the bridge sees it: frames already parsed, handed over in
// batches. In a browser the socket and the parse live in a worker, which posts what arrived at
// most once per frame, so that a fleet's some thousand events a second do not each cost the
// page a task and a parse; a socket made by the bridge's caller (tests) is read in the page.

import { parseExactJson, reviveExact, type ExactPath } from "../exactJson";

export interface SocketLike {
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  close(): void;
}

export interface ChannelHooks {
  opened(): void;
  // The frames that parsed, in their order; `heard` counts every message, parsed or not.
  frames(frames: unknown[], heard: number): void;
  // An error or a close we did not ask for.
  lost(): void;
}

export interface EventChannel {
  close(): void;
}

// A frame as the worker posts it: its unsafe integers as digits, and where they stand.
export interface CarriedFrame {
  value: unknown;
  exact: [ExactPath, string][];
}

export type WorkerCommand = { type: "open"; url: string };
export type WorkerReport = { type: "opened" } | { type: "frames"; frames: CarriedFrame[]; heard: number } | { type: "lost" };

export interface WorkerLike {
  onmessage: ((event: MessageEvent<WorkerReport>) => void) | null;
  onerror: ((event: Event) => void) | null;
  postMessage(command: WorkerCommand): void;
  terminate(): void;
}

export function socketChannel(socket: SocketLike, hooks: ChannelHooks): EventChannel {
  const detach = () => {
    socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
  };
  socket.onopen = () => hooks.opened();
  socket.onmessage = (event) => {
    let frame: unknown;
    try {
      frame = parseExactJson(String(event.data));
    } catch {
      hooks.frames([], 1);
      return;
    }
    hooks.frames([frame], 1);
  };
  socket.onerror = socket.onclose = () => {
    detach();
    hooks.lost();
  };
  return {
    close: () => {
      detach();
      try {
        socket.close();
      } catch {
        // already closed
      }
    },
  };
}

export function workerChannel(worker: WorkerLike, url: string, hooks: ChannelHooks): EventChannel {
  let done = false;
  const close = () => {
    done = true;
    worker.onmessage = worker.onerror = null;
    worker.terminate();
  };
  worker.onmessage = (event) => {
    if (done) return;
    const report = event.data;
    if (report.type === "opened") hooks.opened();
    else if (report.type === "frames") hooks.frames(report.frames.map((f) => reviveExact(f.value, f.exact)), report.heard);
    else if (report.type === "lost") {
      close();
      hooks.lost();
    }
  };
  // A worker that cannot even start is a socket that failed.
  worker.onerror = () => {
    if (done) return;
    close();
    hooks.lost();
  };
  worker.postMessage({ type: "open", url });
  return { close };
}

export function browserEventWorker(): WorkerLike {
  return new Worker(new URL("./gatewayEventWorker.ts", import.meta.url), { type: "module", name: "gateway-events" }) as unknown as WorkerLike;
}
