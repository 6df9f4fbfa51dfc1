// The console's translation instance. The tables are registered at once (nothing loads later),
// zh-CN is the language until the stored preference says otherwise and the fallback of every
// lookup, values are inserted as typed (React renders them as text, never markup), and a lookup
// yields a text: never null, never an exception.

import i18next, { type i18n as I18n, type TOptions } from "i18next";
import { initReactI18next, useTranslation } from "react-i18next";
import { DEFAULT_LOCALE, SUPPORTED_LOCALES, endpointLocaleOf, normaliseLocale, type ConsoleLocale } from "./languages";
import { TEXT_TABLES, textAt, type TextTable } from "./registry";

export type TextValues = Record<string, unknown>;

const NAMESPACE = "translation";
const PLAIN_TEXTS_MAX = 4096;

/** A text that reads like a key ("settings.gateway.copyLink") is never shown as a text. */
export function looksLikeKey(text: string): boolean {
  return text.includes(".") && /^[a-z][A-Za-z0-9.]*$/.test(text);
}

function usableDefault(key: string, defaultValue: unknown): defaultValue is string {
  return typeof defaultValue === "string" && defaultValue !== key && !looksLikeKey(defaultValue);
}

function interpolate(i18n: I18n, text: string, values: TextValues | undefined): string {
  if (!values || !text.includes("{{")) return text;
  try {
    return i18n.services.interpolator.interpolate(text, values, DEFAULT_LOCALE, {});
  } catch {
    return text;
  }
}

export interface ConsoleTexts {
  readonly i18n: I18n;
  readonly tables: Readonly<Record<ConsoleLocale, TextTable>>;
  t(key: string, values?: TextValues): string;
  currentLocale(): ConsoleLocale;
  changeLocale(locale: unknown): Promise<ConsoleLocale>;
  applyStoredLocale(stored: unknown): Promise<ConsoleLocale>;
}

function rootElement(): HTMLElement | null {
  return typeof document === "undefined" ? null : document.documentElement;
}

function markRoot(locale: ConsoleLocale): void {
  const root = rootElement();
  if (!root) return;
  root.setAttribute("lang", locale);
  root.setAttribute("data-gcs-locale", locale);
}

