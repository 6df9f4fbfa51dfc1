// Navigation index of vehicle meshes: one job at a time in one shared worker, queued in idle
// time; "unavailable" is final for a geometry and sends picking to coarser levels or the ground.
import type { BufferGeometry } from "three";
import { BufferAttribute } from "three";
import { MeshBVH } from "three-mesh-bvh";
import type { NavigationIndexJob, NavigationIndexReply } from "./navigationIndexMessages";

export const NAVIGATION_INDEX_UNAVAILABLE = "Navigation index unavailable; retaining a ready LOD or ground anchor";
const COPY_STEP_VERTICES = 16_000;

type IndexState = { kind: "ready"; bvh: MeshBVH } | { kind: "in-progress" } | { kind: "unavailable"; reason: string };

export interface NavigationWorkerLike {
  onmessage: ((event: MessageEvent<NavigationIndexReply>) => void) | null;
  onerror: ((event: ErrorEvent | Event) => void) | null;
  postMessage(message: NavigationIndexJob, transfer: Transferable[]): void;
  terminate(): void;
}

export type NavigationWorkerFactory = () => NavigationWorkerLike;

const defaultFactory: NavigationWorkerFactory = () =>
  new Worker(new URL("./navigationIndexWorker.ts", import.meta.url), { type: "module", name: "navigation-index" }) as unknown as NavigationWorkerLike;

interface Job {
  id: number;
  geometry: BufferGeometry;
}

const yieldToPage = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

export class NavigationIndexer {
  private readonly states = new WeakMap<BufferGeometry, IndexState>();
  private readonly queue: Job[] = [];
  private nextId = 1;
  private running: Job | null = null;
  private worker: NavigationWorkerLike | null = null;
  private idleScheduled = false;
  private readonly waiters = new Set<() => void>();

  constructor(
    private factory: NavigationWorkerFactory | null = typeof Worker === "undefined" ? null : defaultFactory,
    private readonly log: (message: string, detail: unknown) => void = (m, d) => console.warn(m, d),
  ) {}

  setWorkerFactory(factory: NavigationWorkerFactory | null): void {
    this.factory = factory;
  }

  lookup(geometry: BufferGeometry): MeshBVH | null {
    const state = this.states.get(geometry);
    return state?.kind === "ready" ? state.bvh : null;
  }

  status(geometry: BufferGeometry): "ready" | "in-progress" | "unavailable" | "none" {
    return this.states.get(geometry)?.kind ?? "none";
  }

  schedule(geometry: BufferGeometry): void {
    if (this.states.has(geometry)) return;
    if (geometry.boundingSphere === null) geometry.computeBoundingSphere();
    this.states.set(geometry, { kind: "in-progress" });
    this.queue.push({ id: this.nextId++, geometry });
    this.scheduleProcessing();
  }

  // Resolves when no job is queued or running (tests and benchmarks wait on it).
  whenIdle(): Promise<void> {
    if (this.running === null && this.queue.length === 0) return Promise.resolve();
    return new Promise((resolve) => this.waiters.add(resolve));
  }

