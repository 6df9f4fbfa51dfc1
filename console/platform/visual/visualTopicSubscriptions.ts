// The visual topics the scene draws, subscribed at the host with rate and size budgets.
// Requests of one connection run one after another; a generation per connection makes the
// results of a superseded acquisition harmless; failures retry with back-off; a silent
// stream or a changed topic catalog is subscribed afresh.

export interface VisualSubscription {
  connectionId: string;
  sessionId: string | number | null;
  streamUid: string;
  topicName: string;
  maxRateHz: number;
  maxPayloadBytes: number;
}

export interface VisualObservation {
  streamUid: string;
  catalogRevision: string | number | null;
  newestSample: { receivedAtMs: number; sequence: number } | null;
}

export interface SubscriptionHost {
  requestTessnetTopicSubscription(request: {
    connectionId: string;
    topicName: string;
    maxRateHz: number;
    maxPayloadBytes: number;
    subscribe: boolean;
  }): Promise<unknown>;
  // True while another consumer of this console still wants the topic kept subscribed; the
  // endpoint holds one subscription per topic, so an unsubscribe then would end theirs.
  keptElsewhere?(connectionId: string, topicName: string): boolean;
}

export interface SubscriptionClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const VISUAL_MAX_RATE_HZ = 10;
export const VISUAL_MAX_PAYLOAD_BYTES = 8_388_608;
export const SILENT_STREAM_MS = 3000;
const RETRY_MS = [500, 1000, 2000, 4000];

interface Entry {
  key: string;
  subscription: VisualSubscription;
  consumers: Set<string>;
  generation: number;
  retryTimer: unknown;
  attempts: number;
  confirmed: boolean;
  confirmedAtMs: number | null;
  subscribeSent: boolean;
  // A subscribe went out that no unsubscribe has undone yet.
  held: boolean;
  aborted: boolean;
  pending: Promise<void> | null;
  catalogRevision: string | number | null | undefined;
  newestReceivedAtMs: number | null;
  newestSequence: number | null;
  recoveryStartedAtMs: number | null;
  recoveryRequested: boolean;
  forceRecoveryAfterPending: boolean;
}

export function subscriptionKey(s: Pick<VisualSubscription, "connectionId" | "sessionId" | "streamUid" | "topicName">): string {
  return [s.connectionId, String(s.sessionId ?? ""), s.streamUid, s.topicName].join("\u0000");
}

