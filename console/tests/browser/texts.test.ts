// Languages and fonts in Chromium on the real gateway: the stored language decides the page's
// language marks and its interface font, and the shipped faces load from the build.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStack, type Stack } from "./harness";

let stack: Stack;

beforeAll(async () => {
  stack = await startStack();
});
afterAll(async () => {
  await stack?.stop();
});

interface PageLanguage {
  lang: string | null;
  locale: string | null;
  fontFamily: string;
  loaded: string[];
}

async function openWith(stored: string | null): Promise<{ language: PageLanguage; fontResponses: Record<string, number> }> {
  const context = await stack.browser.newContext();
  const page = await context.newPage();
  const fontResponses: Record<string, number> = {};
  page.on("response", (response) => {
    const path = new URL(response.url()).pathname;
    if (path.endsWith(".woff2")) fontResponses[path] = response.status();
  });
  if (stored !== null) {
    await page.addInitScript((locale) => {
      localStorage.setItem("vantor-gcs-shell-settings", JSON.stringify({ locale }));
    }, stored);
  }
  await page.goto(stack.base + "/");
  await page.waitForSelector("[data-startup=running], [data-startup=failed]");
  expect(await page.getAttribute("[data-startup=running], [data-startup=failed]", "data-startup")).toBe("running");
  const language = await page.evaluate(async () => {
    await document.fonts.ready;
    const loads = ["400", "700"].map((w) => document.fonts.load(`${w} 16px "Noto Sans CJK SC"`, "地面站"));
    loads.push(document.fonts.load('400 16px "Noto Sans"', "Vantor GCS"), document.fonts.load('400 16px "Noto Sans Mono"', "0123456789"));
    await Promise.all(loads);
    const loaded = [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family.replace(/"/g, "")} ${f.weight}`);
    return {
      lang: document.documentElement.getAttribute("lang"),
      locale: document.documentElement.getAttribute("data-gcs-locale"),
      fontFamily: getComputedStyle(document.body).fontFamily,
      loaded: [...new Set(loaded)].sort(),
    };
  });
  await context.close();
  return { language, fontResponses };
}

describe("the stored language", () => {
  it.each<[string, string | null, string | null, string | null, string]>([
    ["none stored: Chinese, the page as served", null, "en", null, "Noto Sans CJK SC"],
    ["uk-UA", "uk-UA", "uk-UA", "uk-UA", "Noto Sans"],
    ["en-US", "en-US", "en-US", "en-US", "Noto Sans"],
    ["fr-FR starts in Chinese", "fr-FR", "en", null, "Noto Sans CJK SC"],
  ])("%s", async (_name, stored, lang, locale, firstFont) => {
    const { language } = await openWith(stored);
    expect(language.lang).toBe(lang);
    expect(language.locale).toBe(locale);
    expect(language.fontFamily.split(",")[0].replace(/"/g, "").trim()).toBe(firstFont);
  });
});

describe("the shipped fonts", () => {
  it("load from the build: the Chinese cut in 400 and 700, Noto Sans and Noto Sans Mono", async () => {
    const { language, fontResponses } = await openWith(null);
    expect(fontResponses["/assets/noto-sans-cjk-sc-400.woff2"]).toBe(200);
    expect(fontResponses["/assets/noto-sans-cjk-sc-700.woff2"]).toBe(200);
    expect(language.loaded).toEqual(expect.arrayContaining(["Noto Sans CJK SC 400 500", "Noto Sans CJK SC 700", "Noto Sans 400", "Noto Sans Mono 400"]));
  });
});
