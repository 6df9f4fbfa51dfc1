// The page's state that outlives a render: the selected stream, the requests in flight and
// the rates, all kept per scope (connection, session, selected vehicle) and started over when
// the scope changes; and the snapshot loop that runs while the page is shown.

import type { DataMonitorOps } from "../../../platform/runtime/store/dataMonitorOps";
import { topicHolds as consoleTopicHolds, type TopicHolds } from "../../../platform/runtime/topicHolds";
import { limitsFor, newestSamples, type MonitorScope, type TopicRecord } from "./dataMonitorModel";
import { StreamRates } from "./streamRates";

export const FAST_REFRESH_MS = 400;
export const SLOW_REFRESH_MS = 1000;

// The page's name in the console's topic holds: the streams the operator inspected stay
// subscribed, whatever else in the console lets go of them, until the operator stops them.
export const DATA_MONITOR_HOLDER = "data-monitor";

export class DataMonitorSession {
  private scopeKey: string | null = null;
  private connectionId: string | null = null;
  private selectedTopic: string | null = null;
  private readonly pendingTopics = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private version = 0;
  readonly rates = new StreamRates();

  constructor(
    private readonly ops: Pick<DataMonitorOps, "requestTessnetTopicSubscription">,
    private readonly holds: TopicHolds = consoleTopicHolds,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  getVersion = (): number => this.version;
  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  get selected(): string | null {
    return this.selectedTopic;
  }
  isPending(topicName: string): boolean {
    return this.pendingTopics.has(topicName);
  }

  // Returns true when the scope changed and everything started over.
  setScope(scope: MonitorScope, nowMs: number): boolean {
    const moved = scope.key !== this.scopeKey;
    if (moved) {
      this.scopeKey = scope.key;
      this.connectionId = scope.connectionId;
      this.selectedTopic = null;
      this.pendingTopics.clear();
      this.rates.reset();
    }
    this.rates.observe(newestSamples(scope), nowMs);
    if (moved) this.changed();
    return moved;
  }

  select(topicName: string | null): void {
    if (this.selectedTopic === topicName) return;
    this.selectedTopic = topicName;
    this.changed();
  }

  private async request(topic: TopicRecord, subscribe: boolean): Promise<void> {
    const key = this.scopeKey;
    const connectionId = this.connectionId;
    this.pendingTopics.add(topic.name);
    this.changed();
    // Held before the subscribe goes out and let go before the unsubscribe, so no other
    // consumer's unsubscribe can slip in between.
    if (connectionId) {
      if (subscribe) this.holds.hold(DATA_MONITOR_HOLDER, connectionId, topic.name);
      else this.holds.drop(DATA_MONITOR_HOLDER, connectionId, topic.name);
    }
    try {
      await this.ops.requestTessnetTopicSubscription({
        ...(connectionId ? { connectionId } : {}),
        topicName: topic.name,
        subscribe,
        ...limitsFor(topic),
      });
    } catch (error) {
      if (subscribe && connectionId) this.holds.drop(DATA_MONITOR_HOLDER, connectionId, topic.name);
      throw error;
    } finally {
      // A request of an earlier scope leaves the current one alone.
      if (key === this.scopeKey) {
        this.pendingTopics.delete(topic.name);
        this.changed();
      }
    }
  }

  // Selects the stream and subscribes unless it already is.
  async inspect(topic: TopicRecord, alreadySubscribed: boolean): Promise<void> {
    this.select(topic.name);
    // A stream already subscribed by another consumer is the operator's now too.
    if (alreadySubscribed && this.connectionId) this.holds.hold(DATA_MONITOR_HOLDER, this.connectionId, topic.name);
    if (alreadySubscribed || this.pendingTopics.has(topic.name)) return;
    await this.request(topic, true);
  }

  async stop(topic: TopicRecord): Promise<void> {
    if (this.pendingTopics.has(topic.name)) return;
    await this.request(topic, false);
  }

  // Every subscribed stream at once; one failure does not keep the others.
  async stopAll(topics: readonly TopicRecord[]): Promise<void> {
    await Promise.allSettled(topics.filter((t) => !this.pendingTopics.has(t.name)).map((t) => this.request(t, false)));
  }
}

export interface PollClock {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const pageClock: PollClock = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// One refresh at a time; the next starts a fixed time after the last one finished, sooner
// while any stream is subscribed.
export class SnapshotPoller {
  private running = false;
  private timer: unknown = null;
  private generation = 0;

  constructor(
    private readonly refresh: () => Promise<unknown>,
    private readonly anySubscribed: () => boolean,
    private readonly clock: PollClock = pageClock,
  ) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    void this.tick(++this.generation);
  }

  stop(): void {
    this.running = false;
    this.generation += 1;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private async tick(generation: number): Promise<void> {
    this.timer = null;
    try {
      await this.refresh();
    } catch {
      // the store keeps the error; the loop goes on
    }
    if (!this.running || generation !== this.generation) return;
    this.timer = this.clock.setTimeout(() => void this.tick(generation), this.anySubscribed() ? FAST_REFRESH_MS : SLOW_REFRESH_MS);
  }
}
