// The console ships its fonts (styles/fonts.css). Start-up loads the critical faces after the
// start-up surface is shown and before the workbench is drawn; a face that fails to load only
// leaves a line in the browser console, it never stops the start.

export interface CriticalFace {
  family: string;
  weights: readonly number[];
  sample: string;
}

export const CRITICAL_FACES: readonly CriticalFace[] = [
  { family: "Noto Sans CJK SC", weights: [400, 500, 700], sample: "地面站" },
  { family: "Noto Sans", weights: [400, 500, 700], sample: "Vantor GCS" },
  { family: "Noto Sans Mono", weights: [400, 700], sample: "0123456789" },
];

/** Loads every critical face at 16 px, then waits until the document's fonts are ready. */
export async function loadCriticalFonts(fonts: FontFaceSet | undefined = globalThis.document?.fonts): Promise<boolean> {
  if (!fonts) return false;
  try {
    const loads = CRITICAL_FACES.flatMap((face) =>
      face.weights.map((weight) => fonts.load(`${weight} 16px "${face.family}"`, face.sample)),
    );
    await Promise.all(loads);
    await fonts.ready;
    return true;
  } catch (error) {
    console.error("Application font loading failed", error);
    return false;
  }
}
