// The operator's glass strengths reach every panel drawn over the 3-D view: each panel's
// background, as the page's style sheets leave it, is its glass.
import { compile } from "sass";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const sheet = resolve(__dirname, "../../components/layout/workbench.scss");
const css = compile(sheet, { loadPaths: [resolve(__dirname, "../../node_modules")], silenceDeprecations: ["import", "global-builtin", "color-functions"] }).css;

function backgroundOf(markup: string, selector: string): string {
  document.head.innerHTML = "";
  const style = document.createElement("style");
  style.textContent = css;
  document.head.append(style);
  document.body.innerHTML = markup;
  const element = document.querySelector(selector)!;
  const computed = getComputedStyle(element);
  return computed.getPropertyValue("background-color") || computed.getPropertyValue("background");
}

describe("glass of the panels over the 3-D view", () => {
  it.each([
    { name: "a status group", markup: `<div class="gcs-status-display"><div class="gcs-status-display__content"><div class="gcs-status-rail"><section class="gcs-status-group" data-tone="ok"></section></div></div></div>`, selector: ".gcs-status-group", panel: "status-overview" },
    { name: "the pose readout", markup: `<div class="gcs-status-display"><div class="gcs-status-display__content"><div class="gcs-pose"></div></div></div>`, selector: ".gcs-pose", panel: "status-overview" },
    { name: "the scene status line", markup: `<p class="scene-status"></p>`, selector: ".scene-status", panel: "status-overview" },
  ])("$name wears the $panel glass", ({ markup, selector, panel }) => {
    expect(backgroundOf(markup, selector)).toContain(`--gcs-glass-${panel}-opacity`);
  });
});
