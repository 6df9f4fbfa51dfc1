// Operator texts leave the logic modules as references into the text tables (a dotted key
// with its values) or as the back end's own words, passed on unchanged; screens translate them.

export type TextParams = Record<string, string | number | TextRef>;
export type PlainParams = Record<string, string | number>;
export type TextRef = { key: string; params?: TextParams } | { raw: string } | { lines: TextRef[] } | { join: TextRef[] };

export function textKey(key: string, params?: TextParams): TextRef {
  return params ? { key, params } : { key };
}

export function rawText(raw: string): TextRef {
  return { raw };
}

export type Translate = (key: string, params?: PlainParams) => string;

export function renderText(ref: TextRef | null | undefined, translate: Translate): string {
  if (!ref) return "";
  if ("raw" in ref) return ref.raw;
  if ("join" in ref) return ref.join.map((part) => renderText(part, translate)).join("");
  if ("lines" in ref) return ref.lines.map((line) => renderText(line, translate)).join("\n");
  if (!ref.params) return translate(ref.key);
  const plain: PlainParams = {};
  for (const [name, value] of Object.entries(ref.params)) {
    plain[name] = typeof value === "object" ? renderText(value, translate) : value;
  }
  return translate(ref.key, plain);
}

export function sameText(a: TextRef | null | undefined, b: TextRef | null | undefined): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

export function textLines(...lines: TextRef[]): TextRef {
  return { lines };
}

export function textJoin(...join: TextRef[]): TextRef {
  return { join };
}
