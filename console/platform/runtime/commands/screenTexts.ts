// The console's text tables read for a given language, outside React: the bay's tests and the
// store adapter render text references with it.

import { TEXT_TABLES, textAt } from "../texts/registry";
import type { ConsoleLocale } from "../texts/languages";
import type { PlainParams, TextRef, Translate } from "./textRef";
import { renderText } from "./textRef";

export function translator(locale: ConsoleLocale): Translate {
  return (key: string, params?: PlainParams) => {
    const text = textAt(TEXT_TABLES[locale], key) ?? textAt(TEXT_TABLES["zh-CN"], key) ?? key;
    return params ? text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole)) : text;
  };
}

export function textIn(locale: ConsoleLocale, ref: TextRef | null | undefined): string {
  return renderText(ref, translator(locale));
}
