// Draco point clouds decoded off the page, in one worker per decoder (one per drawn stream).
// A failure, a timeout or an abort ends the worker; the next decode starts a fresh one.

import dracoWasmUrl from "draco3d/draco_decoder.wasm?url";
import { decodeBase64 } from "./base64";
import { decodeVisualSample, type VisualSample } from "./visualFrameDecoder";
import { POINT_CLOUD_DRACO, validatePointCloudFrame, type PointCloudFrame } from "./visualFrames";

// The base64 size of 16 MiB.
export const MAX_DRACO_BASE64_CHARS = 22_369_624;
export const DRACO_TIMEOUT_MS = 10_000;

// What the decoder needs of a worker; a module or classic Web Worker has it.
export interface DecoderWorker {
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

export interface DracoDecoderOptions {
  createWorker?: () => DecoderWorker;
  wasmUrl?: string;
  timeoutMs?: number;
}

export function decodeCancelled(): DOMException {
  return new DOMException("Decode cancelled", "AbortError");
}

interface WorkerAnswer {
  positions?: Float32Array;
  intensity?: Float32Array | null;
  pointCount?: number;
  error?: string;
}

export class DracoPointCloudDecoder {
  private worker: DecoderWorker | null = null;
  private cancelRunning: (() => void) | null = null;
  private readonly options: DracoDecoderOptions;

  constructor(options: DracoDecoderOptions = {}) {
    this.options = options;
  }

  async decode(sample: VisualSample, signal: AbortSignal): Promise<PointCloudFrame | null> {
    this.cancelRunning?.();
    if (signal.aborted) throw decodeCancelled();
    if (sample.dataTruncated) throw new Error("Point-cloud payload was truncated.");
    if ((sample.dataBase64 ?? "").length > MAX_DRACO_BASE64_CHARS) throw new Error("Point-cloud payload exceeds the decode budget.");
    if (sample.encoding !== POINT_CLOUD_DRACO) {
      const frame = decodeVisualSample(sample);
      return frame && frame.kind === "point_cloud" ? frame : null;
    }
    const attribute = sample.metadata?.["visual.draco.intensity_attribute"];
    if (attribute !== undefined && attribute !== "generic_f32") throw new Error(`Unsupported Draco intensity attribute: ${attribute}`);
    const bytes = decodeBase64(sample.dataBase64);
    const worker = this.ensureWorker();
    const answer = await new Promise<WorkerAnswer>((resolve, reject) => {
      let settled = false;
      const finish = (fail: Error | null, value?: WorkerAnswer) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        signal.removeEventListener("abort", onAbort);
        worker.onmessage = null;
        worker.onerror = null;
        if (this.cancelRunning === cancel) this.cancelRunning = null;
        if (fail) {
          this.endWorker(worker);
          reject(fail);
        } else resolve(value as WorkerAnswer);
      };
      const cancel = () => finish(decodeCancelled());
      const onAbort = () => finish(decodeCancelled());
      const timer = setTimeout(() => finish(new Error("Draco decode timed out.")), this.options.timeoutMs ?? DRACO_TIMEOUT_MS);
      this.cancelRunning = cancel;
      signal.addEventListener("abort", onAbort, { once: true });
      worker.onmessage = (event) => {
        const data = event.data as WorkerAnswer;
        if (typeof data?.error === "string") finish(new Error(data.error));
        else finish(null, data);
      };
      worker.onerror = (event) => {
        event.preventDefault?.();
        finish(new Error(event.message || "Draco worker failed."));
      };
      const buffer = bytes.buffer as ArrayBuffer;
      const message: Record<string, unknown> = {
        bytes: buffer,
        wasmUrl: this.wasmUrl(),
        pointCount: sample.pointCount ?? null,
      };
      const declared = sample.metadata?.["visual.intensity_present"];
      if (declared !== undefined) message.intensityPresent = declared;
      worker.postMessage(message, [buffer]);
    });
    const positions = answer.positions instanceof Float32Array ? answer.positions : new Float32Array(0);
    const intensity = answer.intensity instanceof Float32Array ? answer.intensity : null;
    const frame: PointCloudFrame = { kind: "point_cloud", positions, intensity, pointCount: answer.pointCount ?? positions.length / 3 };
    if (frame.positions.length !== frame.pointCount * 3 || (intensity && intensity.length !== frame.pointCount)) {
      throw new Error("Invalid Draco attribute layout.");
    }
    return validatePointCloudFrame(frame, sample.pointCount, sample.metadata);
  }

  dispose(): void {
    this.cancelRunning?.();
    if (this.worker) this.endWorker(this.worker);
  }

  private wasmUrl(): string {
    const base = typeof location !== "undefined" ? location.href : "http://127.0.0.1/";
    return new URL(this.options.wasmUrl ?? dracoWasmUrl, base).href;
  }

  private ensureWorker(): DecoderWorker {
    if (!this.worker) this.worker = (this.options.createWorker ?? createDracoWorker)();
    return this.worker;
  }

  private endWorker(worker: DecoderWorker): void {
    worker.terminate();
    if (this.worker === worker) this.worker = null;
  }
}

// The decoder module followed by the handler, from an object address revoked once the
// worker has started.
let scriptSource: Promise<string> | null = null;
export function loadDracoWorkerSource(): Promise<string> {
  scriptSource ??= Promise.all([import("draco3d/draco_decoder_nodejs.js?raw"), import("./dracoWorkerMain")]).then(
    ([decoder, main]) => decoder.default + main.dracoWorkerHandlerSource(),
  );
  return scriptSource;
}

function createDracoWorker(): DecoderWorker {
  // The source is loaded before the first decode (preloadDracoWorker); a worker made before
  // then queues the message until its script is there.
  const pending: { message: unknown; transfer: Transferable[] }[] = [];
  let real: Worker | null = null;
  let ended = false;
  const proxy: DecoderWorker = {
    onmessage: null,
    onerror: null,
    postMessage(message, transfer) {
      if (real) real.postMessage(message, transfer);
      else pending.push({ message, transfer });
    },
    terminate() {
      ended = true;
      real?.terminate();
    },
  };
  loadDracoWorkerSource().then(
    (source) => {
      if (ended) return;
      const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
      real = new Worker(url);
      URL.revokeObjectURL(url);
      real.onmessage = (event) => proxy.onmessage?.(event);
      real.onerror = (event) => proxy.onerror?.(event);
      for (const item of pending.splice(0)) real.postMessage(item.message, item.transfer);
    },
    () => proxy.onerror?.(new ErrorEvent("error", { message: "Draco worker failed." })),
  );
  return proxy;
}
