// Runs the console's Draco worker script in a Node worker thread, seen through the Web
// Worker surface the decoder uses, and serves the decoder's web assembly on loopback.

import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { createRequire } from "node:module";
import { Worker } from "node:worker_threads";
import type { DecoderWorker } from "../../../platform/visual/dracoPointCloudDecoder";

const prelude = `
const { parentPort } = require("node:worker_threads");
globalThis.self = globalThis;
Object.defineProperty(globalThis, "onmessage", {
  set(handler) {
    parentPort.removeAllListeners("message");
    if (handler) parentPort.on("message", (data) => handler({ data }));
  },
});
globalThis.postMessage = (message, transfer) => parentPort.postMessage(message, transfer);
`;

export function threadWorker(source: string, made: Worker[] = []): DecoderWorker {
  const thread = new Worker(prelude + source, { eval: true });
  made.push(thread);
  let terminated = false;
  const worker: DecoderWorker = {
    onmessage: null,
    onerror: null,
    postMessage(message, transfer) {
      thread.postMessage(message, transfer as ArrayBuffer[]);
    },
    terminate() {
      terminated = true;
      void thread.terminate();
    },
  };
  thread.on("message", (data) => worker.onmessage?.({ data } as MessageEvent));
  thread.on("error", (error) => worker.onerror?.({ message: error.message } as ErrorEvent));
  thread.on("exit", () => {
    if (!terminated) worker.onerror?.({ message: "" } as ErrorEvent);
  });
  return worker;
}

export async function serveDracoWasm(): Promise<{ url: string; server: Server }> {
  const require = createRequire(import.meta.url);
  const wasm = readFileSync(require.resolve("draco3d/draco_decoder.wasm"));
  const server = createServer((request, response) => {
    if (request.url === "/assets/draco_decoder.wasm") {
      response.writeHead(200, { "Content-Type": "application/wasm" });
      response.end(wasm);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return { url: `http://127.0.0.1:${port}/assets/draco_decoder.wasm`, server };
}

// A Draco point cloud from draco3d's encoder; sequential encoding keeps the point order and
// no quantisation keeps the values.
export async function encodeDracoCloud(positions: Float32Array, intensity: Float32Array | null): Promise<Uint8Array> {
  const require = createRequire(import.meta.url);
  const draco3d = require("draco3d") as { createEncoderModule: (o: object) => Promise<Record<string, any>> }; // eslint-disable-line @typescript-eslint/no-explicit-any
  const m = await draco3d.createEncoderModule({});
  const encoder = new m.Encoder();
  const builder = new m.PointCloudBuilder();
  const cloud = new m.PointCloud();
  const count = positions.length / 3;
  builder.AddFloatAttribute(cloud, m.POSITION, count, 3, positions);
  if (intensity) builder.AddFloatAttribute(cloud, m.GENERIC, count, 1, intensity);
  encoder.SetEncodingMethod(m.POINT_CLOUD_SEQUENTIAL_ENCODING);
  const out = new m.DracoInt8Array();
  const length = encoder.EncodePointCloudToDracoBuffer(cloud, false, out);
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) bytes[i] = out.GetValue(i) & 0xff;
  for (const o of [out, cloud, builder, encoder]) m.destroy(o);
  return bytes;
}

// One triangle as a Draco mesh: a valid stream that is no point cloud.
export async function encodeDracoTriangle(): Promise<Uint8Array> {
  const require = createRequire(import.meta.url);
  const draco3d = require("draco3d") as { createEncoderModule: (o: object) => Promise<Record<string, any>> }; // eslint-disable-line @typescript-eslint/no-explicit-any
  const m = await draco3d.createEncoderModule({});
  const encoder = new m.Encoder();
  const builder = new m.MeshBuilder();
  const mesh = new m.Mesh();
  builder.AddFacesToMesh(mesh, 1, new Uint32Array([0, 1, 2]));
  builder.AddFloatAttributeToMesh(mesh, m.POSITION, 3, 3, new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]));
  const out = new m.DracoInt8Array();
  const length = encoder.EncodeMeshToDracoBuffer(mesh, out);
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) bytes[i] = out.GetValue(i) & 0xff;
  for (const o of [out, mesh, builder, encoder]) m.destroy(o);
  return bytes;
}
