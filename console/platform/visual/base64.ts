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
