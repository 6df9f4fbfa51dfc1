import { describe, expect, it } from "vitest";
import { configurationStatusParts } from "../../components/settings/workspace/workspaceView";
import { changeLocale, t } from "../../platform/runtime/texts";
import type { ConsoleLocale } from "../../platform/runtime/texts";

// The station's configuration status is shown in the console's words; only the device's own
// message stays as it came.
describe("the device's configuration status", () => {
  it.each([
    ["REQUESTED", ["requested"], null],
    ["TIMEOUT", ["timeout"], null],
    ["list ok: 3 resources", ["opList", "ok"], "3 resources"],
    ["variant-save-current conflict: revision 7 is stale", ["opVariantSaveCurrent", "conflict"], "revision 7 is stale"],
    ["apply unsafeState: ", ["opApply", "unsafeState"], null],
    ["configuration error: payload did not decode", ["failed"], "payload did not decode"],
    ["something else entirely", [], "something else entirely"],
    ["list sideways: what", [], "list sideways: what"],
  ])("%s", (status, keys, detail) => {
    expect(configurationStatusParts(status)).toEqual({ keys, detail });
  });

  it("has words for every part in every language", async () => {
    const parts = ["requested", "timeout", "failed", "opList", "opDescribe", "opGet", "opPatch", "opApply", "opVariantList", "opVariantCreate",
      "opVariantSaveCurrent", "opVariantActivate", "opVariantDelete", "ok", "notFound", "unsupported", "unauthenticated", "unauthorized",
      "conflict", "invalid", "unsafeState", "internalError", "unknown"];
    const seen = new Map<string, string>();
    for (const locale of ["zh-CN", "en-US", "uk-UA"] as ConsoleLocale[]) {
      await changeLocale(locale);
      for (const part of parts) {
        const text = t(`settings.maintenance.parameters.status.${part}`);
        expect(text, `${locale} ${part}`).not.toBe("");
        // Each language's own, not the fallback's.
        if (locale !== "zh-CN") expect(text, `${locale} ${part}`).not.toBe(seen.get(part));
        if (locale === "zh-CN") seen.set(part, text);
      }
    }
    await changeLocale("zh-CN");
  });
});
