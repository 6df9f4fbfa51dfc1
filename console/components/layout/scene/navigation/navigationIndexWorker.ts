// Builds a navigation index for one geometry off the page thread and sends it back
// serialised, its buffers transferred.
import { BufferAttribute, BufferGeometry } from "three";
import { MeshBVH } from "three-mesh-bvh";
import type { NavigationIndexJob, NavigationIndexReply } from "./navigationIndexMessages";

export function buildSerializedIndex(job: NavigationIndexJob): NavigationIndexReply {
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(job.positions, 3));
  if (job.index !== null) geometry.setIndex(new BufferAttribute(job.index, 1));
  for (const g of job.groups) geometry.addGroup(g.start, g.count, g.materialIndex);
  geometry.setDrawRange(job.drawRange.start, job.drawRange.count);
  const bvh = new MeshBVH(geometry, { indirect: true });
  const serialized = MeshBVH.serialize(bvh, { cloneBuffers: false });
  return { id: job.id, serialized };
}

export function replyTransfers(reply: NavigationIndexReply): Transferable[] {
  if (!("serialized" in reply)) return [];
  const s = reply.serialized;
  const list: Transferable[] = [...s.roots];
  if (s.index !== null) list.push(s.index.buffer as ArrayBuffer);
  if (s.indirectBuffer !== null) list.push(s.indirectBuffer.buffer as ArrayBuffer);
  return [...new Set(list)];
}

interface WorkerScope {
  onmessage: ((event: MessageEvent<NavigationIndexJob>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

const scope = globalThis as unknown as WorkerScope;
if (typeof (globalThis as { WorkerGlobalScope?: unknown }).WorkerGlobalScope !== "undefined") {
  scope.onmessage = (event) => {
    const job = event.data;
    let reply: NavigationIndexReply;
    try {
      reply = buildSerializedIndex(job);
    } catch (error) {
      reply = { id: job?.id ?? 0, error: error instanceof Error ? error.message : String(error) };
    }
    scope.postMessage(reply, replyTransfers(reply));
  };
}
