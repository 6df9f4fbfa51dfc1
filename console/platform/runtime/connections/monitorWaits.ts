// Waiting for a connection to come up, time limits on back-end calls that may never answer,
// and the retirement rules that keep a disconnected endpoint hidden until it is dialled again.

import type { JsonObject, TessnetMonitorSnapshot } from "../../bridge/records";
import { objectList } from "./candidates";
import { t } from "../texts";

export interface WaitClock {
  sleep(ms: number): Promise<void>;
  schedule(ms: number, run: () => void): () => void;
}

export const pageWaitClock: WaitClock = {
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  schedule: (ms, run) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
};

export const DISCONNECT_LIMIT_MS = 2000;
// The manager's own failures, in the operator's language at the time they happen.
const ERR = "shell.connectionManager.errors";
export const disconnectTimedOutText = (): string => t(`${ERR}.disconnectTimedOut`);
export const detachTimedOutText = (): string => t(`${ERR}.detachTimedOut`);
export const vehicleNotFoundText = (key: string): string => t(`${ERR}.vehicleNotFound`, { key });

// A wait that ran out; told apart from a back end's error by its kind, not its words.
export class TimedOut extends Error {}
export const isTimeout = (error: unknown): boolean => error instanceof TimedOut || (error instanceof Error ? error.message : String(error)).includes("timed out");
export const RETIRED_TEXT = "TessNet connection retired";

export function withTimeout<T>(work: Promise<T>, ms: number, text: string, clock: WaitClock = pageWaitClock): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const cancel = clock.schedule(ms, () => reject(new TimedOut(text)));
    work.then(
      (value) => {
        cancel();
        resolve(value);
      },
      (error: unknown) => {
        cancel();
        reject(error);
      },
    );
  });
}

export type EvidenceClass = "active" | "interrupted" | "terminal" | "transitional";

export function connectionClass(connection: JsonObject | undefined): EvidenceClass {
  const state = typeof connection?.state === "string" ? connection.state : "";
  if (state === "ACTIVE") return "active";
  if (state === "INTERRUPTED") return "interrupted";
  if (state === "DISCONNECTED" || state === "LOST" || state === "INVALID") return "terminal";
  return "transitional";
}

export interface Address {
  ip: string;
  port: number;
}

export function addressText(a: Address): string {
  return `${a.ip}:${a.port}`;
}

export function connectionAt(snapshot: TessnetMonitorSnapshot, address: Address): JsonObject | undefined {
  return objectList(snapshot.connections).find((c) => c.remoteIp === address.ip && Number(c.remoteTcpPort) === address.port);
}

export function textOf(value: unknown): string | null {
  return typeof value === "string" && value.length > 0 ? value : null;
}

export interface WaitOptions {
  looks: number;
  intervalMs: number;
  requireDirectory: boolean;
  isRetired(connection: JsonObject | undefined): boolean;
  fetch(): Promise<TessnetMonitorSnapshot>;
  clock?: WaitClock;
}

// How long a connect waits: for the session to be active, or also for its directory read.
export const ACTIVATION_WAIT = { looks: 25, intervalMs: 120, requireDirectory: false } as const;
export const DIRECTORY_WAIT = { looks: 210, intervalMs: 120, requireDirectory: true } as const;

