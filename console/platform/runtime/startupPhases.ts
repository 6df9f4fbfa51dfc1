// The four start-up phases, the progress cap of each while it is current, and the list state
// the start-up screen draws.

export const STARTUP_PHASES = ["runtime", "bridge", "settings", "interface"] as const;
export type StartupPhase = (typeof STARTUP_PHASES)[number];

export const PHASE_PROGRESS: Record<StartupPhase, number> = {
  runtime: 24,
  bridge: 49,
  settings: 74,
  interface: 100,
};

export const PROGRESS_REFRESH_MS = 50;

export type StepState = "complete" | "active" | "pending";

// The active step is the one whose quarter holds the progress value.
export function stepStates(progress: number): StepState[] {
  const active = Math.min(STARTUP_PHASES.length - 1, Math.max(0, Math.ceil(progress / 25) - 1));
  return STARTUP_PHASES.map((_phase, index) => (index < active ? "complete" : index === active ? "active" : "pending"));
}

export function phaseTextKey(phase: StartupPhase): string {
  return `shell.startup.phases.${phase}`;
}
