// The console's texts in one chosen language, beside the page's own: a tile mounted by a tool
// or test page may speak another language than the page without switching the page.

import { createConsoleTexts, normaliseLocale, TEXT_TABLES } from "../../../platform/runtime/texts";
import type { Translate } from "./liveErrorText";

const byLocale = new Map<string, Translate>();

export function textsIn(locale: string): Translate {
  const chosen = normaliseLocale(locale);
  let translate = byLocale.get(chosen);
  if (!translate) {
    const texts = createConsoleTexts(TEXT_TABLES, false);
    // The instance is synchronous: the language is set before the first lookup.
    void texts.i18n.changeLanguage(chosen);
    translate = (key, params) => texts.t(key, params);
    byLocale.set(chosen, translate);
  }
  return translate;
}
