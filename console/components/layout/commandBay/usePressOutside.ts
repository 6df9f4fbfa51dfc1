// A press anywhere but the armed button drops a pending confirmation.

import { useEffect } from "react";
import type { TwoStepConfirmation } from "../../../platform/runtime/commands/confirmation";

export function usePressOutside<Action extends string>(confirm: TwoStepConfirmation<Action>, attribute: string): void {
  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      const pending = confirm.pendingAction();
      if (!pending) return;
      const target = event.target as HTMLElement | null;
      if (!target?.closest(`[${attribute}="${pending}"]`)) confirm.pressOutside();
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [confirm, attribute]);
}
