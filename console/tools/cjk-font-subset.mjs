// Cuts the console's Chinese font at build time: the "Noto Sans CJK SC" face of the system's
// Noto CJK collections, reduced to the characters the zh-CN texts use (and the Chinese written
// anywhere else in the console's sources), written as woff2. The files land in a cache keyed by
// the character set and the source fonts, so an unchanged build does not cut them again, and
// the style sheet reaches them through the "@gcs-cjk-font/" alias.

import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import subsetFont from "subset-font";

export const CJK_FAMILY = "Noto Sans CJK SC";
const TOOL_REVISION = "1";
const DEFAULT_FONT_DIR = "/usr/share/fonts/opentype/noto";
// Debian's fonts-noto-cjk carries regular and bold; 500 uses the regular outlines.
const FACES = [
  { weight: 400, file: "NotoSansCJK-Regular.ttc" },
  { weight: 700, file: "NotoSansCJK-Bold.ttc" },
];

// Han, CJK punctuation, kana, full-width forms and the like: characters that only the zh-CN
// texts bring, whatever file they are written in.
const CJK_CHAR = /[\u2E80-\u2FFF\u3000-\u30FF\u3100-\u31FF\u3200-\u33FF\u3400-\u4DBF\u4E00-\u9FFF\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFFEF]/u;

function sourceFiles(dir, out = []) {
  if (!existsSync(dir)) return out;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) sourceFiles(path, out);
    else if (/\.(ts|tsx|html)$/.test(entry.name)) out.push(path);
  }
  return out.sort();
}

/**
 * The characters to keep: every character of the zh-CN base table, the Chinese of the screen
 * text files and of the other sources, and printable ASCII (Latin inside Chinese texts).
 */
export function collectCharacters(consoleDir) {
  const chars = new Set();
  for (let c = 0x20; c < 0x7f; c += 1) chars.add(String.fromCharCode(c));
  const textsDir = join(consoleDir, "platform/runtime/texts");
  for (const file of sourceFiles(join(textsDir, "zh-CN"))) {
    for (const ch of readFileSync(file, "utf8")) if (ch >= " ") chars.add(ch);
  }
  const others = [
    ...sourceFiles(join(consoleDir, "platform")),
    ...sourceFiles(join(consoleDir, "components")),
    join(consoleDir, "index.html"),
    join(consoleDir, "ble.html"),
  ];
  for (const file of others) {
    if (!existsSync(file)) continue;
    for (const ch of readFileSync(file, "utf8")) if (CJK_CHAR.test(ch)) chars.add(ch);
  }
  return [...chars].sort().join("");
}

function readName(font, nameOffset, record) {
  const [platform, , , , length, offset] = record;
  const start = nameOffset + font.readUInt16BE(nameOffset + 4) + offset;
  const bytes = font.subarray(start, start + length);
  if (platform === 3 || platform === 0) {
    let text = "";
    for (let i = 0; i + 1 < bytes.length; i += 2) text += String.fromCharCode(bytes.readUInt16BE(i));
    return text;
  }
  return bytes.toString("latin1");
}

function tableDirectory(font, faceOffset) {
  if (faceOffset + 12 > font.length) throw new Error("font collection: face directory out of range");
  const count = font.readUInt16BE(faceOffset + 4);
  if (faceOffset + 12 + count * 16 > font.length) throw new Error("font collection: table records out of range");
  const tables = [];
  for (let i = 0; i < count; i += 1) {
    const at = faceOffset + 12 + i * 16;
    const table = {
      tag: font.toString("latin1", at, at + 4),
      checksum: font.readUInt32BE(at + 4),
      offset: font.readUInt32BE(at + 8),
      length: font.readUInt32BE(at + 12),
    };
    if (table.offset + table.length > font.length) throw new Error(`font collection: table ${table.tag} out of range`);
    tables.push(table);
  }
  return { version: font.readUInt32BE(faceOffset), tables };
}

function familyNames(font, directory) {
  const name = directory.tables.find((t) => t.tag === "name");
  if (!name) return [];
  const count = font.readUInt16BE(name.offset + 2);
  const names = [];
  for (let i = 0; i < count; i += 1) {
    const at = name.offset + 6 + i * 12;
    const record = [0, 1, 2, 3, 4, 5].map((k) => font.readUInt16BE(at + k * 2));
    const nameId = record[3];
    if (nameId === 1 || nameId === 16) names.push(readName(font, name.offset, record));
  }
  return names;
}

