// The point-cloud file worker: one file per worker, its metadata, then its chunks, then done.

import { decodeFileBytes, detachedChunk, type FileWorkerMessage, type FileWorkerRequest } from "./fileWorkerProtocol";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<FileWorkerRequest>) => void) | null;
  postMessage(message: FileWorkerMessage, transfer?: ArrayBuffer[]): void;
};

scope.onmessage = (event) => {
  const request = event.data;
  (async () => {
    const [name, bytes] =
      request.type === "load"
        ? [request.file.name, new Uint8Array(await request.file.arrayBuffer())]
        : [request.sourceName, new Uint8Array(request.buffer)];
    const decoded = await decodeFileBytes(name, bytes, request.options);
    scope.postMessage({ type: "metadata", fingerprint: decoded.fingerprint, metadata: decoded.metadata });
    for (const chunk of decoded.chunks) {
      const detached = detachedChunk(chunk);
      scope.postMessage({ type: "chunk", chunk: detached.chunk }, detached.transfer);
    }
    scope.postMessage({ type: "done" });
  })().catch((error: unknown) => {
    scope.postMessage({ type: "error", error: error instanceof Error && error.message ? error.message : "Failed to decode point cloud." });
  });
};
