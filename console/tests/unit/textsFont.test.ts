// @vitest-environment node
// The Chinese font cut: the SC face out of the system's collection, reduced to the characters
// of the zh-CN texts. Runs on the real Debian font files (fonts-noto-cjk).
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import fontverter from "fontverter";
import { buildCjkFonts, collectCharacters, extractFace, mappedCodePoints } from "../../tools/cjk-font-subset.mjs";

const CONSOLE = resolve(__dirname, "../..");
const FONT_DIR = process.env.VANTOR_CJK_FONT_DIR || "/usr/share/fonts/opentype/noto";
const cache = mkdtempSync(join(tmpdir(), "vantor-cjk-font-"));
afterAll(() => rmSync(cache, { recursive: true, force: true }));

describe("characters of the cut", () => {
  it("hold every character of the zh-CN table and printable ASCII, each once", () => {
    const chars = collectCharacters(CONSOLE);
    for (const ch of "地面站运行环境原生通信本机配置控制界面复制已复制，。：（）") expect(chars).toContain(ch);
    for (let c = 0x20; c < 0x7f; c += 1) expect(chars).toContain(String.fromCharCode(c));
    expect(new Set(chars).size).toBe([...chars].length);
    // Cyrillic comes only with the Ukrainian texts: never in the Chinese face.
    expect(chars).not.toMatch(/[\u0400-\u04FF]/);
  });
});

describe("font collection", () => {
  it("yields the SC face as a standalone font that maps the Chinese texts", () => {
    const face = extractFace(readFileSync(join(FONT_DIR, "NotoSansCJK-Regular.ttc")), "Noto Sans CJK SC");
    expect(face.toString("latin1", 0, 4)).toBe("OTTO");
    const mapped = mappedCodePoints(face);
    const lacking = [...collectCharacters(CONSOLE)].filter((ch) => !mapped.has(ch.codePointAt(0) ?? 0));
    expect(lacking).toEqual([]);
  });

  it.each<[string, Buffer, RegExp]>([
    ["too short", Buffer.from("ttcf"), /too short/],
    ["a face list past the end", Buffer.concat([Buffer.from("ttcf"), Buffer.from([0, 1, 0, 0, 0xff, 0xff, 0xff, 0xff])]), /face list out of range/],
    ["a face directory past the end", Buffer.concat([Buffer.from("ttcf"), Buffer.from([0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0x10, 0])]), /face directory out of range/],
    ["no such face", Buffer.concat([Buffer.from("ttcf"), Buffer.from([0, 1, 0, 0, 0, 0, 0, 0])]), /no face named/],
  ])("rejects %s with a clear error", (_name, bytes, message) => {
    expect(() => extractFace(bytes, "Noto Sans CJK SC")).toThrow(message);
  });
});

describe("build step", () => {
  it("writes small woff2 faces for 400 and 700 that map every character, and reuses them", async () => {
    const dir = await buildCjkFonts({ consoleDir: CONSOLE, cacheRoot: cache, fontDir: FONT_DIR });
    expect(readdirSync(dir).sort()).toEqual(["noto-sans-cjk-sc-400.woff2", "noto-sans-cjk-sc-700.woff2"]);
    const chars = collectCharacters(CONSOLE);
    for (const weight of [400, 700]) {
      const woff2 = readFileSync(join(dir, `noto-sans-cjk-sc-${weight}.woff2`));
      expect(woff2.toString("latin1", 0, 4)).toBe("wOF2");
      // A cut, not the whole face (the face is some 16 MB).
      expect(woff2.length).toBeLessThan(2 * 1024 * 1024);
      const sfnt = await fontverter.convert(woff2, "sfnt");
      const mapped = mappedCodePoints(sfnt);
      expect([...chars].filter((ch) => !mapped.has(ch.codePointAt(0) ?? 0))).toEqual([]);
      expect(mapped.has(0x0439)).toBe(false);
    }
    await expect(buildCjkFonts({ consoleDir: CONSOLE, cacheRoot: cache, fontDir: FONT_DIR })).resolves.toBe(dir);
  }, 120_000);

  it("names the missing package when the source font is absent", async () => {
    await expect(buildCjkFonts({ consoleDir: CONSOLE, cacheRoot: cache, fontDir: join(cache, "nowhere") })).rejects.toThrow(/fonts-noto-cjk/);
  });
});
