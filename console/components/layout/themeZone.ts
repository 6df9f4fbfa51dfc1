// The kit's zone for the resolved theme: "g100" for dark, "g10" for light. The zone is set on
// the document root too, so that dialogs drawn beside the shell and the page behind it
// follow the same theme.
import { useEffect } from "react";

export type KitTheme = "g10" | "g100";

export function kitTheme(resolved: string): KitTheme {
  return resolved === "light" ? "g10" : "g100";
}

export function useThemeZone(resolved: string): KitTheme {
  const zone = kitTheme(resolved);
  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove("cds--g10", "cds--g100");
    root.classList.add(`cds--${zone}`);
    root.dataset.gcsTheme = zone;
  }, [zone]);
  return zone;
}