const systemClock: SubscriptionClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class VisualTopicSubscriptions {
  private readonly entries = new Map<string, Entry>();
  private readonly generations = new Map<string, number>();
  private readonly chains = new Map<string, Promise<unknown>>();

  constructor(
    private readonly host: SubscriptionHost,
    private readonly clock: SubscriptionClock = systemClock,
  ) {}

  acquire(consumerId: string, subscriptions: VisualSubscription[]): () => void {
    const generationOf = new Map<string, number>();
    for (const s of subscriptions) {
      if (generationOf.has(s.connectionId)) continue;
      const next = (this.generations.get(s.connectionId) ?? 0) + 1;
      this.generations.set(s.connectionId, next);
      generationOf.set(s.connectionId, next);
    }
    const keys: string[] = [];
    for (const s of subscriptions) {
      const key = subscriptionKey(s);
      keys.push(key);
      let entry = this.entries.get(key);
      if (!entry) {
        entry = {
          key,
          subscription: s,
          consumers: new Set(),
          generation: 0,
          retryTimer: null,
          attempts: 0,
          confirmed: false,
          confirmedAtMs: null,
          subscribeSent: false,
          held: false,
          aborted: false,
          pending: null,
          catalogRevision: undefined,
          newestReceivedAtMs: null,
          newestSequence: null,
          recoveryStartedAtMs: null,
          recoveryRequested: false,
          forceRecoveryAfterPending: false,
        };
        this.entries.set(key, entry);
      }
      entry.subscription = { ...s };
      entry.generation = generationOf.get(s.connectionId) as number;
      entry.aborted = false;
      entry.consumers.add(consumerId);
      this.attempt(entry);
    }
    let released = false;
    return () => {
      if (released) return;
      released = true;
      for (const key of keys) this.releaseOne(key, consumerId);
    };
  }

  observe(consumerId: string, subscriptions: VisualSubscription[], observations: VisualObservation[], nowMs: number): void {
    const byStream = new Map(observations.map((o) => [o.streamUid, o]));
    for (const s of subscriptions) {
      const entry = this.entries.get(subscriptionKey(s));
      const seen = byStream.get(s.streamUid);
      if (!entry || !seen || !entry.consumers.has(consumerId)) continue;
      const newest = seen.newestSample;
      if (
        newest &&
        (entry.newestReceivedAtMs === null ||
          newest.receivedAtMs > entry.newestReceivedAtMs ||
          newest.sequence > (entry.newestSequence ?? -Infinity))
      ) {
        entry.newestReceivedAtMs = newest.receivedAtMs;
        entry.newestSequence = newest.sequence;
      }
      if (entry.catalogRevision !== undefined && seen.catalogRevision !== entry.catalogRevision) {
        entry.catalogRevision = seen.catalogRevision;
        if (entry.pending) entry.forceRecoveryAfterPending = true;
        else this.recover(entry, true);
        continue;
      }
      entry.catalogRevision = seen.catalogRevision;
      if (entry.confirmed) {
        const heard = Math.max(entry.newestReceivedAtMs ?? -Infinity, entry.confirmedAtMs ?? -Infinity);
        if (nowMs - heard >= SILENT_STREAM_MS) this.recover(entry, false);
      }
    }
  }

  // The subscriptions that currently hold an entry, for diagnosis and tests.
  entryState(s: VisualSubscription): { confirmed: boolean; attempts: number; consumers: number } | null {
    const entry = this.entries.get(subscriptionKey(s));
    return entry ? { confirmed: entry.confirmed, attempts: entry.attempts, consumers: entry.consumers.size } : null;
  }

  // Resolves once every request queued so far has been answered.
  async drained(): Promise<void> {
    for (;;) {
      const before = [...this.chains.values()];
      await Promise.allSettled(before);
      await new Promise((resolve) => setTimeout(resolve, 0));
      const after = [...this.chains.values()];
      if (after.length === before.length && after.every((c, i) => c === before[i])) return;
    }
  }

  private stale(entry: Entry): boolean {
    return entry.aborted || entry.generation !== this.generations.get(entry.subscription.connectionId);
  }

  private enqueue<T>(connectionId: string, run: () => Promise<T>): Promise<T> {
    const previous = this.chains.get(connectionId) ?? Promise.resolve();
    const next = previous.catch(() => undefined).then(run);
    this.chains.set(connectionId, next.catch(() => undefined));
    return next;
  }

  private request(entry: Entry, subscribe: boolean): Promise<unknown> {
    const s = entry.subscription;
    return this.host.requestTessnetTopicSubscription({
      connectionId: s.connectionId,
      topicName: s.topicName,
      maxRateHz: s.maxRateHz,
      maxPayloadBytes: s.maxPayloadBytes,
      subscribe,
    });
  }

  private attempt(entry: Entry): Promise<void> | undefined {
    if (entry.confirmed || this.stale(entry) || entry.consumers.size === 0) return undefined;
    if (entry.pending) return entry.pending;
    entry.attempts += 1;
    const pending = this.enqueue(entry.subscription.connectionId, async () => {
      // Released or superseded while queued: nothing was sent, nothing to undo.
      if (this.stale(entry) || entry.consumers.size === 0) return;
      entry.subscribeSent = true;
      entry.held = true;
      await this.request(entry, true);
      // A release meanwhile has queued the one unsubscribe already.
      if (entry.aborted) return;
      if (this.stale(entry) || entry.consumers.size === 0) {
        await this.unsubscribe(entry);
        return;
      }
      entry.confirmed = true;
      entry.confirmedAtMs = this.clock.now();
      entry.recoveryStartedAtMs = null;
      entry.recoveryRequested = false;
    })
      .catch(() => {
        if (this.stale(entry) || entry.consumers.size === 0) return;
        const delay = RETRY_MS[Math.min(entry.attempts, RETRY_MS.length) - 1];
        this.clearRetry(entry);
        entry.retryTimer = this.clock.setTimeout(() => {
          entry.retryTimer = null;
          this.attempt(entry);
        }, delay);
      })
      .finally(() => {
        if (entry.pending === pending) entry.pending = null;
        if (entry.recoveryRequested || entry.forceRecoveryAfterPending) {
          const force = entry.forceRecoveryAfterPending;
          entry.recoveryRequested = false;
          entry.forceRecoveryAfterPending = false;
          entry.confirmed = false;
          this.clearRetry(entry);
          this.recover(entry, force);
        }
      });
    entry.pending = pending;
    return pending;
  }

  private recover(entry: Entry, force: boolean): void {
    if (this.stale(entry) || entry.consumers.size === 0) return;
    if (entry.pending) {
      entry.recoveryRequested = true;
      return;
    }
    if (!force && entry.recoveryStartedAtMs !== null) return;
    this.clearRetry(entry);
    entry.confirmed = false;
    entry.attempts = 0;
    entry.recoveryStartedAtMs = this.clock.now();
    this.attempt(entry);
  }

  // Sent at most once per subscribe, and never while another consumer keeps the topic.
  private unsubscribe(entry: Entry): Promise<unknown> {
    if (!entry.held) return Promise.resolve();
    entry.held = false;
    const s = entry.subscription;
    if (this.host.keptElsewhere?.(s.connectionId, s.topicName)) return Promise.resolve();
    return this.request(entry, false);
  }

  private clearRetry(entry: Entry): void {
    if (entry.retryTimer !== null) this.clock.clearTimeout(entry.retryTimer);
    entry.retryTimer = null;
  }

  private releaseOne(key: string, consumerId: string): void {
    const entry = this.entries.get(key);
    if (!entry) return;
    entry.consumers.delete(consumerId);
    if (entry.consumers.size > 0) return;
    this.clearRetry(entry);
    entry.aborted = true;
    this.entries.delete(key);
    if (entry.held) this.enqueue(entry.subscription.connectionId, () => this.unsubscribe(entry)).catch(() => undefined);
  }
}

