// The window host's cursor move; a page in a browser (the gateway bridge) has none.
export type CursorMover = (x: number, y: number) => Promise<void>;

export function hostCursorMover(): CursorMover | null {
  const host = typeof window !== "undefined" ? window.vantorHost : undefined;
  if (host === undefined || host === null || typeof host.moveCursor !== "function") return null;
  return (x, y) => host.moveCursor(x, y);
}
