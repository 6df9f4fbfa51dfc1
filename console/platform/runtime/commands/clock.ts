// The time source of every timed rule in the command modules, so tests drive them with a fake
// clock instead of waiting.

export type CancelTimer = () => void;

export interface Clock {
  now(): number;
  setTimeout(run: () => void, delayMs: number): CancelTimer;
  setInterval(run: () => void, periodMs: number): CancelTimer;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, delayMs) => {
    const handle = globalThis.setTimeout(run, delayMs);
    return () => globalThis.clearTimeout(handle);
  },
  setInterval: (run, periodMs) => {
    const handle = globalThis.setInterval(run, periodMs);
    return () => globalThis.clearInterval(handle);
  },
};
