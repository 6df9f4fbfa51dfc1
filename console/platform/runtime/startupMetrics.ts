// Start-up timing: page-relative marks, each kept the first time its moment comes, published
// as a copy on the page for tests and field diagnosis, and one report for the desktop host.

export type StartupMarkName =
  | "entryEvaluatedMs"
  | "startupShellFrameMs"
  | "bridgeReadyMs"
  | "criticalBootstrapReadyMs"
  | "deferredServicesReadyMs"
  | "renderRequestedMs"
  | "firstFrameMs"
  | "sceneModuleReadyMs"
  | "webglContextCreatedMs"
  | "sceneInteractiveReadyMs"
  | "modeSelectionReadyMs";

export type StartupMetrics = Partial<Record<StartupMarkName | "maxMainThreadStallMs", number>>;

export interface StartupReport extends StartupMetrics {
  nativeReadyAtEpochMs: number;
  trace: never[];
  resourceTimings: never[];
  longTasks: never[];
}

declare global {
  interface Window {
    __VANTOR_STARTUP_METRICS__?: StartupMetrics;
  }
}

export interface StartupClock {
  now(): number;
  timeOrigin(): number;
}

const pageClock: StartupClock = {
  now: () => performance.now(),
  timeOrigin: () => performance.timeOrigin,
};

export const STALL_PROBE_INTERVAL_MS = 16;

export class StartupRecorder {
  private readonly marks: StartupMetrics = {};
  private probeTimer: ReturnType<typeof setInterval> | null = null;
  private lastTick = 0;
  private longestGap = 0;

  constructor(private readonly clock: StartupClock = pageClock) {}

  mark(name: StartupMarkName): void {
    if (this.marks[name] !== undefined) return;
    this.marks[name] = this.clock.now();
    this.publish();
  }

  has(name: StartupMarkName): boolean {
    return this.marks[name] !== undefined;
  }

  metrics(): StartupMetrics {
    return { ...this.marks };
  }

  // The longest gap between ticks of a 16 ms timer tells how long the page's one thread was
  // held by work nobody could see.
  startStallProbe(): void {
    if (this.probeTimer !== null) return;
    this.lastTick = this.clock.now();
    this.probeTimer = setInterval(() => this.tick(), STALL_PROBE_INTERVAL_MS);
  }

  tick(): void {
    const now = this.clock.now();
    this.longestGap = Math.max(this.longestGap, now - this.lastTick);
    this.lastTick = now;
  }

  stopStallProbe(): number {
    if (this.probeTimer !== null) {
      this.tick();
      clearInterval(this.probeTimer);
      this.probeTimer = null;
    }
    const stall = Math.max(0, this.longestGap - STALL_PROBE_INTERVAL_MS);
    this.marks.maxMainThreadStallMs = stall;
    this.publish();
    return stall;
  }

  report(): StartupReport {
    return {
      ...this.marks,
      nativeReadyAtEpochMs: this.clock.timeOrigin() + this.clock.now(),
      trace: [],
      resourceTimings: [],
      longTasks: [],
    };
  }

  private publish(): void {
    if (typeof window !== "undefined") window.__VANTOR_STARTUP_METRICS__ = { ...this.marks };
  }
}

// The page's one recorder, which the 3-D scene also marks through.
export const startupRecorder = new StartupRecorder();

export function markStartup(name: StartupMarkName): void {
  startupRecorder.mark(name);
}

// Resolves after the given number of display frames.
export function afterFrames(count: number): Promise<void> {
  return new Promise((resolve) => {
    const step = (left: number) => {
      if (left <= 0) resolve();
      else requestAnimationFrame(() => step(left - 1));
    };
    step(count);
  });
}

export function yieldOnce(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
