// What the gateway's event worker does, apart from the worker itself: each socket frame is
// parsed where it arrives and the frames go on in arrival order, at most once per batch
// interval (one task on the page for a batch instead of one per frame). Nothing is dropped or
// merged but frames that do not parse, which the page drops too; those still count as heard.

import { parseExactJsonParts } from "../exactJson";
import type { CarriedFrame, SocketLike, WorkerCommand, WorkerReport } from "./gatewayEventChannel";

export const EVENT_BATCH_MS = 16;

export interface PumpScope {
  postMessage(report: WorkerReport): void;
  onmessage: ((event: MessageEvent<WorkerCommand>) => void) | null;
}

export function runEventPump(scope: PumpScope, makeSocket: (url: string) => SocketLike, batchMs: number = EVENT_BATCH_MS): void {
  let socket: SocketLike | null = null;
  let pending: CarriedFrame[] = [];
  let heard = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (heard === 0) return;
    const frames = pending;
    const count = heard;
    pending = [];
    heard = 0;
    scope.postMessage({ type: "frames", frames, heard: count });
  };

  const open = (url: string) => {
    let created: SocketLike;
    try {
      created = makeSocket(url);
    } catch {
      scope.postMessage({ type: "lost" });
      return;
    }
    socket = created;
    created.onopen = () => scope.postMessage({ type: "opened" });
    created.onmessage = (event) => {
      heard += 1;
      try {
        const parts = parseExactJsonParts(String(event.data));
        pending.push({ value: parts.value, exact: parts.exact });
      } catch {
        // dropped, as the page drops it
      }
      timer ??= setTimeout(flush, batchMs);
    };
    // What arrived before the loss still goes, ahead of it.
    created.onerror = created.onclose = () => {
      if (socket !== created) return;
      socket = null;
      created.onopen = created.onmessage = created.onerror = created.onclose = null;
      flush();
      scope.postMessage({ type: "lost" });
    };
  };

  scope.onmessage = (event) => {
    if (event.data?.type === "open" && socket === null) open(event.data.url);
  };
}
