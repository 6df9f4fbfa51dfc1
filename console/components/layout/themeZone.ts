// The theme zone of a window's shell, kept on the document root while the shell is drawn.
import { useEffect } from "react";
import { applyKitTheme, kitTheme, type KitTheme } from "../../platform/runtime/themeRoot";

export function useThemeZone(resolved: string): KitTheme {
  const zone = kitTheme(resolved);
  useEffect(() => void applyKitTheme(resolved), [resolved]);
  return zone;
}
