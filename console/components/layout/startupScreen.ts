// The start-up screen, drawn with the page's own elements: it shows before the UI runtime and
// every other chunk load, so the first draw costs a few kilobytes.
import { PHASE_PROGRESS, PROGRESS_REFRESH_MS, STARTUP_PHASES, phaseTextKey, stepStates, type StartupPhase } from "../../platform/runtime/startupPhases";
import { t } from "./shellText";
import "./startup.css";

export interface StartupView {
  phase: StartupPhase;
  failed: boolean;
  // The gateway refused this page: one more line on the failed screen.
  accessRefused?: boolean;
  detail?: string;
}

let progressTimer: ReturnType<typeof setInterval> | null = null;

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function drawProgress(main: HTMLElement, phase: StartupPhase): void {
  const progress = PHASE_PROGRESS[phase];
  const bar = main.querySelector<HTMLElement>(".gcs-startup__bar");
  bar?.setAttribute("aria-valuenow", String(progress));
  const fill = bar?.firstElementChild as HTMLElement | null;
  if (fill) fill.style.width = `${progress}%`;
  const states = stepStates(progress);
  main.querySelectorAll<HTMLElement>("li[data-step]").forEach((li, index) => li.setAttribute("data-state", states[index]));
  if (progress >= 100 && progressTimer !== null) {
    clearInterval(progressTimer);
    progressTimer = null;
  }
}

export function showStartupScreen(root: HTMLElement, view: StartupView): void {
  if (progressTimer !== null) clearInterval(progressTimer);
  progressTimer = null;
  const main = element("main", "gcs-startup");
  main.dataset.phase = view.phase;
  if (view.failed) {
    main.setAttribute("role", "alert");
    main.dataset.startup = "failed";
    main.dataset.refused = view.accessRefused ? "true" : "false";
    main.append(element("div", "gcs-startup__eyebrow", t("shell.startup.failedEyebrow")), element("h1", undefined, t("shell.startup.failedTitle")), element("p", undefined, t("shell.startup.failedCopy")));
    if (view.accessRefused) {
      const line = element("p", undefined, t("shell.startup.accessRefused"));
      line.dataset.testid = "startup-access-refused";
      main.append(line);
    }
    if (view.detail) {
      const detail = element("p", "gcs-startup__detail", view.detail);
      detail.dataset.testid = "startup-failure";
      main.append(detail);
    }
    const retry = element("button", "gcs-startup__retry cds--btn cds--btn--primary", t("shell.startup.retry"));
    retry.type = "button";
    retry.addEventListener("click", () => window.location.reload());
    main.append(retry);
    root.replaceChildren(main);
    return;
  }
  main.dataset.startup = "loading";
  const bar = element("div", "gcs-startup__bar");
  bar.setAttribute("role", "progressbar");
  bar.setAttribute("aria-label", t("shell.startup.progress"));
  bar.setAttribute("aria-valuemin", "0");
  bar.setAttribute("aria-valuemax", "100");
  bar.append(element("div"));
  const status = element("p", undefined, t(phaseTextKey(view.phase)));
  status.setAttribute("role", "status");
  status.dataset.testid = "startup-status";
  const steps = element("ol", "gcs-startup__steps");
  STARTUP_PHASES.forEach((phase, index) => {
    const li = element("li");
    li.dataset.step = phase;
    li.append(element("span", undefined, String(index + 1).padStart(2, "0")), document.createTextNode(` ${t(phaseTextKey(phase))}`));
    steps.append(li);
  });
  main.append(element("div", "gcs-startup__eyebrow", t("shell.startup.eyebrow")), element("h1", undefined, t("shell.startup.title")), bar, status, steps);
  root.replaceChildren(main);
  drawProgress(main, view.phase);
  // The bar follows the current phase's cap until it is full.
  if (PHASE_PROGRESS[view.phase] < 100) progressTimer = setInterval(() => drawProgress(main, view.phase), PROGRESS_REFRESH_MS);
}
