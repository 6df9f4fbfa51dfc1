// Lookup in the page's own text table until the shared text registry is part of this page:
// the current language, else the Chinese default, with "{{name}}" marks filled in.
import table from "../../platform/runtime/texts/screens/ble";

type Node = string | { [key: string]: Node };
const tables = table as unknown as Record<string, Node>;

function at(node: Node | undefined, path: string[]): string | null {
  let here: Node | undefined = node;
  for (const part of path) {
    if (!here || typeof here === "string") return null;
    here = here[part];
  }
  return typeof here === "string" ? here : null;
}

export function bleText(key: string, values: Record<string, string> = {}, locale = pageLocale()): string {
  const path = key.split(".");
  const found = at(tables[locale], path) ?? at(tables["zh-CN"], path) ?? "";
  return found.replace(/\{\{(\w+)\}\}/g, (_m, name: string) => values[name] ?? "");
}

function pageLocale(): string {
  const lang = typeof document !== "undefined" ? document.documentElement.getAttribute("data-gcs-locale") ?? document.documentElement.lang : "";
  return lang === "en-US" || lang === "uk-UA" ? lang : "zh-CN";
}
