// The woff2 decoder the font cut already depends on (through subset-font); it ships no types.
declare module "fontverter" {
  const fontverter: { convert(font: Buffer, format: "sfnt" | "woff" | "woff2"): Promise<Buffer> };
  export default fontverter;
}
