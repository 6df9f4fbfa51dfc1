// The ticks of the renewal clock. A dedicated worker's timers keep their period when the page
// is hidden, where the page's own are slowed to once a second or less.
const timers = new Map<number, ReturnType<typeof setInterval>>();

self.onmessage = (event: MessageEvent<{ id: number; periodMs?: number; once?: boolean }>) => {
  const { id, periodMs, once } = event.data;
  const running = timers.get(id);
  if (running !== undefined) {
    clearInterval(running);
    timers.delete(id);
  }
  if (periodMs === undefined) return;
  if (once) {
    timers.set(
      id,
      setTimeout(() => {
        timers.delete(id);
        postMessage(id);
      }, periodMs),
    );
  } else timers.set(id, setInterval(() => postMessage(id), periodMs));
};
