// The three text tables: each language's base table, with every file of `screens/` merged over
// it at once. A screen file exports `{ "zh-CN": {...}, "en-US": {...}, "uk-UA": {...} }`, nested
// by key path; files merge in name order, a later text replacing an earlier one.

import { SUPPORTED_LOCALES, type ConsoleLocale } from "./languages";
import zhCN from "./zh-CN";
import enUS from "./en-US";
import ukUA from "./uk-UA";
import { isTable, type TextTable } from "./textTable";

export { nestGroups, type TextTable } from "./textTable";

export type ScreenTexts = Partial<Record<ConsoleLocale, TextTable>>;

/**
 * Merges `overlay` into a copy of `base`. Only texts and nested tables are taken from the
 * overlay; anything else (a number, a list, null) is skipped and named in `rejected`, so one
 * malformed screen file cannot break the tables of the others.
 */
export function mergeTables(base: TextTable, overlay: unknown, rejected: string[] = [], prefix = ""): TextTable {
  const out: TextTable = { ...base };
  if (!isTable(overlay)) {
    rejected.push(prefix || "(root)");
    return out;
  }
  for (const [name, value] of Object.entries(overlay)) {
    const path = prefix ? `${prefix}.${name}` : name;
    if (typeof value === "string") {
      out[name] = value;
    } else if (isTable(value)) {
      const current = out[name];
      out[name] = mergeTables(isTable(current) ? current : {}, value, rejected, path);
    } else {
      rejected.push(path);
    }
  }
  return out;
}

const BASE_TABLES: Record<ConsoleLocale, TextTable> = {
  "zh-CN": zhCN,
  "en-US": enUS,
  "uk-UA": ukUA,
};

/** Builds the three tables from the base tables and a set of screen modules (path → default export). */
export function buildTables(
  screens: Record<string, unknown>,
  base: Record<ConsoleLocale, TextTable> = BASE_TABLES,
): { tables: Record<ConsoleLocale, TextTable>; rejected: string[] } {
  const rejected: string[] = [];
  const tables = { ...base };
  for (const file of Object.keys(screens).sort()) {
    const screen = screens[file];
    if (!isTable(screen)) {
      rejected.push(file);
      continue;
    }
    for (const locale of SUPPORTED_LOCALES) {
      const overlay = screen[locale];
      if (overlay === undefined) continue;
      const bad: string[] = [];
      tables[locale] = mergeTables(tables[locale], overlay, bad);
      for (const path of bad) rejected.push(`${file} ${locale} ${path}`);
    }
    for (const name of Object.keys(screen)) {
      if (!(SUPPORTED_LOCALES as readonly string[]).includes(name)) rejected.push(`${file} ${name}`);
    }
  }
  return { tables, rejected };
}

const SCREEN_MODULES = import.meta.glob("./screens/*.ts", { eager: true, import: "default" }) as Record<string, unknown>;

const built = buildTables(SCREEN_MODULES);
if (built.rejected.length > 0) console.error("Console text entries ignored", built.rejected);

export const TEXT_TABLES: Readonly<Record<ConsoleLocale, TextTable>> = built.tables;

/** The text at a dotted key path, or undefined when the path does not end at a text. */
export function textAt(table: TextTable, key: string): string | undefined {
  let node: string | TextTable | undefined = table;
  for (const part of key.split(".")) {
    if (!isTable(node) || !Object.prototype.hasOwnProperty.call(node, part)) return undefined;
    node = node[part];
  }
  return typeof node === "string" ? node : undefined;
}

/** Every key path of a table that ends at a text. */
export function tableKeys(table: TextTable, prefix = ""): string[] {
  const keys: string[] = [];
  for (const [name, value] of Object.entries(table)) {
    const path = prefix ? `${prefix}.${name}` : name;
    if (typeof value === "string") keys.push(path);
    else keys.push(...tableKeys(value, path));
  }
  return keys;
}
