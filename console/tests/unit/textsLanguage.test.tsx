import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  applyStoredLocale,
  changeLocale,
  createConsoleTexts,
  currentLocale,
  endpointLocaleOf,
  initTexts,
  loadCriticalFonts,
  looksLikeKey,
  t,
  useTexts,
  TEXT_TABLES,
  textAt,
  type TextTable,
} from "../../platform/runtime/texts";
import { SETTINGS_STORAGE_KEY, loadBrowserSettings } from "../../platform/runtime/shellSettings";

declare global {
  // React's test flag: act() without warnings.
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

function withoutKey(table: TextTable, key: string): TextTable {
  const copy: TextTable = structuredClone(table);
  const parts = key.split(".");
  let node = copy;
  for (const part of parts.slice(0, -1)) node = node[part] as TextTable;
  delete node[parts[parts.length - 1]];
  return copy;
}

describe("language switching", () => {
  beforeEach(async () => {
    document.documentElement.removeAttribute("data-gcs-locale");
    document.documentElement.setAttribute("lang", "en");
    await changeLocale("zh-CN");
  });

  it("starts in Chinese", () => {
    initTexts();
    expect(currentLocale()).toBe("zh-CN");
    expect(t("shell.startup.title")).toBe("正在启动地面站");
  });

  it.each<[string, string]>([
    ["uk-UA", "uk-UA"],
    ["en-US", "en-US"],
    ["zh-CN", "zh-CN"],
    ["fr-FR", "zh-CN"],
    ["", "zh-CN"],
  ])("switching to %j marks the root element %s", async (asked, shown) => {
    await expect(changeLocale(asked)).resolves.toBe(shown);
    expect(currentLocale()).toBe(shown);
    expect(document.documentElement.getAttribute("lang")).toBe(shown);
    expect(document.documentElement.getAttribute("data-gcs-locale")).toBe(shown);
  });

  it("a stored fr-FR starts the console in Chinese", async () => {
    localStorage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ locale: "fr-FR" }));
    const settings = loadBrowserSettings();
    expect(settings.locale).toBe("zh-CN");
    await changeLocale("en-US");
    await expect(applyStoredLocale("fr-FR")).resolves.toBe("zh-CN");
    expect(t("shell.startup.phases.runtime")).toBe("运行环境");
    expect(document.documentElement.getAttribute("data-gcs-locale")).toBe("zh-CN");
  });

  it("a stored language equal to the shown one leaves the page as it is", async () => {
    document.documentElement.removeAttribute("data-gcs-locale");
    await expect(applyStoredLocale("zh-CN")).resolves.toBe("zh-CN");
    expect(document.documentElement.hasAttribute("data-gcs-locale")).toBe(false);
  });

  it.each<[string, string]>([
    ["en-US", "en-US"],
    ["en", "en-US"],
    ["uk-UA", "uk-UA"],
    ["uk", "uk-UA"],
    ["zh-CN", "zh-CN"],
    ["fr-FR", "zh-CN"],
  ])("language %s is told to endpoints as %s", (language, told) => {
    expect(endpointLocaleOf(language)).toBe(told);
  });
});

