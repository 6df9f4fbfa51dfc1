// The shape of a text table and the nesting of the base tables, apart from the registry so the
// language tables need not import the registry that imports them.

export interface TextTable {
  [name: string]: string | TextTable;
}

/** Base tables are written by group path ("settings.gateway": { heading: ... }); this nests them. */
export function nestGroups(groups: Record<string, Record<string, string>>): TextTable {
  const table: TextTable = {};
  for (const [path, names] of Object.entries(groups)) {
    for (const [name, text] of Object.entries(names)) setText(table, `${path}.${name}`, text);
  }
  return table;
}

export function isTable(value: unknown): value is TextTable {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function setText(table: TextTable, key: string, text: string): void {
  const parts = key.split(".");
  let node = table;
  for (const part of parts.slice(0, -1)) {
    const next = node[part];
    if (isTable(next)) {
      node = next;
    } else {
      const created: TextTable = {};
      node[part] = created;
      node = created;
    }
  }
  node[parts[parts.length - 1]] = text;
}
