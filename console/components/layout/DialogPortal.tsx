// Dialogs are drawn beside the application shell, not inside the panel that opens them: a
// dialog inside another dialog's transformed frame would be placed and clipped by that frame
// instead of the window. Later dialogs come later in the document, so they stack above.
import type { ReactNode } from "react";
import { createPortal } from "react-dom";

export function dialogHost(): HTMLElement {
  return document.querySelector(".gcs-app")?.parentElement ?? document.body;
}

export function DialogPortal({ children }: { children: ReactNode }) {
  return createPortal(children, dialogHost());
}
