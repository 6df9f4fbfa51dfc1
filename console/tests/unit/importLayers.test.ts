// Imports run down: the bridges, the store, the visual decoders and the rules without pages
// never reach into the view tree (`components/`). Only the page entries, which mount views,
// sit above both.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const root = join(__dirname, "..", "..");
const ENTRIES = new Set(["platform/runtime/main.tsx", "platform/runtime/bleMain.tsx", "platform/runtime/consoleStart.ts"]);

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

describe("import layers", () => {
  it("nothing under platform/ but the page entries imports from components/", () => {
    const upward = sources(join(root, "platform"))
      .map((path) => relative(root, path))
      .filter((path) => !ENTRIES.has(path))
      .flatMap((path) =>
        [...readFileSync(join(root, path), "utf8").matchAll(/(?:from|import)\s*\(?\s*"([^"]+)"/g)]
          .map((match) => match[1])
          .filter((target) => target.startsWith(".") && relative(root, join(root, path, "..", target)).startsWith("components/"))
          .map((target) => `${path} imports ${target}`),
      );
    expect(upward).toEqual([]);
  });
});
