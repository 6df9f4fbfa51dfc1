// The kit's zone for the resolved theme, "g100" for dark and "g10" for light, set on the
// document root: the start-up screen, the shell and the dialogs drawn beside it all follow it.
// Kept free of the UI runtime, so that the page's entry sets it before its first draw.

export type KitTheme = "g10" | "g100";

export function kitTheme(resolved: string): KitTheme {
  return resolved === "light" ? "g10" : "g100";
}

export function applyKitTheme(resolved: string): KitTheme {
  const zone = kitTheme(resolved);
  if (typeof document === "undefined") return zone;
  const root = document.documentElement;
  root.classList.remove(zone === "g10" ? "cds--g100" : "cds--g10");
  root.classList.add(`cds--${zone}`);
  root.dataset.gcsTheme = zone;
  return zone;
}

// The system's colour scheme: dark, light, or null where the page cannot ask.
export function prefersDark(): boolean | null {
  try {
    if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
    return window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return null;
  }
}
