// What the desktop window's injected script puts on the page.
interface VantorHostEvent {
  event: string;
  payload: unknown;
}
interface VantorHost {
  // With `{ text: true }` a success resolves with the answer's JSON text, unparsed.
  invoke(name: string, args?: Record<string, unknown>, options?: { text?: boolean }): Promise<unknown>;
  listen(event: string, callback: (e: VantorHostEvent) => void): () => void;
  // Moves the system cursor to a point of the window's page, in CSS pixels from its top left.
  moveCursor(x: number, y: number): Promise<void>;
  isNative: true;
}
interface Window {
  vantorHost?: VantorHost;
}
interface ImportMetaEnv {
  readonly VITE_GCS_SCENARIO?: string;
}
interface ImportMetaEnv {
  readonly VITE_TESSNET_SHARED_SECRET?: string;
}
interface ImportMetaEnv {
  // "1" in builds for the browser, window and bench programs: the page then keeps its bridge on `window`.
  readonly VITE_CONSOLE_TEST_HOOKS?: string;
}
