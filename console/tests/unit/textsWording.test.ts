// The en-US wording operators and the manuals rely on, held as data: quotedTexts.en-US.json maps
// a key to the exact en-US text. The tables must say exactly that, and uk-UA must have its own
// text for every such key (a missing one would fall back to Chinese on a Ukrainian screen).
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";

const QUOTED = JSON.parse(readFileSync(resolve(__dirname, "quotedTexts.en-US.json"), "utf8")) as Record<string, string>;
const ENTRIES = Object.entries(QUOTED);

describe("quoted en-US wording", () => {
  it("holds a real table", () => {
    expect(ENTRIES.length).toBeGreaterThan(150);
  });

  it("en-US says every quoted text exactly", () => {
    const wrong = ENTRIES.filter(([key, text]) => textAt(TEXT_TABLES["en-US"], key) !== text).map(
      ([key, text]) => `${key}: ${JSON.stringify(textAt(TEXT_TABLES["en-US"], key))} should be ${JSON.stringify(text)}`,
    );
    expect(wrong).toEqual([]);
  });

  it("uk-UA and zh-CN have their own text for every quoted key", () => {
    const gaps: string[] = [];
    for (const [key] of ENTRIES) {
      for (const locale of ["zh-CN", "uk-UA"] as const) {
        const text = textAt(TEXT_TABLES[locale], key);
        if (!text || !text.trim()) gaps.push(`${locale} ${key}`);
      }
    }
    expect(gaps).toEqual([]);
  });

  // Stated in the opposite sense once; an operator reading it would stop a working session.
  it("the failed-clock hint says the link and control are unaffected", () => {
    expect(textAt(TEXT_TABLES["en-US"], "shell.connectionManager.clockInvalidHint")).toContain("Connection, telemetry, and control are unaffected.");
    expect(textAt(TEXT_TABLES["zh-CN"], "shell.connectionManager.clockInvalidHint")).toContain("不受影响");
    expect(textAt(TEXT_TABLES["uk-UA"], "shell.connectionManager.clockInvalidHint")).toContain("не зачеплені");
  });
});