/** Copies one face of a TrueType/OpenType collection into a standalone font. */
export function extractFace(collection, family) {
  if (collection.toString("latin1", 0, 4) !== "ttcf") return collection;
  const faces = collection.readUInt32BE(8);
  for (let f = 0; f < faces; f += 1) {
    const directory = tableDirectory(collection, collection.readUInt32BE(12 + f * 4));
    if (!familyNames(collection, directory).includes(family)) continue;
    const tables = directory.tables;
    const headerSize = 12 + tables.length * 16;
    let size = headerSize;
    for (const t of tables) size += (t.length + 3) & ~3;
    const out = Buffer.alloc(size);
    let entrySelector = 0;
    while (1 << (entrySelector + 1) <= tables.length) entrySelector += 1;
    out.writeUInt32BE(directory.version, 0);
    out.writeUInt16BE(tables.length, 4);
    out.writeUInt16BE((1 << entrySelector) * 16, 6);
    out.writeUInt16BE(entrySelector, 8);
    out.writeUInt16BE(tables.length * 16 - (1 << entrySelector) * 16, 10);
    let offset = headerSize;
    tables.forEach((t, i) => {
      const at = 12 + i * 16;
      out.write(t.tag, at, 4, "latin1");
      out.writeUInt32BE(t.checksum, at + 4);
      out.writeUInt32BE(offset, at + 8);
      out.writeUInt32BE(t.length, at + 12);
      collection.copy(out, offset, t.offset, t.offset + t.length);
      offset += (t.length + 3) & ~3;
    });
    return out;
  }
  throw new Error(`font collection has no face named "${family}"`);
}

/**
 * Writes noto-sans-cjk-sc-<weight>.woff2 for each weight into a folder under `cacheRoot` and
 * returns that folder. Cuts again only when the characters or the source fonts changed.
 */
export async function buildCjkFonts({ consoleDir, cacheRoot, fontDir = process.env.VANTOR_CJK_FONT_DIR || DEFAULT_FONT_DIR }) {
  const characters = collectCharacters(consoleDir);
  const hash = createHash("sha256").update(TOOL_REVISION).update(characters);
  for (const face of FACES) {
    const path = join(fontDir, face.file);
    if (!existsSync(path)) {
      throw new Error(`Chinese console font: ${path} is missing (Debian package fonts-noto-cjk, see scripts/install-deps)`);
    }
    const { size, mtimeMs } = statSync(path);
    hash.update(`${face.file}:${size}:${Math.trunc(mtimeMs)}`);
  }
  const outDir = join(cacheRoot, hash.digest("hex").slice(0, 16));
  mkdirSync(outDir, { recursive: true });
  for (const face of FACES) {
    const target = join(outDir, `noto-sans-cjk-sc-${face.weight}.woff2`);
    if (existsSync(target)) continue;
    const standalone = extractFace(readFileSync(join(fontDir, face.file)), CJK_FAMILY);
    const woff2 = await subsetFont(standalone, characters, {
      targetFormat: "woff2",
      // Horizontal text only; the layout features of other scripts and vertical forms would
      // pull in glyphs the console never draws.
      keepFeatures: ["kern", "palt"],
      noLayoutClosure: true,
    });
    const partial = `${target}.${process.pid}.part`;
    writeFileSync(partial, woff2);
    renameSync(partial, target);
  }
  return outDir;
}

/** Vite plugin: cuts the font before the build starts and points "@gcs-cjk-font/" at it. */
export function cjkFontSubset({ consoleDir }) {
  const root = resolve(consoleDir);
  const cacheRoot = join(root, "node_modules/.cache/vantor-cjk-font");
  return {
    name: "vantor-cjk-font-subset",
    enforce: "pre",
    async config() {
      // Unit tests load no style sheets; they need neither the font nor the alias target.
      const dir = process.env.VITEST ? cacheRoot : await buildCjkFonts({ consoleDir: root, cacheRoot });
      return { resolve: { alias: [{ find: /^@gcs-cjk-font\//, replacement: `${dir}/` }] } };
    },
  };
}
