// Per-stream bandwidth and message rate from successive newest samples, and the page's totals
// over the streams heard from lately. The caller gives the time: the page's clock in use,
// a chosen one in tests.

export const TOTALS_WINDOW_MS = 2000;

export interface SampleMark {
  streamUid: string;
  receiveCount: number;
  receivedAtMs: number;
  dataSize: number;
}

interface StreamRate {
  mark: SampleMark;
  bytesPerSecond: number;
  messagesPerSecond: number;
  observedAtMs: number;
}

export class StreamRates {
  private readonly streams = new Map<string, StreamRate>();

  observe(samples: ReadonlyMap<string, SampleMark>, nowMs: number): void {
    for (const [topic, mark] of samples) {
      const before = this.streams.get(topic);
      if (!before) {
        this.streams.set(topic, { mark, bytesPerSecond: 0, messagesPerSecond: 0, observedAtMs: nowMs });
        continue;
      }
      if (before.mark.receiveCount === mark.receiveCount && before.mark.receivedAtMs === mark.receivedAtMs) continue;
      const counted = mark.receiveCount - before.mark.receiveCount;
      const elapsed = mark.receivedAtMs - before.mark.receivedAtMs;
      const usable = counted > 0 && elapsed > 0 && mark.streamUid === before.mark.streamUid;
      this.streams.set(topic, {
        mark,
        bytesPerSecond: usable ? (counted * mark.dataSize * 1000) / elapsed : 0,
        messagesPerSecond: usable ? (counted * 1000) / elapsed : 0,
        observedAtMs: nowMs,
      });
    }
  }

  totals(nowMs: number): { bytesPerSecond: number; messagesPerSecond: number } {
    let bytesPerSecond = 0;
    let messagesPerSecond = 0;
    for (const rate of this.streams.values()) {
      if (nowMs - rate.observedAtMs > TOTALS_WINDOW_MS) continue;
      bytesPerSecond += rate.bytesPerSecond;
      messagesPerSecond += rate.messagesPerSecond;
    }
    return { bytesPerSecond, messagesPerSecond };
  }

  reset(): void {
    this.streams.clear();
  }
}
