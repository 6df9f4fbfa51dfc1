// Localizations that arrive before the vehicle they belong to is in the snapshot, kept until
// the next intake can merge them. Bounded: the oldest inserted entry goes first.

import type { LocalizationView } from "./snapshotTypes";

export const LOCALIZATION_CACHE_LIMIT = 64;

// A localization revision is a decimal text that may exceed a double; compared as an integer.
export function revisionGreater(next: unknown, previous: unknown): boolean {
  const parse = (value: unknown): bigint | null => {
    const text = typeof value === "number" && Number.isInteger(value) ? String(value) : typeof value === "string" ? value.trim() : "";
    if (!/^-?\d+$/.test(text)) return null;
    return BigInt(text);
  };
  const a = parse(next);
  if (a === null) return false;
  const b = parse(previous);
  return b === null || a > b;
}

// The localization that stands after a merge: the new one only with a greater revision.
export function mergeLocalization(previous: LocalizationView | null | undefined, next: LocalizationView | null | undefined): LocalizationView | null | undefined {
  if (!next) return previous ?? next;
  if (!previous) return next;
  return revisionGreater(next.revision, previous.revision) ? next : previous;
}

export interface CachedLocalization {
  connectionId: string;
  sessionId: number;
  vehicleKey: string;
  localization: LocalizationView;
}

const keyOf = (connectionId: string, sessionId: number, vehicleKey: string) => JSON.stringify([connectionId, sessionId, vehicleKey]);

export class LocalizationCache {
  private readonly entries = new Map<string, CachedLocalization>();

  get size(): number {
    return this.entries.size;
  }

  put(connectionId: string, sessionId: number, vehicleKey: string, localization: LocalizationView): void {
    const key = keyOf(connectionId, sessionId, vehicleKey);
    const held = this.entries.get(key);
    if (held) {
      if (revisionGreater(localization.revision, held.localization.revision)) held.localization = localization;
      return;
    }
    if (this.entries.size >= LOCALIZATION_CACHE_LIMIT) {
      const oldest = this.entries.keys().next().value;
      if (oldest !== undefined) this.entries.delete(oldest);
    }
    this.entries.set(key, { connectionId, sessionId, vehicleKey, localization });
  }

  take(connectionId: string, sessionId: number, vehicleKey: string): LocalizationView | null {
    const key = keyOf(connectionId, sessionId, vehicleKey);
    const held = this.entries.get(key);
    if (!held) return null;
    this.entries.delete(key);
    return held.localization;
  }

  // Entries of a connection that now runs another session can never be merged.
  dropOtherSessions(sessions: Map<string, number>): void {
    for (const [key, entry] of this.entries) {
      const current = sessions.get(entry.connectionId);
      if (current !== undefined && current !== entry.sessionId) this.entries.delete(key);
    }
  }
}
