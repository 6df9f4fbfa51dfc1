// The fonts the workbench's first texts use; the workbench never waits for them.
const CRITICAL_FONTS: [string, number[], string][] = [
  ["Noto Sans CJK SC", [400, 500, 700], "地面站"],
  ["Noto Sans", [400, 500, 700], "Vantor GCS"],
  ["Noto Sans Mono", [400, 700], "0123456789"],
];

export async function loadCriticalFonts(stylesLoaded: Promise<unknown>): Promise<void> {
  await stylesLoaded;
  if (typeof document === "undefined" || !document.fonts) return;
  const loads = CRITICAL_FONTS.flatMap(([family, weights, text]) =>
    weights.map((weight) => document.fonts.load(`${weight} 16px "${family}"`, text)),
  );
  await Promise.all(loads);
  await document.fonts.ready;
}
