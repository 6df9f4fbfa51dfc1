// The hidden key sequence that reveals (or hides again) the demo display entry while the settings
// dialog is open. Only the SHA-256 of the six characters is kept in the build, so reading the
// bundle does not give the sequence away; a build may set its own with VITE_DEMO_UNLOCK_DIGEST.
import { useEffect, useRef, useState } from "react";
import { defaultDemoDisplay, type DemoDisplaySettings } from "../../../platform/runtime/shellSettings";
import { store } from "../../layout/useShell";
import { setDemoSwitch } from "./demoSwitch";

export const DEMO_UNLOCK_DIGEST: string =
  (import.meta.env.VITE_DEMO_UNLOCK_DIGEST as string | undefined)?.toLowerCase() ?? "f839701fa153ba45924dc3ae9bb0972bb126ad5387fc171bc09f985d257d66dc";

export const UNLOCK_SEQUENCE_LENGTH = 6;
export const UNLOCK_KEY_GAP_MS = 1500;
export const UNLOCKED_NOTE_MS = 2500;

export interface UnlockKeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  repeat: boolean;
  isComposing: boolean;
}

export type Digest = (text: string) => Promise<string>;

// Tracks the typed characters; `press` says whether the key is to be kept from other handlers.
export class DemoUnlockSequence {
  private chars: string[] = [];
  private lastAt = Number.NaN;
  private generation = 0;

  constructor(
    private readonly digest: Digest,
    private readonly expected: string,
    private readonly onMatch: () => void,
    private readonly now: () => number = () => Date.now(),
  ) {}

  reset(): void {
    this.chars = [];
    this.lastAt = Number.NaN;
    this.generation += 1;
  }

  press(event: UnlockKeyPress, pageFocused: boolean): boolean {
    if (!pageFocused || event.isComposing || event.ctrlKey || event.metaKey || event.altKey || event.repeat) {
      this.reset();
      return false;
    }
    if ([...event.key].length !== 1) {
      this.reset();
      return false;
    }
    const at = this.now();
    const gap = at - this.lastAt;
    if (!(gap >= 0 && gap <= UNLOCK_KEY_GAP_MS)) this.chars = [];
    this.lastAt = at;
    this.chars.push(event.key);
    if (this.chars.length > UNLOCK_SEQUENCE_LENGTH) this.chars.splice(0, this.chars.length - UNLOCK_SEQUENCE_LENGTH);
    if (this.chars.length === UNLOCK_SEQUENCE_LENGTH) {
      const generation = ++this.generation;
      const text = this.chars.join("");
      void this.digest(text).then(
        (hex) => {
          if (generation !== this.generation || hex !== this.expected) return;
          this.chars = [];
          this.lastAt = Number.NaN;
          this.onMatch();
        },
        () => undefined,
      );
    }
    return true;
  }
}

// WebCrypto only exists in secure contexts; a LAN browser on plain http gets the same digest
// from the small routine below.
export const sha256Hex: Digest = async (text) => {
  const bytes = new TextEncoder().encode(text);
  const subtle = globalThis.crypto?.subtle;
  if (subtle) {
    const hash = new Uint8Array(await subtle.digest("SHA-256", bytes));
    return [...hash].map((b) => b.toString(16).padStart(2, "0")).join("");
  }
  return sha256HexPlain(bytes);
};

const K = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

export function sha256HexPlain(data: Uint8Array): string {
  const padded = new Uint8Array(((data.length + 9 + 63) >> 6) << 6);
  padded.set(data);
  padded[data.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor(data.length / 0x20000000));
  view.setUint32(padded.length - 4, (data.length << 3) >>> 0);
  const h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
  const w = new Uint32Array(64);
  const rotr = (x: number, n: number) => (x >>> n) | (x << (32 - n));
  for (let offset = 0; offset < padded.length; offset += 64) {
    for (let i = 0; i < 16; i += 1) w[i] = view.getUint32(offset + i * 4);
    for (let i = 16; i < 64; i += 1) {
      const s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >>> 3);
      const s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >>> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    let [a, b, c, d, e, f, g, hh] = h;
    for (let i = 0; i < 64; i += 1) {
      const t1 = (hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i]) >>> 0;
      const t2 = ((rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) >>> 0;
      hh = g;
      g = f;
      f = e;
      e = (d + t1) >>> 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) >>> 0;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
  return [...h].map((x) => x.toString(16).padStart(8, "0")).join("");
}

// What a match does: a locked record is unlocked (and the note shown); an unlocked one is hidden
// again with its switch off.
export function toggleDemoUnlock(record: DemoDisplaySettings | null): boolean {
  if (record?.unlocked === true) {
    setDemoSwitch(false, record);
    store().setDemoDisplay({ ...record, unlocked: false });
    return false;
  }
  store().setDemoDisplay({ ...(record ?? defaultDemoDisplay()), unlocked: true });
  return true;
}

// Listens while mounted (the dialog is open); answers whether the "已解锁" note is showing.
export function useDemoUnlock(digest: Digest = sha256Hex, expected: string = DEMO_UNLOCK_DIGEST): boolean {
  const [noteShown, setNoteShown] = useState(false);
  const noteTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    const sequence = new DemoUnlockSequence(digest, expected, () => {
      if (!toggleDemoUnlock(store().demoDisplay)) return;
      setNoteShown(true);
      if (noteTimer.current) clearTimeout(noteTimer.current);
      noteTimer.current = setTimeout(() => setNoteShown(false), UNLOCKED_NOTE_MS);
    });
    const onKey = (event: KeyboardEvent) => {
      if (sequence.press(event, document.hasFocus())) event.stopImmediatePropagation();
    };
    const restart = () => sequence.reset();
    window.addEventListener("keydown", onKey, { capture: true });
    window.addEventListener("blur", restart);
    document.addEventListener("visibilitychange", restart);
    return () => {
      sequence.reset();
      window.removeEventListener("keydown", onKey, { capture: true });
      window.removeEventListener("blur", restart);
      document.removeEventListener("visibilitychange", restart);
      if (noteTimer.current) clearTimeout(noteTimer.current);
    };
  }, [digest, expected]);
  return noteShown;
}