/** A translation instance over the given tables (the console uses one, over `TEXT_TABLES`). */
export function createConsoleTexts(tables: Readonly<Record<ConsoleLocale, TextTable>>, react = true): ConsoleTexts {
  const i18n = i18next.createInstance();

  // The zh-CN text of a key by its path (a leading namespace name is dropped), else "".
  const chineseText = (key: string, values: TextValues | undefined): string => {
    const table = tables[DEFAULT_LOCALE];
    const path = key.startsWith(`${NAMESPACE}.`) ? key.slice(NAMESPACE.length + 1) : key;
    const text = textAt(table, key) ?? textAt(table, path);
    return text === undefined ? "" : interpolate(i18n, text, values);
  };

  const resources = Object.fromEntries(SUPPORTED_LOCALES.map((locale) => [locale, { [NAMESPACE]: tables[locale] }]));
  if (react) i18n.use(initReactI18next);
  void i18n.init({
    resources,
    lng: DEFAULT_LOCALE,
    fallbackLng: DEFAULT_LOCALE,
    supportedLngs: [...SUPPORTED_LOCALES],
    nonExplicitSupportedLngs: false,
    load: "currentOnly",
    ns: [NAMESPACE],
    defaultNS: NAMESPACE,
    initAsync: false,
    returnNull: false,
    returnEmptyString: false,
    returnObjects: false,
    // Keys never hold a ":"; a caller's default text may, and must not be split.
    nsSeparator: false,
    interpolation: { escapeValue: false },
    react: { useSuspense: false },
    // Called when no table (not even the fallback) has the key: the caller's default text when
    // it is a real text, else the zh-CN text by path, else nothing.
    parseMissingKeyHandler: (key: string, defaultValue?: string, options?: TOptions) => {
      if (usableDefault(key, defaultValue)) return defaultValue;
      return chineseText(key, options as TextValues | undefined);
    },
  });

  const currentLocale = (): ConsoleLocale => normaliseLocale(i18n.language);

  // Texts without values, per language: the tables never change once registered, and a fleet's
  // screens ask for the same few texts hundreds of times a second. Bounded: a caller may build
  // keys from what a peer sent.
  const plain = new Map<string, string>();
  // Set by a lookup that went wrong: its stand-in text is not kept.
  let failed = false;
  const t = (key: string, values?: TextValues): string => {
    if (values !== undefined || typeof key !== "string") return lookup(key, values);
    const cacheKey = `${i18n.language}\u0000${key}`;
    let text = plain.get(cacheKey);
    if (text === undefined) {
      failed = false;
      text = lookup(key, undefined);
      if (failed) return text;
      if (plain.size >= PLAIN_TEXTS_MAX) plain.clear();
      plain.set(cacheKey, text);
    }
    return text;
  };

  const lookup = (key: string, values?: TextValues): string => {
    try {
      if (typeof key !== "string" || key === "") return "";
      const result: unknown = i18n.t(key, values ? { ...values } : {});
      const isText = textAt(tables[currentLocale()], key) !== undefined || textAt(tables[DEFAULT_LOCALE], key) !== undefined;
      // A key that names a group yields the library's note about objects: never a text.
      const fromDefault = !isText && usableDefault(key, values?.defaultValue);
      if ((isText || fromDefault) && typeof result === "string" && result !== "" && result !== key && !looksLikeKey(result)) {
        return result;
      }
      return chineseText(key, values);
    } catch (error) {
      failed = true;
      console.error("Console text lookup failed", key, error);
      try {
        return chineseText(key, undefined);
      } catch {
        return "";
      }
    }
  };

  const changeLocale = async (locale: unknown): Promise<ConsoleLocale> => {
    const next = normaliseLocale(locale);
    try {
      await i18n.changeLanguage(next);
    } catch (error) {
      console.error("Console language switch failed", error);
    }
    const shown = currentLocale();
    markRoot(shown);
    return shown;
  };

  const applyStoredLocale = async (stored: unknown): Promise<ConsoleLocale> => {
    const next = normaliseLocale(stored);
    if (next === currentLocale()) return next;
    return changeLocale(next);
  };

  return { i18n, tables, t, currentLocale, changeLocale, applyStoredLocale };
}

let instance: ConsoleTexts | null = null;

/** Creates the console's instance once (before anything is drawn); later calls return it. */
export function initTexts(): ConsoleTexts {
  instance ??= createConsoleTexts(TEXT_TABLES);
  return instance;
}

/** The language the console shows now (always one of the three). */
export function currentLocale(): ConsoleLocale {
  return initTexts().currentLocale();
}

/** The language code endpoints are told (configuration descriptions). */
export function endpointLocale(): ConsoleLocale {
  return endpointLocaleOf(initTexts().i18n.language ?? DEFAULT_LOCALE);
}

/**
 * Switches to `locale` (anything but the three codes means zh-CN) and marks the page's root
 * element with it (`lang`, `data-gcs-locale`), so fonts and assistive technology follow.
 * Resolves with the language shown.
 */
export function changeLocale(locale: unknown): Promise<ConsoleLocale> {
  return initTexts().changeLocale(locale);
}

/** Start-up: switch to the stored preference only when it differs from the language shown. */
export function applyStoredLocale(stored: unknown): Promise<ConsoleLocale> {
  return initTexts().applyStoredLocale(stored);
}

/**
 * Guarded lookup: the text of the current language with `values` inserted; a result that is
 * empty, is the key itself or reads like a key gives the zh-CN text instead. Never throws.
 */
export function t(key: string, values?: TextValues): string {
  return initTexts().t(key, values);
}

/** The translator for a component: re-renders when the language changes. */
export function useTexts(): { t: (key: string, values?: TextValues) => string; locale: ConsoleLocale } {
  const texts = initTexts();
  const { i18n } = useTranslation(NAMESPACE, { i18n: texts.i18n });
  return { t: texts.t, locale: normaliseLocale(i18n.language) };
}

/** Subscribe to language switches (the store keeps its `locale` in step). */
export function onLocaleChanged(listener: (locale: ConsoleLocale) => void): () => void {
  const { i18n } = initTexts();
  const handler = (language: string) => listener(normaliseLocale(language));
  i18n.on("languageChanged", handler);
  return () => i18n.off("languageChanged", handler);
}
