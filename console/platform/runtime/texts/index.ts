// Texts and languages of the console: one import for start-up, the store and the screens.
export {
  applyStoredLocale,
  changeLocale,
  currentLocale,
  endpointLocale,
  initTexts,
  looksLikeKey,
  onLocaleChanged,
  t,
  createConsoleTexts,
  type ConsoleTexts,
  useTexts,
  type TextValues,
} from "./i18n";
export {
  CONSOLE_LANGUAGES,
  DEFAULT_LOCALE,
  SUPPORTED_LOCALES,
  endpointLocaleOf,
  isConsoleLocale,
  normaliseLocale,
  type ConsoleLanguage,
  type ConsoleLocale,
} from "./languages";
export { TEXT_TABLES, textAt, tableKeys, type ScreenTexts, type TextTable } from "./registry";
export { loadCriticalFonts } from "./fonts";
