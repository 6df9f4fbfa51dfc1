// Flight-controller logs of a UAV: the file names, the size text, and the download that reads
// each log in order, checks its chunks and its header, and saves it; one failed file does not
// stop the others.

import type { DesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { FcLogSavePolicy, JsonValue } from "../../../platform/bridge/records";
import { encodeBase64 } from "../../../platform/visual/base64";
import { t } from "../../../platform/runtime/texts";

const FC_ERRORS = "shell.connectionManager.flightLogErrors";

export interface FcLogEntry {
  id: number;
  timeUtcS: number;
  sizeBytes: number;
}

export const FC_LOG_CHUNK_BYTES = 65536;
export const FC_LOG_PROGRESS_POLL_MS = 250;

export function fcLogFileName(id: number, sizeBytes: number): string {
  return `log_${String(id).padStart(3, "0")}_${sizeBytes}.ulg`;
}

export function fcLogSizeText(bytes: number): string {
  if (!(bytes > 0)) return "—";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function fcLogEntries(value: JsonValue | undefined): FcLogEntry[] {
  if (!Array.isArray(value)) return [];
  const out: FcLogEntry[] = [];
  for (const v of value) {
    if (!v || typeof v !== "object" || Array.isArray(v)) continue;
    const id = Number(v.id);
    if (!Number.isInteger(id)) continue;
    out.push({ id, timeUtcS: Number(v.timeUtcS) || 0, sizeBytes: Number(v.sizeBytes) || 0 });
  }
  return out;
}

type FcBridge = Pick<DesktopBridge, "readTessnetFcLogChunk" | "readTessnetFcLogProgress" | "saveTessnetFcLog">;

// A chunk's bytes: the host sends an array of byte values.
function bytesOf(value: JsonValue | undefined): Uint8Array {
  if (!Array.isArray(value)) return new Uint8Array(0);
  const out = new Uint8Array(value.length);
  value.forEach((b, i) => {
    out[i] = typeof b === "number" ? b & 0xff : 0;
  });
  return out;
}

const ULOG_MAGIC = [0x55, 0x4c, 0x6f, 0x67];

// The largest log the page holds: its bytes and their base64 for the host must fit in memory
// and in one string of the engine.
export const FC_LOG_MAX_BYTES = 256 * 1024 * 1024;

// Reads one log in 64 KiB chunks from offset 0 into one buffer sized from the announced total
// (grown when the log turns out longer); returns the bytes and the final total size.
export async function readFcLog(
  bridge: FcBridge,
  vehicleKey: string,
  id: number,
  onBytes: (done: number, total: number) => void,
): Promise<{ bytes: Uint8Array; totalBytes: number }> {
  let buffer = new Uint8Array(0);
  let length = 0;
  let total = 0;
  const room = (needed: number) => {
    // An announced total past the bound is refused before anything is held for it.
    if (needed > FC_LOG_MAX_BYTES || total > FC_LOG_MAX_BYTES) throw new Error(t(`${FC_ERRORS}.tooLarge`, { limit: FC_LOG_MAX_BYTES / (1024 * 1024) }));
    if (needed <= buffer.length) return;
    const grown = new Uint8Array(Math.min(FC_LOG_MAX_BYTES, Math.max(needed, total, buffer.length * 2)));
    grown.set(buffer.subarray(0, length));
    buffer = grown;
  };
  for (;;) {
    const chunk = await bridge.readTessnetFcLogChunk(vehicleKey, id, length, FC_LOG_CHUNK_BYTES);
    const offset = Number(chunk.offset);
    if (offset !== length) throw new Error(t(`${FC_ERRORS}.order`, { expected: length, received: String(chunk.offset) }));
    const data = bytesOf(chunk.data);
    total = Number(chunk.totalBytes) || total;
    const eof = chunk.eof === true;
    if (data.length === 0 && !eof) throw new Error(t(`${FC_ERRORS}.interrupted`, { offset: length, total }));
    room(length + data.length);
    buffer.set(data, length);
    length += data.length;
    onBytes(length, total);
    if (eof) break;
  }
  const bytes = buffer.subarray(0, length);
  if (bytes.length < 4 || ULOG_MAGIC.some((b, i) => bytes[i] !== b)) throw new Error(t(`${FC_ERRORS}.header`));
  return { bytes, totalBytes: total || bytes.length };
}

export interface FcDownloadProgress {
  index: number;
  total: number;
  id: number;
  doneBytes: number;
  totalBytes: number;
}

export interface FcDownloadResult {
  ready: number;
  skipped: number;
  failed: string[];
}

export async function downloadFcLogs(
  bridge: FcBridge,
  vehicleKey: string,
  logs: FcLogEntry[],
  directory: string,
  policy: FcLogSavePolicy,
  conflicts: Set<string>,
  onProgress: (p: FcDownloadProgress) => void,
): Promise<FcDownloadResult> {
  const result: FcDownloadResult = { ready: 0, skipped: 0, failed: [] };
  for (const [index, log] of logs.entries()) {
    if (policy === "skip" && conflicts.has(fcLogFileName(log.id, log.sizeBytes))) {
      result.skipped += 1;
      continue;
    }
    const progress = { index: index + 1, total: logs.length, id: log.id, doneBytes: 0, totalBytes: log.sizeBytes };
    onProgress({ ...progress });
    let polling = true;
    const poll = async () => {
      while (polling) {
        await new Promise((resolve) => setTimeout(resolve, FC_LOG_PROGRESS_POLL_MS));
        if (!polling) break;
        try {
          const [done, total] = await bridge.readTessnetFcLogProgress(vehicleKey, log.id);
          if (polling && done > 0) onProgress({ ...progress, doneBytes: done, totalBytes: total > 0 ? total : progress.totalBytes });
        } catch {
          // progress is a hint; the chunks decide
        }
      }
    };
    void poll();
    try {
      const { bytes, totalBytes } = await readFcLog(bridge, vehicleKey, log.id, (done, total) => {
        progress.doneBytes = done;
        progress.totalBytes = total;
        onProgress({ ...progress });
      });
      // Base64 text: a JSON array of numbers would cost the page several times the log's size.
      const saved = await bridge.saveTessnetFcLog(directory, fcLogFileName(log.id, totalBytes), encodeBase64(bytes), policy);
      if (saved.status === "skipped") result.skipped += 1;
      else result.ready += 1;
    } catch (error) {
      result.failed.push(`#${log.id}：${error instanceof Error ? error.message : String(error)}`);
    } finally {
      polling = false;
    }
  }
  return result;
}

// Speed over the samples of the last second, once they span at least 250 ms.
export function transferSpeedText(samples: { atMs: number; bytes: number }[], nowMs: number): string {
  const recent = samples.filter((s) => nowMs - s.atMs <= 1000);
  if (recent.length < 2) return "—";
  const span = recent[recent.length - 1].atMs - recent[0].atMs;
  if (span < 250) return "—";
  const perSecond = ((recent[recent.length - 1].bytes - recent[0].bytes) * 1000) / span;
  if (perSecond < 1024 * 1024) return `${(perSecond / 1024).toFixed(1)} KB/s`;
  return `${(perSecond / (1024 * 1024)).toFixed(1)} MB/s`;
}
