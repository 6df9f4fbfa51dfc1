// The recorders' one way of writing console/testdata: pretty JSON, with every "dataBase64"
// longer than `keepUpTo` characters cut to its first 64 (the tests read the records' shape,
// not the bytes).

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const out = join(dirname(fileURLToPath(import.meta.url)), "..", "testdata");

export function testdataWriter(keepUpTo = 64) {
  mkdirSync(out, { recursive: true });
  const trimmed = (value) =>
    JSON.parse(JSON.stringify(value), (key, v) => (key === "dataBase64" && typeof v === "string" && v.length > keepUpTo ? v.slice(0, 64) : v));
  return (name, value) => {
    writeFileSync(join(out, name), JSON.stringify(trimmed(value), null, 2) + "\n");
    console.log(`wrote testdata/${name}`);
  };
}