describe("lookup", () => {
  const key = "settings.gateway.copyLink";
  const texts = createConsoleTexts({ ...TEXT_TABLES, "en-US": withoutKey(TEXT_TABLES["en-US"], key) }, false);

  it("a key missing from en-US shows the zh-CN text, not the key", async () => {
    await texts.changeLocale("en-US");
    expect(texts.t(key)).toBe("复制");
    expect(texts.i18n.t(key)).toBe("复制");
    expect(texts.t("settings.gateway.copied")).toBe("Copied");
  });

  it.each<[string, string, Record<string, unknown> | undefined, string]>([
    ["a text of the current language", "settings.gateway.copied", undefined, "Copied"],
    ["values inserted", "settings.appearance.resetScale", { scale: 110 }, "Reset 110%"],
    ["an unknown key gives nothing", "shell.nothing.here", undefined, ""],
    ["an unknown key with a real default", "shell.nothing.here", { defaultValue: "Fallback text" }, "Fallback text"],
    ["a default equal to the key", "shell.nothing.here", { defaultValue: "shell.nothing.here" }, ""],
    ["a default that reads like a key", "shell.nothing.here", { defaultValue: "shell.other.key" }, ""],
    ["a leading namespace name", `translation.${key}`, undefined, "复制"],
    ["a group is not a text", "settings.gateway", undefined, ""],
    ["an empty key", "", undefined, ""],
  ])("%s", async (_name, lookup, values, expected) => {
    await texts.changeLocale("en-US");
    expect(texts.t(lookup, values)).toBe(expected);
  });

  it("never throws and never yields null, whatever the values", async () => {
    await texts.changeLocale("uk-UA");
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const hostile = { toString: () => { throw new Error("no"); } };
    for (const values of [undefined, {}, { reason: null }, { reason: hostile }, { count: Number.NaN }]) {
      const text = texts.t("settings.maintenance.parameters.writeLocked", values as Record<string, unknown>);
      expect(typeof text).toBe("string");
      expect(text).not.toBe("null");
    }
    expect(texts.t(undefined as unknown as string)).toBe("");
    error.mockRestore();
  });

  it("a text asked again follows each language switch, and a failed lookup is not kept", async () => {
    const fresh = createConsoleTexts(TEXT_TABLES, false);
    const copied = "settings.gateway.copied";
    await fresh.changeLocale("en-US");
    expect(fresh.t(copied)).toBe("Copied");
    await fresh.changeLocale("zh-CN");
    expect(fresh.t(copied)).toBe(textAt(TEXT_TABLES["zh-CN"], copied) as string);
    await fresh.changeLocale("en-US");
    expect(fresh.t(copied)).toBe("Copied");

    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failing = vi.spyOn(fresh.i18n, "t").mockImplementationOnce(() => {
      throw new Error("lookup broke");
    });
    const resetKey = "settings.appearance.zoomIn";
    const standIn = fresh.t(resetKey);
    expect(standIn).toBe("放大");
    failing.mockRestore();
    error.mockRestore();
    expect(fresh.t(resetKey)).toBe("Zoom in");
  });

  it.each<[string, boolean]>([
    ["settings.gateway.copyLink", true],
    ["shell.viewport.pointCloud.tiers.1", true],
    ["Copy", false],
    ["Range 1.5", false],
    ["v1.2", true],
    ["Settings.gateway", false],
    ["a.b-c", false],
  ])("%j reads like a key: %s", (text, expected) => {
    expect(looksLikeKey(text)).toBe(expected);
  });
});

function Locked({ reason }: { reason: string }) {
  const { t: text } = useTexts();
  return <p>{text("settings.maintenance.parameters.writeLocked", { reason })}</p>;
}

describe("rendered texts", () => {
  let host: HTMLDivElement;
  let root: Root;

  beforeEach(async () => {
    await changeLocale("zh-CN");
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });

  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  it.each<[string]>([
    ["<b>bold</b> & 'x'"],
    ["<img src=x onerror=alert(1)>"],
    ["&lt;b&gt;"],
    ["$t(settings.gateway.copyLink) {{reason}}"],
  ])("shows the interpolated value %j as typed, never as markup", (reason) => {
    act(() => root.render(<Locked reason={reason} />));
    expect(host.textContent).toBe(`参数写入已锁定：${reason}`);
    expect(host.querySelector("b, img")).toBeNull();
  });

  it("re-renders in the new language at once", async () => {
    act(() => root.render(<Locked reason="flight" />));
    await act(async () => {
      await changeLocale("en-US");
    });
    expect(host.textContent).toBe("Parameter writes are locked: flight");
    await act(async () => {
      await changeLocale("uk-UA");
    });
    expect(host.textContent).toBe("Запис параметрів заблоковано: flight");
  });
});

describe("critical fonts", () => {
  function fontSet(failing?: string) {
    const loads: string[] = [];
    const set = {
      load: vi.fn(async (font: string, sample?: string) => {
        loads.push(`${font}|${sample}`);
        if (failing && font.includes(failing)) throw new Error("network");
        return [];
      }),
      ready: Promise.resolve(),
    };
    return { loads, set: set as unknown as FontFaceSet };
  }

  it("loads each face at 16 px with its sample text", async () => {
    const { loads, set } = fontSet();
    await expect(loadCriticalFonts(set)).resolves.toBe(true);
    expect(loads).toEqual([
      '400 16px "Noto Sans CJK SC"|地面站',
      '500 16px "Noto Sans CJK SC"|地面站',
      '700 16px "Noto Sans CJK SC"|地面站',
      '400 16px "Noto Sans"|Vantor GCS',
      '500 16px "Noto Sans"|Vantor GCS',
      '700 16px "Noto Sans"|Vantor GCS',
      '400 16px "Noto Sans Mono"|0123456789',
      '700 16px "Noto Sans Mono"|0123456789',
    ]);
  });

  it("a face that fails only writes to the console", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { set } = fontSet("Mono");
    await expect(loadCriticalFonts(set)).resolves.toBe(false);
    expect(error).toHaveBeenCalledWith("Application font loading failed", expect.any(Error));
    error.mockRestore();
    await expect(loadCriticalFonts(undefined)).resolves.toBe(false);
  });
});
