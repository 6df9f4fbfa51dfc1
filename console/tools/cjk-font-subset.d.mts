import type { Plugin } from "vite";

export declare const CJK_FAMILY: string;
export declare function collectCharacters(consoleDir: string): string;
export declare function extractFace(collection: Buffer, family: string): Buffer;
export declare function buildCjkFonts(options: { consoleDir: string; cacheRoot: string; fontDir?: string }): Promise<string>;
export declare function cjkFontSubset(options: { consoleDir: string }): Plugin;