  private scheduleProcessing(): void {
    if (this.idleScheduled || this.running !== null) return;
    this.idleScheduled = true;
    const run = () => {
      this.idleScheduled = false;
      void this.runNext();
    };
    if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 1000 });
    else setTimeout(run, 0);
  }

  private markUnavailable(geometry: BufferGeometry, reason: string): void {
    this.states.set(geometry, { kind: "unavailable", reason });
  }

  private finish(): void {
    this.running = null;
    if (this.queue.length > 0) this.scheduleProcessing();
    else {
      for (const w of this.waiters) w();
      this.waiters.clear();
    }
  }

  private async runNext(): Promise<void> {
    if (this.running !== null) return;
    const job = this.queue.shift();
    if (job === undefined) {
      this.finish();
      return;
    }
    this.running = job;
    if (this.factory === null) {
      this.markUnavailable(job.geometry, "Web Workers unavailable");
      this.finish();
      return;
    }
    let message: NavigationIndexJob;
    try {
      message = await this.copyGeometry(job);
    } catch (error) {
      this.fail(job, error, false);
      return;
    }
    if (this.worker === null) {
      try {
        this.worker = this.factory();
      } catch (error) {
        this.fail(job, error, false);
        return;
      }
      this.worker.onmessage = (event) => this.onReply(event.data);
      this.worker.onerror = (event) => {
        const current = this.running;
        const detail = (event as ErrorEvent).message ?? "worker error";
        this.worker?.terminate();
        this.worker = null;
        if (current !== null) this.fail(current, new Error(detail || "worker error"), false);
      };
    }
    const transfer: Transferable[] = [message.positions.buffer as ArrayBuffer];
    if (message.index !== null) transfer.push(message.index.buffer as ArrayBuffer);
    this.worker.postMessage(message, transfer);
  }

  private fail(job: Job, error: unknown, _terminate: boolean): void {
    this.markUnavailable(job.geometry, error instanceof Error ? error.message : String(error));
    this.log(NAVIGATION_INDEX_UNAVAILABLE, { job: job.id, error });
    this.finish();
  }

  private onReply(reply: NavigationIndexReply): void {
    const job = this.running;
    // An answer that is not for the current job belongs to a job already given up on.
    if (job === null || reply === null || typeof reply !== "object" || reply.id !== job.id) return;
    if (!("serialized" in reply) || reply.serialized === undefined || reply.serialized === null) {
      this.fail(job, new Error("error" in reply ? reply.error : "no result"), false);
      return;
    }
    try {
      const geometry = job.geometry;
      // A geometry without an index is searched through a view of its own positions only.
      const target = geometry.index === null ? positionsOnlyView(geometry) : geometry;
      // Built indirect: the index the worker saw is ours, so it is never written back.
      const bvh = MeshBVH.deserialize(reply.serialized, target, { setIndex: false });
      this.states.set(geometry, { kind: "ready", bvh });
    } catch (error) {
      this.fail(job, error, false);
      return;
    }
    this.finish();
  }

  private async copyGeometry(job: Job): Promise<NavigationIndexJob> {
    const g = job.geometry;
    const source = g.getAttribute("position");
    if (source === undefined) throw new Error("geometry has no positions");
    const count = source.count;
    const positions = new Float32Array(count * 3);
    for (let start = 0; start < count; start += COPY_STEP_VERTICES) {
      const end = Math.min(count, start + COPY_STEP_VERTICES);
      for (let i = start; i < end; i++) {
        positions[i * 3] = source.getX(i);
        positions[i * 3 + 1] = source.getY(i);
        positions[i * 3 + 2] = source.getZ(i);
      }
      if (end < count) await yieldToPage();
    }
    let index: Uint16Array | Uint32Array | null = null;
    if (g.index !== null) {
      index = count > 65_535 ? new Uint32Array(g.index.count) : new Uint16Array(g.index.count);
      for (let i = 0; i < g.index.count; i++) index[i] = g.index.getX(i);
    }
    return {
      id: job.id,
      positions,
      index,
      groups: g.groups.map((x) => ({ start: x.start, count: x.count, materialIndex: x.materialIndex })),
      drawRange: { start: g.drawRange.start, count: Number.isFinite(g.drawRange.count) ? g.drawRange.count : Infinity },
    };
  }
}

function positionsOnlyView(geometry: BufferGeometry): BufferGeometry {
  const view = new (geometry.constructor as typeof import("three").BufferGeometry)();
  view.setAttribute("position", geometry.getAttribute("position") as BufferAttribute);
  view.groups = geometry.groups;
  view.drawRange = geometry.drawRange;
  view.boundingBox = geometry.boundingBox;
  view.boundingSphere = geometry.boundingSphere;
  return view;
}

export const navigationIndexer = new NavigationIndexer();

export function scheduleNavigationIndex(geometry: BufferGeometry): void {
  navigationIndexer.schedule(geometry);
}

export function lookupNavigationIndex(geometry: BufferGeometry): MeshBVH | null {
  return navigationIndexer.lookup(geometry);
}
