// Reads this area's texts by dotted key with "{{name}}" values, zh-CN first and as fallback.
// It stands in for the shared text registry until the bay is wired to it, and stays useful to
// the tests, which read the English table.

import commandBay from "../texts/screens/commandBay";
import tessnet from "../texts/screens/tessnet";
import type { PlainParams, TextRef, Translate } from "./textRef";
import { renderText } from "./textRef";

type Tree = { [name: string]: Tree | string };
export type Locale = "zh-CN" | "en-US" | "uk-UA";

function merge(into: Tree, from: Tree): Tree {
  for (const [name, value] of Object.entries(from)) {
    const held = into[name];
    into[name] = typeof value === "object" && typeof held === "object" ? merge({ ...held }, value) : value;
  }
  return into;
}

const tables: Record<Locale, Tree> = {
  "zh-CN": merge(merge({}, commandBay["zh-CN"] as unknown as Tree), tessnet["zh-CN"] as unknown as Tree),
  "en-US": merge(merge({}, commandBay["en-US"] as unknown as Tree), tessnet["en-US"] as unknown as Tree),
  "uk-UA": merge(merge({}, commandBay["uk-UA"] as unknown as Tree), tessnet["uk-UA"] as unknown as Tree),
};

function lookup(table: Tree, key: string): string | null {
  let node: Tree | string | undefined = table;
  for (const part of key.split(".")) {
    if (typeof node !== "object") return null;
    node = node[part];
  }
  return typeof node === "string" ? node : null;
}

export function translator(locale: Locale): Translate {
  return (key: string, params?: PlainParams) => {
    const text = lookup(tables[locale], key) ?? lookup(tables["zh-CN"], key) ?? key;
    return params ? text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole)) : text;
  };
}

export function textIn(locale: Locale, ref: TextRef | null | undefined): string {
  return renderText(ref, translator(locale));
}

export function keysOf(locale: Locale): string[] {
  const out: string[] = [];
  const walk = (node: Tree, prefix: string) => {
    for (const [name, value] of Object.entries(node)) {
      if (typeof value === "string") out.push(prefix + name);
      else walk(value, `${prefix}${name}.`);
    }
  };
  walk(tables[locale], "");
  return out.sort();
}
