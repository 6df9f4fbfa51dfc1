// A state shown the same way everywhere: a colour, an icon and the text together, so that no
// state is told by colour alone (link up, interrupted, lost; authority held, waiting, taken;
// an action running, done or failed).
import type { ReactNode } from "react";
import { CheckmarkFilled, CircleDash, ErrorFilled, InformationFilled, InProgress, WarningAltFilled } from "@carbon/icons-react";

export type StateTone = "ok" | "warning" | "error" | "info" | "idle" | "running";

const ICONS = {
  ok: CheckmarkFilled,
  warning: WarningAltFilled,
  error: ErrorFilled,
  info: InformationFilled,
  idle: CircleDash,
  running: InProgress,
} as const;

export function StateIcon({ tone, size = 16 }: { tone: StateTone; size?: 16 | 20 }) {
  const Icon = ICONS[tone];
  return <Icon size={size} className="gcs-state__icon" data-tone={tone} aria-hidden="true" />;
}

export function StateMark({ tone, children, className, testId }: { tone: StateTone; children: ReactNode; className?: string; testId?: string }) {
  return (
    <span className={className ? `gcs-state ${className}` : "gcs-state"} data-tone={tone} data-testid={testId}>
      <StateIcon tone={tone} />
      <span className="gcs-state__text">{children}</span>
    </span>
  );
}

// Tones of the states the shell shows, by their own names.
export function linkTone(connection: string): StateTone {
  return connection === "active" ? "ok" : connection === "interrupted" || connection === "transitional" ? "warning" : "error";
}

export function localizationTone(state: string): StateTone {
  if (state === "ready") return "ok";
  if (state === "disconnected") return "error";
  if (state === "waiting") return "idle";
  return "warning";
}

export function severityTone(severity: string): StateTone {
  return severity === "success" ? "ok" : severity === "warning" ? "warning" : severity === "error" ? "error" : "info";
}

const PHASE_TONES: Record<string, StateTone> = {
  executed: "ok",
  succeeded: "ok",
  completed: "ok",
  granted: "ok",
  sending: "running",
  sent: "running",
  ack: "running",
  accepted: "running",
  running: "running",
  cancelling: "running",
  cancelled: "warning",
  expired: "warning",
  rejected: "error",
  "timed-out": "error",
  failed: "error",
};

// Tone of an action or command phase; an unknown phase is only information.
export function phaseTone(phase: string): StateTone {
  return PHASE_TONES[phase] ?? "info";
}
