// The console's three languages, in the order the settings dialog lists them. The language is
// chosen only from the stored preference; the browser's and the system's are never consulted.

export type ConsoleLocale = "zh-CN" | "en-US" | "uk-UA";

export interface ConsoleLanguage {
  code: ConsoleLocale;
  nativeName: string;
  englishName: string;
  flag: string;
}

export const CONSOLE_LANGUAGES: readonly ConsoleLanguage[] = [
  { code: "zh-CN", nativeName: "中文", englishName: "Chinese", flag: "cn" },
  { code: "en-US", nativeName: "English", englishName: "English", flag: "us" },
  { code: "uk-UA", nativeName: "Українська", englishName: "Ukrainian", flag: "ua" },
];

export const DEFAULT_LOCALE: ConsoleLocale = "zh-CN";

export const SUPPORTED_LOCALES: readonly ConsoleLocale[] = CONSOLE_LANGUAGES.map((l) => l.code);

export function isConsoleLocale(value: unknown): value is ConsoleLocale {
  return typeof value === "string" && (SUPPORTED_LOCALES as readonly string[]).includes(value);
}

/** A stored or requested language: one of the three codes kept, anything else is Chinese. */
export function normaliseLocale(value: unknown): ConsoleLocale {
  return isConsoleLocale(value) ? value : DEFAULT_LOCALE;
}

/** The language code sent to endpoints (configuration descriptions): by the language's prefix. */
export function endpointLocaleOf(language: string): ConsoleLocale {
  if (language.startsWith("en")) return "en-US";
  if (language.startsWith("uk")) return "uk-UA";
  return "zh-CN";
}
