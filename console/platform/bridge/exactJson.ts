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
  return !Number.isSafeInteger(Number(token));
}

const isDigit = (c: number) => c >= 0x30 && c <= 0x39;

// Index just past the string whose opening quote is at `open`: each quote found is closing
// unless an odd run of backslashes stands before it.
function skipString(text: string, open: number): number {
  let from = open + 1;
  for (;;) {
    const quote = text.indexOf('"', from);
    if (quote < 0) return text.length;
    let back = quote - 1;
    while (back >= from && text.charCodeAt(back) === 0x5c) back--;
    from = quote + 1;
    if ((quote - 1 - back) % 2 === 0) return from;
  }
}

// Every unsafe integer outside a string is written as a marked string, which `restoreMarks`
// turns back. Character codes only and no regular expression per character: each telemetry
// event passes here (its nanosecond stamps are past 2^53).
function markUnsafeIntegers(text: string): string {
  const parts: string[] = [];
  let from = 0;
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      i = skipString(text, i);
      continue;
    }
    if (c === 0x2d || isDigit(c)) {
      let end = i + 1;
      let integer = true;
      while (end < n) {
        const d = text.charCodeAt(end);
        if (isDigit(d)) end++;
        else if (d === 0x2e || d === 0x65 || d === 0x45 || d === 0x2b || d === 0x2d) {
          integer = false;
          end++;
        } else break;
      }
      // Fewer than 16 digits is always safe.
      if (integer && end - i - (c === 0x2d ? 1 : 0) >= 16) {
        const token = text.slice(i, end);
        if (unsafeInteger(token)) {
          parts.push(text.slice(from, i), JSON.stringify(MARK + token));
          from = end;
        }
      }
      i = end;
      continue;
    }
    i++;
  }
  if (from === 0) return text;
  parts.push(text.slice(from));
  return parts.join("");
}

// One walk over the parsed value instead of a reviver (the engine calls a reviver for every
// member, several times the parse itself): each marked string becomes its digits again, and
// where it stood is listed, for `reviveExact`.
export type ExactPath = (string | number)[];
export interface ExactParts {
  // The value with every unsafe integer as the text of its digits.
  value: unknown;
  // Where those integers are, each with its digits.
  exact: [ExactPath, string][];
}

function unmark(value: unknown, path: ExactPath, exact: [ExactPath, string][]): unknown {
  if (typeof value === "string") {
    if (!value.startsWith(MARK)) return value;
    const digits = value.slice(MARK.length);
    exact.push([[...path], digits]);
    return digits;
  }
  if (typeof value !== "object" || value === null) return value;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) {
      const item = value[i];
      if (typeof item !== "object" && typeof item !== "string") continue;
      path.push(i);
      value[i] = unmark(item, path, exact);
      path.pop();
    }
    return value;
  }
  const record = value as Record<string, unknown>;
  for (const key of Object.keys(record)) {
    const item = record[key];
    if (typeof item !== "object" && typeof item !== "string") continue;
    path.push(key);
    const next = unmark(item, path, exact);
    path.pop();
    if (next !== item) setOwn(record, key, next);
  }
  return record;
}

// By definition, so that a "__proto__" member stays an own member.
function setOwn(record: Record<string, unknown>, key: string, value: unknown): void {
  Object.defineProperty(record, key, { value, writable: true, enumerable: true, configurable: true });
}

// The parse without the engine's raw numbers: its result can cross to another thread (a raw
// number cannot be cloned), and `reviveExact` there makes the same value `parseExactJson` makes.
export function parseExactJsonParts(text: string): ExactParts {
  if (!LONG_DIGITS.test(text)) return { value: JSON.parse(text), exact: [] };
  const marked = markUnsafeIntegers(text);
  if (marked === text) return { value: JSON.parse(text), exact: [] };
  const exact: [ExactPath, string][] = [];
  const value = unmark(JSON.parse(marked), [], exact);
  return { value, exact };
}

// Only the listed places are visited: a cloned value is not walked again.
export function reviveExact(value: unknown, exact: readonly [ExactPath, string][], rawJson: RawJson | null = engineRawJson): unknown {
  if (!rawJson || exact.length === 0) return value;
  let root = value;
  for (const [path, digits] of exact) {
    if (path.length === 0) {
      root = rawJson(digits);
      continue;
    }
    let parent: unknown = root;
    for (let i = 0; i < path.length - 1 && parent !== null && typeof parent === "object"; i++) {
      parent = (parent as Record<string | number, unknown>)[path[i]];
    }
    if (parent === null || typeof parent !== "object") continue;
    const last = path[path.length - 1];
    if (Array.isArray(parent)) parent[last as number] = rawJson(digits);
    else setOwn(parent as Record<string, unknown>, String(last), rawJson(digits));
  }
  return root;
}

export function parseExactJson(text: string, rawJson: RawJson | null = engineRawJson): unknown {
  const parts = parseExactJsonParts(text);
  return reviveExact(parts.value, parts.exact, rawJson);
}
