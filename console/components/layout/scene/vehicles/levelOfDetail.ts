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

// How many vehicles of one view may draw the full level at once: a fleet parked or flying
// close together would otherwise draw the heavy model a hundred times over.
export const FULL_DETAIL_BUDGET = 4;
// A vehicle that holds the full level keeps it until another is this much larger on screen,
// so that two of like size do not trade it frame after frame.
export const FULL_DETAIL_KEEP = 1.25;

export interface DetailOffer {
  id: string;
  sizePx: number;
  // The vehicle the operator works with: it has the full level first.
  focused: boolean;
}

// Which vehicles may draw the full level: the focused one, then the largest on screen (the
// nearest), those that hold it now counted larger by FULL_DETAIL_KEEP; ties go by id.
export function pickFullDetail(offers: readonly DetailOffer[], holding: ReadonlySet<string>, budget: number = FULL_DETAIL_BUDGET): Set<string> {
  const weight = (o: DetailOffer) => (holding.has(o.id) ? o.sizePx * FULL_DETAIL_KEEP : o.sizePx);
  const ranked = [...offers].sort((a, b) => Number(b.focused) - Number(a.focused) || weight(b) - weight(a) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return new Set(ranked.slice(0, Math.max(0, budget)).map((o) => o.id));
}

// The level drawn when the budget allows the full level or not.
export function budgetedLevel(desired: DetailLevel, fullAllowed: boolean): DetailLevel {
  return desired === 0 && !fullAllowed ? 1 : desired;
}

// The fleet's offers of one frame decide the next frame's grants (each vehicle measures itself
// in its own frame callback, so the whole fleet is known only once the frame is through). A
// place the grants leave free goes at once to the first vehicle that asks: a lone vehicle, or
// one that just came into view, need not wait for a next frame (a still scene draws none).
export class DetailBudget {
  private offers: DetailOffer[] = [];
  private granted: ReadonlySet<string> = new Set();
  private drawn = new Set<string>();
  // Vehicles of this frame given a free place.
  private extra = 0;
  private frame: unknown = undefined;

  constructor(private readonly budget: number = FULL_DETAIL_BUDGET) {}

  offer(frame: unknown, offer: DetailOffer): boolean {
    if (frame !== this.frame) {
      this.granted = pickFullDetail(this.offers, this.drawn, this.budget);
      this.offers = [];
      this.drawn = new Set();
      this.extra = 0;
      this.frame = frame;
    }
    this.offers.push(offer);
    let full = this.granted.has(offer.id);
    if (!full && this.granted.size + this.extra < this.budget) {
      this.extra += 1;
      full = true;
    }
    if (full) this.drawn.add(offer.id);
    return full;
  }
}
