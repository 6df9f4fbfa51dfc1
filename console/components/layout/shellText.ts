// The start-up screen's lookup: it draws before the text catalogue's chunk loads, so it reads
// its own small table (the same keys and texts the catalogue merges in), Chinese as fallback.
import shellTexts from "../../platform/runtime/texts/screens/shell";

export type Locale = "zh-CN" | "en-US" | "uk-UA";
export const DEFAULT_LOCALE: Locale = "zh-CN";
type Tree = { [key: string]: string | Tree };
type Table = Record<Locale, Tree>;

const tables: Table[] = [shellTexts as unknown as Table];
let locale: Locale = DEFAULT_LOCALE;

export function setTextLocale(next: string): void {
  locale = next === "en-US" || next === "uk-UA" ? next : DEFAULT_LOCALE;
}

export function textLocale(): Locale {
  return locale;
}

function find(tree: Tree | undefined, path: string[]): string | undefined {
  let node: string | Tree | undefined = tree;
  for (const part of path) {
    if (node === undefined || typeof node === "string") return undefined;
    node = node[part];
  }
  return typeof node === "string" ? node : undefined;
}

export function lookup(key: string, in_locale: Locale): string | undefined {
  const path = key.split(".");
  for (const table of tables) {
    const hit = find(table[in_locale], path);
    if (hit !== undefined) return hit;
  }
  return undefined;
}

export function t(key: string, values?: Record<string, string | number>): string {
  const text = lookup(key, locale) ?? lookup(key, DEFAULT_LOCALE) ?? key;
  if (!values) return text;
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
