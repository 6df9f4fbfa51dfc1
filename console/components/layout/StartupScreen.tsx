import { useEffect, useState } from "react";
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

// Re-reads the current phase's cap every 50 ms until the bar is full.
function useProgress(phase: StartupPhase): number {
  const [progress, setProgress] = useState(PHASE_PROGRESS[phase]);
  useEffect(() => {
    setProgress(PHASE_PROGRESS[phase]);
    if (PHASE_PROGRESS[phase] >= 100) return;
    const timer = setInterval(() => setProgress(PHASE_PROGRESS[phase]), PROGRESS_REFRESH_MS);
    return () => clearInterval(timer);
  }, [phase]);
  return progress;
}

export function StartupScreen({ view }: { view: StartupView }) {
  const progress = useProgress(view.phase);
  if (view.failed) {
    return (
      <main className="gcs-startup" role="alert" data-startup="failed" data-phase={view.phase} data-refused={view.accessRefused ? "true" : "false"}>
        <div className="gcs-startup__eyebrow">{t("shell.startup.failedEyebrow")}</div>
        <h1>{t("shell.startup.failedTitle")}</h1>
        <p>{t("shell.startup.failedCopy")}</p>
        {view.accessRefused && <p data-testid="startup-access-refused">{t("shell.startup.accessRefused")}</p>}
        {view.detail && (
          <p className="gcs-startup__detail" data-testid="startup-failure">
            {view.detail}
          </p>
        )}
        <button type="button" className="gcs-startup__retry" onClick={() => window.location.reload()}>
          {t("shell.startup.retry")}
        </button>
      </main>
    );
  }
  const states = stepStates(progress);
  return (
    <main className="gcs-startup" data-startup="loading" data-phase={view.phase}>
      <div className="gcs-startup__eyebrow">{t("shell.startup.eyebrow")}</div>
      <h1>{t("shell.startup.title")}</h1>
      <div
        className="gcs-startup__bar"
        role="progressbar"
        aria-label={t("shell.startup.progress")}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={progress}
      >
        <div style={{ width: `${progress}%` }} />
      </div>
      <p role="status" data-testid="startup-status">
        {t(phaseTextKey(view.phase))}
      </p>
      <ol className="gcs-startup__steps">
        {STARTUP_PHASES.map((phase, index) => (
          <li key={phase} data-step={phase} data-state={states[index]}>
            <span>{String(index + 1).padStart(2, "0")}</span> {t(phaseTextKey(phase))}
          </li>
        ))}
      </ol>
    </main>
  );
}
