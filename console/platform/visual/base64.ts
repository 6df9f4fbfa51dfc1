// Standard base64 to bytes in one pass: the platform's decoder where the browser has it,
// else one `atob` and one copy into a typed array.

type FromBase64 = (text: string) => Uint8Array;

const platformFromBase64: FromBase64 | null = (() => {
  const candidate = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;
  return typeof candidate === "function" ? candidate.bind(Uint8Array) : null;
})();

export function decodeBase64(text: string): Uint8Array {
  if (platformFromBase64) return platformFromBase64(text);
  return decodeBase64WithAtob(text);
}

export function decodeBase64WithAtob(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

type ToBase64 = (this: Uint8Array) => string;
const platformToBase64: ToBase64 | null = (() => {
  const candidate = (Uint8Array.prototype as unknown as { toBase64?: ToBase64 }).toBase64;
  return typeof candidate === "function" ? candidate : null;
})();

// Bytes to standard base64: the platform's encoder where the browser has it, else `btoa` over
// slices small enough for `String.fromCharCode`'s argument list.
export function encodeBase64(bytes: Uint8Array): string {
  if (platformToBase64) return platformToBase64.call(bytes);
  const parts: string[] = [];
  for (let at = 0; at < bytes.length; at += 0x8000) {
    parts.push(String.fromCharCode(...bytes.subarray(at, at + 0x8000)));
  }
  return btoa(parts.join(""));
}
