// JSON from the back end with its whole numbers kept exact. `JSON.parse` rounds an integer past
// 2^53 (an int64 configuration value, a nanosecond stamp) to the nearest double; here such a
// number becomes a raw JSON number with its own digits where the engine has `JSON.rawJSON` (it
// is written back unchanged by `JSON.stringify`), else the text of its digits.

type RawJson = (text: string) => unknown;
const engineRawJson: RawJson | null = (() => {
  const candidate = (JSON as unknown as { rawJSON?: RawJson }).rawJSON;
  return typeof candidate === "function" ? candidate.bind(JSON) : null;
})();

// A raw JSON number as `JSON.rawJSON` makes it (a frozen object without prototype).
export function rawJsonText(value: unknown): string | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const text = (value as { rawJSON?: unknown }).rawJSON;
  return typeof text === "string" ? text : null;
}

// No integer of 16 or more digits: nothing can be past 2^53 and the engine's parser serves.
const LONG_DIGITS = /\d{16}/;
// The mark carries a random part of this page's own, so no text a peer sends can pass for one.
const MARK = `\u0000int64-${Math.random().toString(36).slice(2)}${Date.now().toString(36)}:`;

function unsafeInteger(token: string): boolean {
  return /^-?\d+$/.test(token) && !Number.isSafeInteger(Number(token));
}

// Every unsafe integer outside a string is written as a marked string, which the reviver turns
// back; strings are skipped whole, escapes included.
function markUnsafeIntegers(text: string): string {
  let out = "";
  let from = 0;
  let i = 0;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      i++;
      while (i < text.length && text.charCodeAt(i) !== 0x22) i += text.charCodeAt(i) === 0x5c ? 2 : 1;
      i++;
      continue;
    }
    if (c === 0x2d || (c >= 0x30 && c <= 0x39)) {
      let end = i + 1;
      while (end < text.length && /[0-9eE.+-]/.test(text[end])) end++;
      const token = text.slice(i, end);
      if (unsafeInteger(token)) {
        out += text.slice(from, i) + JSON.stringify(MARK + token);
        from = end;
      }
      i = end;
      continue;
    }
    i++;
  }
  return from === 0 ? text : out + text.slice(from);
}

export function parseExactJson(text: string, rawJson: RawJson | null = engineRawJson): unknown {
  if (!LONG_DIGITS.test(text)) return JSON.parse(text);
  const marked = markUnsafeIntegers(text);
  if (marked === text) return JSON.parse(text);
  return JSON.parse(marked, (_key, value: unknown) => {
    if (typeof value !== "string" || !value.startsWith(MARK)) return value;
    const digits = value.slice(MARK.length);
    return rawJson ? rawJson(digits) : digits;
  });
}
