// Until the console's text registry lands here: this area's keys from its own table, with
// "{{name}}" interpolation and zh-CN as default and fallback.

import tables from "../../../platform/runtime/texts/screens/pointcloud";

type Table = { [key: string]: string | Table };
let language: keyof typeof tables = "zh-CN";

export function setPointCloudLanguage(next: string): void {
  if (next in tables) language = next as keyof typeof tables;
}

function lookup(table: Table, key: string): string | null {
  let node: string | Table | undefined = table;
  for (const part of key.split(".")) {
    if (typeof node !== "object" || node === null) return null;
    node = node[part];
  }
  return typeof node === "string" ? node : null;
}

export function t(key: string, values: Record<string, string | number> = {}): string {
  const text = lookup(tables[language] as Table, key) ?? lookup(tables["zh-CN"] as Table, key) ?? key;
  return text.replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(values[name] ?? ""));
}
