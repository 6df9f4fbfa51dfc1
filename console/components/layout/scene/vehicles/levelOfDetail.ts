// Level-of-detail rules of the small UAV, kept free of the renderer so they read as a table.
export type DetailLevel = 0 | 1 | 2;

export interface ProjectionInput {
  orthographic: boolean;
  radius: number;
  // The projection matrix's second diagonal element.
  m: number;
  canvasHeightPx: number;
  // Distance of the sphere centre in front of the camera (perspective only).
  depth: number;
}

export function projectedSizePx(p: ProjectionInput): number {
  const scale = p.radius * Math.abs(p.m) * p.canvasHeightPx;
  if (p.orthographic) return scale;
  if (!(p.depth > 0)) return 0;
  if (p.depth <= p.radius) return Number.POSITIVE_INFINITY;
  return scale / p.depth;
}

export function desiredLevel(sizePx: number, previous: DetailLevel | null): DetailLevel {
  if (previous === null) {
    if (sizePx > 500) return 0;
    if (sizePx >= 120) return 1;
    return 2;
  }
  if (previous === 0 && sizePx >= 425) return 0;
  if (previous === 2 && sizePx <= 138) return 2;
  if (sizePx > 575) return 0;
  if (sizePx < 102) return 2;
  return 1;
}

// The desired level if loaded, else the next coarser loaded one, else the next finer one.
export function shownLevel(desired: DetailLevel, loaded: ReadonlySet<DetailLevel>): DetailLevel | null {
  for (let level = desired; level <= 2; level++) if (loaded.has(level as DetailLevel)) return level as DetailLevel;
  for (let level = desired - 1; level >= 0; level--) if (loaded.has(level as DetailLevel)) return level as DetailLevel;
  return null;
}

// The level whose bounds are measured: the coarsest loaded one.
export function measuredLevel(loaded: ReadonlySet<DetailLevel>): DetailLevel | null {
  if (loaded.has(2)) return 2;
  if (loaded.has(1)) return 1;
  if (loaded.has(0)) return 0;
  return null;
}

export const LOD_NODE_PREFIX = "vantor-quad-s-lod-";
