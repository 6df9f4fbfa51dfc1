// Bytes per second over the last second of byte counts, for the progress bars.

export class TransferRate {
  private samples: { atMs: number; bytes: number }[] = [];

  note(bytes: number, atMs: number): void {
    const last = this.samples[this.samples.length - 1];
    if (last && last.bytes === bytes) return;
    this.samples.push({ atMs, bytes });
    this.samples = this.samples.filter((s) => atMs - s.atMs <= 1000);
  }

  // Null when the counts are less than 250 ms apart, or none arrived for 1000 ms.
  bytesPerSecond(nowMs: number): number | null {
    const newest = this.samples[this.samples.length - 1];
    if (!newest || nowMs - newest.atMs > 1000) return null;
    const window = this.samples.filter((s) => newest.atMs - s.atMs <= 1000);
    const oldest = window[0];
    const span = newest.atMs - oldest.atMs;
    if (span < 250) return null;
    return ((newest.bytes - oldest.bytes) * 1000) / span;
  }
}

export function rateText(bytesPerSecond: number): string {
  const mib = 1_048_576;
  return bytesPerSecond < mib ? `${(bytesPerSecond / 1024).toFixed(1)} KB/s` : `${(bytesPerSecond / mib).toFixed(1)} MB/s`;
}

// The bar's fraction: the transfer when its total is known, else drawn points over the count.
export function progressFraction(downloaded: number, total: number, drawnPoints: number, expectedPoints: number): number {
  if (total > 0) return Math.min(1, downloaded / total);
  if (expectedPoints > 0) return Math.min(1, drawnPoints / expectedPoints);
  return 0;
}
