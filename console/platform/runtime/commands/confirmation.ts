// Two-step confirmation: the first click arms an action, the second sends it. An armed action
// is dropped by a press elsewhere, by a context change, or by a timer: for the quick actions
// the timer runs only while the pointer is off the button; for form actions it runs from arming.

import type { CancelTimer, Clock } from "./clock";

export type ConfirmTimerMode = "afterLeave" | "fromArm";

export class TwoStepConfirmation<Action extends string> {
  private pending: Action | null = null;
  private cancelTimer: CancelTimer | null = null;
  private listeners = new Set<() => void>();

  constructor(
    private readonly clock: Clock,
    private readonly timeoutMs: number,
    private readonly mode: ConfirmTimerMode,
  ) {}

  pendingAction(): Action | null {
    return this.pending;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // True when this click is the confirming one: the caller sends then.
  click(action: Action): boolean {
    if (this.pending === action) {
      this.clear();
      return true;
    }
    this.stopTimer();
    this.pending = action;
    if (this.mode === "fromArm") this.startTimer();
    this.changed();
    return false;
  }

  pointerLeave(action: Action): void {
    if (this.mode === "afterLeave" && this.pending === action) this.startTimer();
  }

  pointerEnter(action: Action): void {
    if (this.mode === "afterLeave" && this.pending === action) this.stopTimer();
  }

  // A press anywhere but the armed button (the caller knows which element was pressed).
  pressOutside(): void {
    if (this.pending !== null) this.clear();
  }

  // The action turned disabled, or the workspace, vehicle or focus changed.
  clear(): void {
    this.stopTimer();
    if (this.pending === null) return;
    this.pending = null;
    this.changed();
  }

  private startTimer(): void {
    this.stopTimer();
    this.cancelTimer = this.clock.setTimeout(() => {
      this.cancelTimer = null;
      this.clear();
    }, this.timeoutMs);
  }

  private stopTimer(): void {
    this.cancelTimer?.();
    this.cancelTimer = null;
  }

  private changed(): void {
    for (const listener of this.listeners) listener();
  }
}
