// The live tile's pictures against a reference: GStreamer's decode of the very bytes the page
// received from the relay. Both sides are reduced to the mean colour of each block of
// pixels, which leaves out the decoders' differences in colour conversion and chroma
// scaling but keeps anything a wrong picture gets wrong over a whole block.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// One picture's block means: red, green and blue of each block, row by row.
export type Pictures = Uint8Array[];

// Runs in the page before its own scripts: the body of every live stream the page fetches is
// split in two, one half for the player and one kept; `__liveBytes()` gives what was kept as
// base64.
export function captureLiveBytes(): void {
  const kept: Uint8Array[] = [];
  const w = window as unknown as { __liveBytes(): string };
  const pageFetch = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const response = await pageFetch(input, init);
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    if (!/\/api\/v1\/media\/live\//.test(url) || !response.body) return response;
    const [player, copy] = response.body.tee();
    void (async () => {
      const reader = copy.getReader();
      for (;;) {
        const { done, value } = await reader.read().catch(() => ({ done: true, value: undefined }));
        if (done || !value) return;
        kept.push(value);
      }
    })();
    return new Response(player, { status: response.status, statusText: response.statusText, headers: response.headers });
  };
  w.__liveBytes = () => {
    let text = "";
    for (const chunk of kept) {
      for (let at = 0; at < chunk.length; at += 0x8000) text += String.fromCharCode(...chunk.subarray(at, at + 0x8000));
    }
    return btoa(text);
  };
}

// One record of a "VTH1" stream as the player's muxer times it: the muxer starts a new track
// at 0 ms on each record after the first that carries the discontinuity flag, and a
// picture's presentation time is the sum of the durations before it in its track plus its
// composition offset.
export interface TimedUnit {
  payload: Buffer;
  track: number;
  presentationMs: number;
}

export function unitsOf(stream: Buffer): TimedUnit[] {
  if (stream.subarray(0, 4).toString("latin1") !== "VTH1") throw new Error("not a VTH1 stream");
  const units: TimedUnit[] = [];
  let track = 0;
  let decodeMs = 0;
  let at = 4;
  while (at + 13 <= stream.length) {
    const length = stream.readUInt32BE(at);
    if (at + 13 + length > stream.length) break;
    if (units.length > 0 && (stream[at + 12] & 2) !== 0) {
      track += 1;
      decodeMs = 0;
    }
    const duration = stream.readUInt32BE(at + 4);
    units.push({ payload: stream.subarray(at + 13, at + 13 + length), track, presentationMs: decodeMs + stream.readInt32BE(at + 8) });
    decodeMs += duration;
    at += 13 + length;
  }
  return units;
}

export function blockMeans(rgb: Uint8Array, width: number, height: number, block: number): Uint8Array {
  const columns = Math.floor(width / block);
  const rows = Math.floor(height / block);
  const out = new Uint8Array(columns * rows * 3);
  let index = 0;
  for (let row = 0; row < rows; row += 1) {
    for (let column = 0; column < columns; column += 1) {
      for (let channel = 0; channel < 3; channel += 1) {
        let sum = 0;
        for (let y = row * block; y < (row + 1) * block; y += 1) {
          for (let x = column * block; x < (column + 1) * block; x += 1) sum += rgb[(y * width + x) * 3 + channel];
        }
        out[index++] = Math.round(sum / (block * block));
      }
    }
  }
  return out;
}

// GStreamer's pictures of the access units, in presentation order, as block means.
export async function referencePictures(payloads: Buffer[], width: number, height: number, block: number): Promise<Pictures> {
  const decoder = process.env.VANTOR_H264_REFERENCE_DECODER;
  if (!decoder) throw new Error("VANTOR_H264_REFERENCE_DECODER is not set (the test is run by ctest)");
  const folder = mkdtempSync(join(tmpdir(), "live-reference-"));
  try {
    const file = join(folder, "stream.h264");
    writeFileSync(file, Buffer.concat(payloads));
    const frameBytes = width * height * 3;
    const pictures: Pictures = [];
    await new Promise<void>((resolve, reject) => {
      const child = spawn(decoder, [file, String(width), String(height)], { stdio: ["ignore", "pipe", "pipe"] });
      let pending = Buffer.alloc(0);
      let failure = "";
      child.stdout.on("data", (chunk: Buffer) => {
        pending = Buffer.concat([pending, chunk]);
        while (pending.length >= frameBytes) {
          pictures.push(blockMeans(pending.subarray(0, frameBytes), width, height, block));
          pending = pending.subarray(frameBytes);
        }
      });
      child.stderr.on("data", (chunk: Buffer) => (failure += chunk.toString()));
      child.once("error", reject);
      child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`reference decoder exited ${code}: ${failure}`))));
    });
    return pictures;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

export function psnr(a: Uint8Array, b: Uint8Array): number {
  let squares = 0;
  for (let i = 0; i < a.length; i += 1) squares += (a[i] - b[i]) ** 2;
  const mean = squares / a.length;
  return mean === 0 ? 99 : 10 * Math.log10((255 * 255) / mean);
}

export interface PresentedPicture {
  means: Uint8Array;
  // The picture's presentation time on the video element, in seconds.
  mediaTime: number;
}

// For each presented picture, how close it comes to GStreamer's picture of the same access
// unit: the unit with its presentation time in the same track or a later one (the tracks
// run in order), allowing a picture or two either side for rounding.
export function matchPictures(presented: PresentedPicture[], units: TimedUnit[], reference: Pictures): { psnr: number; unit: number }[] {
  let track = 0;
  return presented.map((picture) => {
    let best = { psnr: -Infinity, unit: -1 };
    for (let k = 0; k < units.length; k += 1) {
      const unit = units[k];
      if (unit.track < track || Math.abs(unit.presentationMs - picture.mediaTime * 1000) > 20) continue;
      for (let j = Math.max(0, k - 2); j <= Math.min(reference.length - 1, k + 2); j += 1) {
        const score = psnr(picture.means, reference[j]);
        if (score > best.psnr) best = { psnr: score, unit: k };
      }
    }
    if (best.unit >= 0) track = units[best.unit].track;
    return best;
  });
}
