// What the page and the navigation index worker say to each other.
import type { SerializedBVH } from "three-mesh-bvh";

export interface NavigationIndexJob {
  id: number;
  positions: Float32Array;
  index: Uint16Array | Uint32Array | null;
  groups: { start: number; count: number; materialIndex?: number }[];
  drawRange: { start: number; count: number };
}

export type NavigationIndexReply = { id: number; serialized: SerializedBVH } | { id: number; error: string };
