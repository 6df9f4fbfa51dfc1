// The two range fields of the point-cloud density: the pair in order, widened by one million
// each way when equal, and the target moved to the nearest of five stops across the range.

import type { PointCloudRenderBudget } from "./types";

export function densityStops(lo: number, hi: number): number[] {
  return [0, 1, 2, 3, 4].map((i) => Math.round((lo + ((hi - lo) * i) / 4) * 1_000_000));
}

export function pointCloudRange(a: number, b: number, targetPoints: number): Pick<PointCloudRenderBudget, "rangeMinMillions" | "rangeMaxMillions" | "targetPoints"> {
  const clamp = (v: number) => Math.min(50, Math.max(1, Math.round(Number.isFinite(v) ? v : 1)));
  let lo = Math.min(clamp(a), clamp(b));
  let hi = Math.max(clamp(a), clamp(b));
  if (lo === hi) {
    lo = Math.max(1, lo - 1);
    hi = Math.min(50, hi + 1);
  }
  let nearest = 0;
  const stops = densityStops(lo, hi);
  // The lower stop wins a tie: only a strictly nearer one replaces it.
  for (let i = 1; i < stops.length; i += 1) if (Math.abs(stops[i] - targetPoints) < Math.abs(stops[nearest] - targetPoints)) nearest = i;
  return { rangeMinMillions: lo, rangeMaxMillions: hi, targetPoints: stops[nearest] };
}
