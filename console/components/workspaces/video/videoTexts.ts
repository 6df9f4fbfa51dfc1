// Looks up the tile's texts by dotted key until the console's text registry takes over:
// the chosen language, else zh-CN, else the key itself; "{{name}}" marks are filled in.

import tables from "../../../platform/runtime/texts/screens/video";
import type { TextParams, Translate } from "./liveErrorText";

type Table = { [name: string]: string | Table };

function lookup(table: Table | undefined, key: string): string | undefined {
  let node: string | Table | undefined = table;
  for (const part of key.split(".")) {
    if (node === undefined || typeof node === "string") return undefined;
    node = node[part];
  }
  return typeof node === "string" ? node : undefined;
}

function fill(text: string, params?: TextParams): string {
  if (!params) return text;
  return text.replace(/\{\{(\w+)\}\}/g, (mark, name: string) => (name in params ? String(params[name]) : mark));
}

export function videoTranslator(locale: string): Translate {
  const all = tables as Record<string, Table>;
  return (key, params) => fill(lookup(all[locale], key) ?? lookup(all["zh-CN"], key) ?? key, params);
}
