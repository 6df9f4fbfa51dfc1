// Dialogs are drawn beside the application shell, not inside the panel that opens them: a
// dialog inside another dialog's transformed frame would be placed and clipped by that frame
// instead of the window. Later dialogs come later in the document, so they stack above.
import type { ReactNode } from "react";
import { createPortal } from "react-dom";

export function dialogHost(): HTMLElement {
  return document.querySelector(".gcs-app")?.parentElement ?? document.body;
}

// The class of the layer a dialog beside the shell is drawn in: a dialog that opened it keeps
// its focus trap open to this layer.
export const DIALOG_LAYER_CLASS = "gcs-dialog-layer";
export const DIALOG_LAYER_SELECTOR = `.${DIALOG_LAYER_CLASS}`;

export function DialogPortal({ children }: { children: ReactNode }) {
  return createPortal(<div className={DIALOG_LAYER_CLASS}>{children}</div>, dialogHost());
}
