// The wording operators and the manuals rely on, held as data: quotedTexts.en-US.json maps a key
// to its exact en-US text, quotedTexts.zh-CN.json a key to its exact zh-CN text (texts the
// console writes in Chinese by rule, such as the monitor's words for library result codes). The
// tables must say exactly that, and every other language must have its own text for such a key
// (a missing one would fall back to Chinese on a Ukrainian screen) in its own script.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { TEXT_TABLES, textAt } from "../../platform/runtime/texts/registry";
import { SUPPORTED_LOCALES, type ConsoleLocale } from "../../platform/runtime/texts/languages";

const quoted = (locale: ConsoleLocale) =>
  Object.entries(JSON.parse(readFileSync(resolve(__dirname, `quotedTexts.${locale}.json`), "utf8")) as Record<string, string>);
const TABLES: [ConsoleLocale, [string, string][]][] = [
  ["en-US", quoted("en-US")],
  ["zh-CN", quoted("zh-CN")],
];
const HAN = /\p{Script=Han}/u;

describe.each(TABLES)("quoted %s wording", (locale, entries) => {
  it("holds a real table", () => {
    expect(entries.length).toBeGreaterThan(40);
  });

  it("the table says every quoted text exactly", () => {
    const wrong = entries
      .filter(([key, text]) => textAt(TEXT_TABLES[locale], key) !== text)
      .map(([key, text]) => `${key}: ${JSON.stringify(textAt(TEXT_TABLES[locale], key))} should be ${JSON.stringify(text)}`);
    expect(wrong).toEqual([]);
  });

  it("the other languages have their own text for every quoted key, English and Ukrainian without Chinese", () => {
    const gaps: string[] = [];
    for (const [key] of entries) {
      for (const other of SUPPORTED_LOCALES.filter((l) => l !== locale)) {
        const text = textAt(TEXT_TABLES[other], key);
        if (!text || !text.trim()) gaps.push(`${other} ${key}: no text`);
        else if (other !== "zh-CN" && HAN.test(text)) gaps.push(`${other} ${key}: ${JSON.stringify(text)}`);
      }
    }
    expect(gaps).toEqual([]);
  });
});

// Stated in the opposite sense once; an operator reading it would stop a working session.
it("the failed-clock hint says the link and control are unaffected", () => {
  expect(textAt(TEXT_TABLES["en-US"], "shell.connectionManager.clockInvalidHint")).toContain("Connection, telemetry, and control are unaffected.");
  expect(textAt(TEXT_TABLES["zh-CN"], "shell.connectionManager.clockInvalidHint")).toContain("不受影响");
  expect(textAt(TEXT_TABLES["uk-UA"], "shell.connectionManager.clockInvalidHint")).toContain("не зачеплені");
});
