// Session-log records to the desktop host: operator actions and a heartbeat. In a browser every
// call does nothing; a failed record is never reported.

import { getDesktopBridge, type DesktopBridge } from "../bridge/desktopBridge";
import { callHostCommand } from "../bridge/hostIpcBridge";
import type { JsonObject } from "../bridge/records";

export const HEARTBEAT_INTERVAL_MS = 2000;
export const HEARTBEAT_MIN_GAP_MS = 800;
// How many send times of recent beats are kept, for diagnosis in the field and for tests.
export const RECENT_BEATS_KEPT = 16;

declare global {
  interface Window {
    __VANTOR_SESSION_LOG__?: { recentBeats(): number[] };
  }
}

export interface SessionLogHost {
  isNative(): boolean;
  invoke(command: string, args: JsonObject): Promise<unknown>;
}

export interface SessionLogClock {
  now(): number;
  every(ms: number, tick: () => void): () => void;
}

const pageClock: SessionLogClock = {
  now: () => Date.now(),
  every: (ms, tick) => {
    const timer = setInterval(tick, ms);
    return () => clearInterval(timer);
  },
};

export function hostOf(bridge: DesktopBridge): SessionLogHost {
  return { isNative: () => bridge.isNative(), invoke: callHostCommand };
}

function isNative(host: SessionLogHost): boolean {
  try {
    return host.isNative();
  } catch {
    return false;
  }
}

// Any failure, the native check's included, is swallowed: recording never disturbs the
// operator's action.
function send(host: SessionLogHost, event: string, fields: JsonObject): void {
  try {
    if (!isNative(host)) return;
    host.invoke("record_session_event", { event, fields }).catch(() => {});
  } catch {
    // a record that cannot be sent is dropped
  }
}

// One session event over the given bridge, for the store and the command bay.
export function recordSessionEvent(bridge: DesktopBridge, event: string, fields: JsonObject): void {
  send(hostOf(bridge), event, fields);
}

export class SessionLog {
  private stopTimer: (() => void) | null = null;
  private lastBeatAt: number | null = null;
  private beats: number[] = [];

  constructor(
    private readonly host: () => SessionLogHost,
    private readonly clock: SessionLogClock = pageClock,
  ) {}

  recordSessionEvent(event: string, fields: JsonObject): void {
    send(this.host(), event, fields);
  }

  recordOperatorAction(name: string, fields: JsonObject = {}): void {
    this.recordSessionEvent("operator.action", { name, ...fields });
  }

  // One beat at once and then one every 2000 ms; a beat that would come within 800 ms of the
  // previous one is skipped, so a restart never doubles the rate.
  startSessionHeartbeat(summary: () => JsonObject): () => void {
    this.stopSessionHeartbeat();
    const beat = () => {
      const now = this.clock.now();
      if (this.lastBeatAt !== null && now - this.lastBeatAt < HEARTBEAT_MIN_GAP_MS) return;
      this.lastBeatAt = now;
      if (isNative(this.host())) this.beats = [...this.beats, now].slice(-RECENT_BEATS_KEPT);
      this.recordSessionEvent("session.heartbeat", summary());
    };
    beat();
    this.stopTimer = this.clock.every(HEARTBEAT_INTERVAL_MS, beat);
    return () => this.stopSessionHeartbeat();
  }

  // The page times of the last beats sent to the host, oldest first.
  recentBeats(): number[] {
    return [...this.beats];
  }

  stopSessionHeartbeat(): void {
    this.stopTimer?.();
    this.stopTimer = null;
  }
}

// The page's session log, over the current bridge.
export const sessionLog = new SessionLog(() => hostOf(getDesktopBridge()));
if (typeof window !== "undefined") window.__VANTOR_SESSION_LOG__ = { recentBeats: () => sessionLog.recentBeats() };
