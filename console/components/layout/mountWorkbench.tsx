// Mounts the application shell synchronously inside strict mode, in place of the start-up screen.
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppShell } from "./AppShell";

export function mountWorkbench(element: HTMLElement): void {
  element.replaceChildren();
  const root = createRoot(element);
  flushSync(() =>
    root.render(
      <StrictMode>
        <AppShell />
      </StrictMode>,
    ),
  );
}