// The class of a catalog topic for the scene, or null when it is not visual.
export type VisualTopicClass = "visual.map" | "visual.scan" | "visual.marker" | "diagnostic";

const ROLE_CLASSES: Record<string, VisualTopicClass> = {
  "scene.planner.occupancy_inflate": "visual.map",
  "scene.point_cloud.world": "visual.map",
  "scene.point_cloud.live": "visual.scan",
  "scene.point_cloud.sensor": "visual.scan",
  "scene.planner.scan_hard": "visual.scan",
  "scene.markers": "visual.marker",
};

export function classifyVisualTopic(topic: { streamClass?: string | null; visualRole?: string | null; visualKind?: string | null }): VisualTopicClass | null {
  const declared = (topic.streamClass ?? "").trim();
  if (declared === "visual.map" || declared === "visual.scan" || declared === "visual.marker" || declared === "diagnostic") return declared;
  const byRole = ROLE_CLASSES[topic.visualRole ?? ""];
  if (byRole) return byRole;
  return topic.visualKind ? "diagnostic" : null;
}

// The classes the scene's layers switch on.
export function wantedVisualClass(cls: VisualTopicClass | null, layers: { markers: boolean; livePointCloud: boolean }): boolean {
  if (cls === "visual.marker") return layers.markers;
  if (cls === "visual.map" || cls === "visual.scan") return layers.livePointCloud;
  return false;
}