// Looks at the connection at an address until it is up (and, when asked, its directory read);
// the first look is the snapshot in hand, every later one a fresh snapshot.
export async function waitForConnection(first: TessnetMonitorSnapshot, address: Address, options: WaitOptions): Promise<TessnetMonitorSnapshot> {
  const clock = options.clock ?? pageWaitClock;
  let snapshot = first;
  const where = addressText(address);
  for (let look = 0; look < options.looks; look += 1) {
    if (look > 0) {
      await clock.sleep(options.intervalMs);
      snapshot = await options.fetch();
    }
    const connection = connectionAt(snapshot, address);
    if (options.isRetired(connection)) throw new Error(RETIRED_TEXT);
    const kind = connectionClass(connection);
    if (kind === "active" && (!options.requireDirectory || connection?.directoryRefreshPending !== true)) return snapshot;
    if (kind === "terminal" && connection) {
      const fallback = t(`${ERR}.${options.requireDirectory ? "endpointFailed" : "activationFailed"}`, { address: where });
      throw new Error(textOf(connection.lastError) ?? textOf(snapshot.lastError) ?? fallback);
    }
  }
  const connection = connectionAt(snapshot, address);
  if (options.requireDirectory) {
    throw new Error(textOf(connection?.lastError) ?? textOf(snapshot.lastError) ?? t(`${ERR}.directoryTimedOut`, { address: where }));
  }
  throw new Error(textOf(snapshot.lastError) ?? t(`${ERR}.notActive`, { address: where }));
}

// Before dialling: every retired id that names this connection, endpoint or address goes.
export function clearRetirement(retired: Set<string>, connectionId: string | null, endpointUid: string | null, address: Address | null): Set<string> {
  const next = new Set<string>();
  for (const id of retired) {
    const drop =
      (connectionId !== null && id === connectionId) ||
      (endpointUid !== null && endpointUid !== "" && (id === endpointUid || id.startsWith(`${endpointUid}@`))) ||
      (address !== null && id.endsWith(`@${address.ip}:${address.port}`));
    if (!drop) next.add(id);
  }
  return next.size === retired.size ? retired : next;
}

// The monitor's words for a discovered endpoint that went stale before it was reached.
const STALE_TARGET_TEXT = "目标设备离线，请等待重新发现";

// Failures that mean the target has gone away.
export function isTargetMissing(text: string): boolean {
  const lower = text.toLowerCase();
  if (/wire v2.*(error code|错误码).*10/.test(lower)) return true;
  return lower.includes("not found") || text.includes("未找到目标设备或会话") || text.includes(STALE_TARGET_TEXT);
}

// The connect run's own failures, in the operator's language at the time they happen.
const RUN = "shell.entry.connection.managedEntities";
// A failure the connect run itself states (its text is already the operator's), as against a
// back end's error text.
export class RunFailure extends Error {}

export const targetOfflineText = (): string => t(`${RUN}.targetOffline`);
export const connectCancelledText = (): string => t(`${RUN}.cancelled`);
export function connectInterrupted(state: string | null): string {
  return t(`${RUN}.interrupted`, { state: state || "DISCONNECTED" });
}
export const candidateGoneText = (): string => t(`${RUN}.candidateGone`);
export const directoryMissingText = (): string => t(`${RUN}.directoryMissing`);
export const attachUnconfirmedText = (key: string): string => t(`${RUN}.attachUnconfirmed`, { key });

// Ends a connect run early: cancelled by the operator or the view, or its session went away.
export class ConnectRunStopped extends Error {}

// Watches the connections a connect run relies on: once seen "ACTIVE", a connection that
// leaves that state (or disappears) or comes back under another session stops the run.
export class ConnectRunGuard {
  private readonly seen = new Map<string, unknown>();

  constructor(private readonly signal: AbortSignal | undefined) {}

  check(snapshot: TessnetMonitorSnapshot | null, watched: Address[]): void {
    if (this.signal?.aborted) throw new ConnectRunStopped(connectCancelledText());
    const connections = objectList(snapshot?.connections);
    for (const [id, session] of this.seen) {
      const now = connections.find((c) => c.connectionId === id);
      if (!now || now.state !== "ACTIVE" || now.sessionId !== session) {
        throw new ConnectRunStopped(connectInterrupted(typeof now?.state === "string" ? now.state : null));
      }
    }
    for (const address of watched) {
      const connection = snapshot ? connectionAt(snapshot, address) : undefined;
      if (connection?.state === "ACTIVE" && typeof connection.connectionId === "string") this.seen.set(connection.connectionId, connection.sessionId);
    }
  }
}
