// Reads one point-cloud file through a worker of its own (or on the page where there are
// no workers): resolves with the metadata, the chunks follow as they are decoded.

import { decodeFileBytes, type FileWorkerMessage, type FileWorkerRequest } from "./fileWorkerProtocol";
import type { DecodeOptions, PointCloudChunk, PointCloudMetadata } from "./points";

export interface PointCloudRead {
  fingerprint: string;
  metadata: PointCloudMetadata;
  chunks: AsyncIterable<PointCloudChunk>;
}

export function importAborted(): DOMException {
  return new DOMException("Point cloud import aborted.", "AbortError");
}

export function nextAnimationFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 0);
  });
}

export interface FileWorkerLike {
  postMessage(message: FileWorkerRequest, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<FileWorkerMessage>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

export function createPointCloudFileWorker(): FileWorkerLike | null {
  if (typeof Worker === "undefined") return null;
  return new Worker(new URL("./pointCloudFileWorker.ts", import.meta.url), { type: "module" }) as unknown as FileWorkerLike;
}

// Runs one request in a fresh worker.
export function readInWorker(
  worker: FileWorkerLike,
  request: FileWorkerRequest,
  transfer: Transferable[],
  signal?: AbortSignal,
): Promise<PointCloudRead> {
  return new Promise<PointCloudRead>((resolve, reject) => {
    const queue: PointCloudChunk[] = [];
    let waiting: { resolve: () => void } | null = null;
    let ended = false;
    let failure: unknown = null;
    let started = false;
    const wake = () => {
      waiting?.resolve();
      waiting = null;
    };
    const end = (error: unknown) => {
      if (ended) return;
      ended = true;
      failure = error;
      worker.terminate();
      signal?.removeEventListener("abort", onAbort);
      if (!started && error) reject(error);
      wake();
    };
    const onAbort = () => end(importAborted());
    if (signal?.aborted) {
      worker.terminate();
      reject(importAborted());
      return;
    }
    signal?.addEventListener("abort", onAbort, { once: true });
    worker.onerror = (event) => {
      event.preventDefault?.();
      end(new Error("Failed to decode point cloud in worker."));
    };
    worker.onmessage = (event) => {
      const message = event.data;
      if (ended) return;
      if (message.type === "metadata") {
        started = true;
        resolve({ fingerprint: message.fingerprint, metadata: message.metadata, chunks: sequence() });
      } else if (message.type === "chunk") {
        queue.push(message.chunk);
        wake();
      } else if (message.type === "done") {
        end(null);
      } else {
        end(new Error(message.error || "Failed to decode point cloud."));
      }
    };
    async function* sequence(): AsyncGenerator<PointCloudChunk> {
      for (;;) {
        if (queue.length > 0) {
          yield queue.shift() as PointCloudChunk;
          continue;
        }
        if (ended) {
          if (failure) throw failure;
          return;
        }
        await new Promise<void>((r) => (waiting = { resolve: r }));
      }
    }
    worker.postMessage(request, transfer);
  });
}

// On the page: one chunk at a time, a frame after every `chunkBatch`, the abort checked
// before each chunk.
export async function readOnPage(name: string, bytes: Uint8Array, options: DecodeOptions, signal?: AbortSignal): Promise<PointCloudRead> {
  if (signal?.aborted) throw importAborted();
  const decoded = await decodeFileBytes(name, bytes, options);
  const batch = Math.max(1, options.chunkBatch);
  async function* sequence(): AsyncGenerator<PointCloudChunk> {
    let n = 0;
    for (const chunk of decoded.chunks) {
      if (signal?.aborted) throw importAborted();
      yield chunk;
      n += 1;
      if (n % batch === 0) await nextAnimationFrame();
    }
  }
  return { fingerprint: decoded.fingerprint, metadata: decoded.metadata, chunks: sequence() };
}

export async function readPointCloudFile(
  file: Blob & { name: string },
  options: DecodeOptions & { signal?: AbortSignal },
  createWorker: () => FileWorkerLike | null = createPointCloudFileWorker,
): Promise<PointCloudRead> {
  const { signal, ...decodeOptions } = options;
  const worker = createWorker();
  if (worker) return readInWorker(worker, { type: "load", file, options: decodeOptions }, [], signal);
  return readOnPage(file.name, new Uint8Array(await file.arrayBuffer()), decodeOptions, signal);
}
